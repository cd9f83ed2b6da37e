// The Home Assistant client and the device keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "attendu.h"
#include "config.h"
#include "etat.h"
#include "resultat.h"

struct Partage;

// ---- The REST client. Blocking; never call with the Etat lock held. Errors are translated.

// GET /api/states/<id>: the state object.
Attendu<nlohmann::json> lire_etat(const Maison& maison, const std::string& entite);
// GET /api/states: the array of every state, in Home Assistant's order.
Attendu<nlohmann::json> lire_etats(const Maison& maison);
// POST /api/services/<domain>/<service> with {"entity_id":"<id>"}; the answer's body is not read.
Attendu<void> appeler_service(const Maison& maison, const std::string& domaine,
                              const std::string& service, const std::string& entite);

// ---- The device keys.

struct Domaine {
  std::string_view nom;
  std::string_view service;  // empty: display only
};

// The device kinds offered in the settings list, in the order of that check.
inline constexpr Domaine DOMAINES[] = {
    {"light", "toggle"},        {"switch", "toggle"}, {"cover", "toggle"},
    {"scene", "turn_on"},       {"script", "turn_on"}, {"input_boolean", "toggle"},
    {"fan", "toggle"},          {"lock", ""},          {"sensor", ""},
    {"binary_sensor", ""},      {"climate", ""},       {"weather", ""},
    {"person", ""},
};

// The text before the first "."; the whole id when it has none.
std::string_view domaine_de(std::string_view entite);
// The service a press calls; empty for display-only and unknown domains.
std::string_view service_de(std::string_view domaine);

struct Entite {
  std::string id;
  std::string nom;
  bool operator==(const Entite&) const = default;
};

Resultat appuyer_maison(Partage& p, const Maison& maison, const std::string& entite);
// A state object read from Home Assistant → the key's text (in the current language) and lit flag.
EtatMaison rendre_etat(std::string_view entite, const nlohmann::json& reponse);
// Reads each id without the lock, then publishes what changed into etats_maison.
void rafraichir(Partage& p, const Maison& maison, const std::vector<std::string>& ids);
// One cycle of the refresher: reads the devices on keys when a tablet watches and a connection is set.
void veiller_une_fois(Partage& p);
// The refresher thread's body: never returns.
[[noreturn]] void veiller_maison(Partage& p);
// The devices offered in the settings page, sorted by name without regard to case.
Attendu<std::vector<Entite>> liste_entites(const Maison& maison);

// ---- Answers as they arrive, without the network (the client above reads through these).

// An answer body parsed as JSON; the error is the translated "unreadable" message.
Attendu<nlohmann::json> json_de_reponse(std::string_view corps);
// The body of GET /api/states: a JSON array, or the same error.
Attendu<nlohmann::json> etats_de_reponse(std::string_view corps);
// The offered devices among the states of GET /api/states, sorted as liste_entites says.
std::vector<Entite> entites_de(const nlohmann::json& etats);

// The Unicode lower-case form of UTF-8 text (simple mappings plus U+0130; invalid bytes kept).
std::string minuscules(std::string_view texte);
