// The tablet API: the long poll, key presses and pairing.
#pragma once

#include <string_view>

#include "requete.h"

struct Partage;

Reponse api_etat(Partage& p, Requete& r, std::string_view query);
Reponse api_appui(Partage& p, Requete& r);
Reponse api_appairer(Partage& p, Requete& r);
