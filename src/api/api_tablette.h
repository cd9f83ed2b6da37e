// The tablet API: the long poll, key presses and pairing.
#pragma once

#include <cstdint>
#include <string_view>

#include "requete/requete.h"

struct Partage;

Reponse api_etat(Partage& p, Requete& r, std::string_view query);
Reponse api_appui(Partage& p, Requete& r);
Reponse api_appairer(Partage& p, Requete& r);

// The version a tablet says it has: the first "&"-piece beginning with "version=", read as an
// optional "+" and decimal digits; anything else, or a value past 64 bits, is 0.
uint64_t version_demandee(std::string_view query);
