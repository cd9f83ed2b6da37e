// The Home Assistant device keys: what a press calls, the text a key shows, the devices offered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "attendu.h"
#include "config.h"
#include "etat.h"

struct Partage;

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

// Calls the domain's service, then reads the new state back; display-only domains do nothing.
Resultat appuyer_maison(Partage& p, const Maison& maison, const std::string& entite);
// A state object read from Home Assistant → the key's text (in the current language) and lit flag.
EtatMaison rendre_etat(std::string_view entite, const nlohmann::json& reponse);
// The devices offered in the settings page, sorted by name without regard to case.
Attendu<std::vector<Entite>> liste_entites(const Maison& maison);

// The offered devices among the states of GET /api/states, sorted as liste_entites says.
std::vector<Entite> entites_de(const nlohmann::json& etats);
