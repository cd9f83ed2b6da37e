// The device kinds of Home Assistant and the text a key shows for a state read from it.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "etat/etat.h"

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

// A state object read from Home Assistant → the key's text (in the current language) and lit flag.
EtatMaison rendre_etat(std::string_view entite, const nlohmann::json& reponse);
