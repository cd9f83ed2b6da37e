// The Home Assistant device keys: what a press calls and the devices offered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/attendu.h"
#include "reglages/config.h"
#include "etat/etat.h"
#include "maison/maison_domaines.h"

struct Partage;

struct Entite {
  std::string id;
  std::string nom;
  bool operator==(const Entite&) const = default;
};

// Calls the domain's service, then reads the new state back; display-only domains do nothing.
Resultat appuyer_maison(Partage& p, const Maison& maison, const std::string& entite);
// The devices offered in the settings page, sorted by name without regard to case.
Attendu<std::vector<Entite>> liste_entites(const Maison& maison);

// The offered devices among the states of GET /api/states, sorted as liste_entites says.
std::vector<Entite> entites_de(const nlohmann::json& etats);
