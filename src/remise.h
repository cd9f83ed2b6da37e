// The hand-over between two copies of the program: a second start asks the running copy,
// through POST /api/ouvrir, to open its settings page.
#pragma once

#include "requete.h"

struct Partage;

// POST /api/ouvrir from the computer (the caller has checked loopback and the Host header).
ReponseHttp repondre_ouvrir(Partage& p, const Requete& r);
