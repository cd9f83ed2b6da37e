// One thread per request, on a shallow stack.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Request threads are many (128 + 128 per loopback address) and shallow: the deepest handlers
// (settings save, JSON reading, a TLS handshake) were measured under 32 KiB with sanitizers.
constexpr std::size_t PILE_REQUETE = 256 * 1024;

struct Tache {
  std::function<void()> f, fin;
  void* pile = nullptr;  // ours, or none
};

void executer_tache(std::unique_ptr<Tache> t);
// The fallback: a detached thread on a stack of glibc's.
bool lancer_fil_detache(std::unique_ptr<Tache>& tache);

// A thread for one request; false when none can be started. `fin` runs once `f` and
// everything it captured are gone, so whoever waits for it may then tear down what those
// captures point into.
bool lancer_fil(std::function<void()> f, std::function<void()> fin);
