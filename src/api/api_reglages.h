// The settings API under "/api/reglages" (the settings key is checked before).
#pragma once

#include <string_view>

#include "requete/requete.h"

struct Partage;

// `chemin` is the path without its "/api/reglages" prefix.
Reponse api_reglages(Partage& p, Requete& r, std::string_view chemin);
