// The Home Assistant client and the device keys.
#pragma once

#include <string>

#include "config.h"
#include "resultat.h"

struct Partage;

Resultat appuyer_maison(Partage& p, const Maison& maison, const std::string& entite);
// The refresher thread's body: never returns.
[[noreturn]] void veiller_maison(Partage& p);
