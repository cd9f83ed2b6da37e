// The fixed order of checks every request goes through, and the routing table.
#pragma once

#include <string_view>

#include "requete.h"

struct Partage;

// Answers one admitted or refused request. Never throws: an escaped fault becomes 500.
ReponseHttp traiter_requete(Partage& p, Requete& r, bool admise);

// Whether a "Host" header names this computer in a form a tablet may use.
bool hote_accepte(std::string_view hote);
