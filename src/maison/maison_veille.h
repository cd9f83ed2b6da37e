// The Home Assistant refresher: reads the devices on keys and publishes their states.
#pragma once

#include <string>
#include <vector>

#include "reglages/config.h"
#include "etat/etat.h"

// Reads each id without the lock, then publishes what changed into etats_maison.
void rafraichir(Partage& p, const Maison& maison, const std::vector<std::string>& ids);
// One cycle of the refresher: reads the devices on keys when a tablet watches and a connection is set.
void veiller_une_fois(Partage& p);
// The refresher thread's body: never returns.
[[noreturn]] void veiller_maison(Partage& p);
