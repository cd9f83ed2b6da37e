// The fixed order of checks every request goes through, and the routing table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "requete/requete.h"

struct Partage;

// Answers one admitted or refused request. Never throws: an escaped fault becomes 500.
ReponseHttp traiter_requete(Partage& p, Requete& r, bool admise);

// The largest body the route of that method and target takes: what the transport reads ahead
// and lire_corps allows. 0 for a route that reads none, and for a path no route serves.
std::size_t limite_corps(std::string_view methode, std::string_view cible);
// The same for a request from that peer: the settings routes answer only the computer itself,
// so a peer of the network gets nothing read ahead there.
std::size_t limite_corps(std::string_view methode, std::string_view cible, const std::optional<std::string>& pair);

// Whether a "Host" header names this computer in a form a tablet may use.
bool hote_accepte(std::string_view hote);
