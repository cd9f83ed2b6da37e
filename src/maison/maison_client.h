// The Home Assistant REST client: libcurl verifying against the system's root store (the roots
// embedded at build time on macOS), no proxy, no redirect, a time limit and a cap on answer
// size. Blocking; never call with the Etat lock held. Errors are translated messages, which
// never carry the address or curl's own text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/attendu.h"
#include "reglages/config.h"

// GET /api/states/<id>: the state object.
Attendu<nlohmann::json> lire_etat(const Maison& maison, const std::string& entite);
// GET /api/states: the array of every state, in Home Assistant's order.
Attendu<nlohmann::json> lire_etats(const Maison& maison);
// POST /api/services/<domain>/<service> with {"entity_id":"<id>"}; the answer's body is not read.
Attendu<void> appeler_service(const Maison& maison, const std::string& domaine,
                              const std::string& service, const std::string& entite);

// ---- Answers as they arrive, without the network (the client above reads through these).

// An answer body parsed as JSON; the error is the translated "unreadable" message.
Attendu<nlohmann::json> json_de_reponse(std::string_view corps);
// The body of GET /api/states: a JSON array, or the same error.
Attendu<nlohmann::json> etats_de_reponse(std::string_view corps);

// For the tests only, in process: a file of roots trusted instead of the system's store (empty:
// the store again). Linux only; nothing in the program calls it.
void racines_pour_essais(std::string fichier);
