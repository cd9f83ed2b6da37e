// Countdown timers that live on the computer.
#pragma once

#include <cstdint>
#include <string>

#include "base/attendu.h"

struct Partage;

Resultat appuyer_minuteur(Partage& p, const std::string& id, uint32_t secondes, bool long_appui);
// One check of the watcher: marks ended timers and, when at least one ended, raises the version
// once and plays the end sound with nothing locked (waiting for it). True when one ended.
bool verifier_minuteurs(Partage& p);
// The watcher thread's body: never returns.
[[noreturn]] void veiller_minuteurs(Partage& p);
