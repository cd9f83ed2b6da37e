// The fixed order of checks every request goes through, and the routing table.
#pragma once

#include <cstddef>
#include <string_view>

#include "requete.h"

struct Partage;

// Answers one admitted or refused request. Never throws: an escaped fault becomes 500.
ReponseHttp traiter_requete(Partage& p, Requete& r, bool admise);

// The largest body the route of that method and target takes: what the transport reads ahead
// and lire_corps allows.
std::size_t limite_corps(std::string_view methode, std::string_view cible);

// Whether a "Host" header names this computer in a form a tablet may use.
bool hote_accepte(std::string_view hote);
