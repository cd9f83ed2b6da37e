// The stacks of request threads, kept from one thread to the next.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <mutex>

#include "http/fil.h"

#if defined(__GLIBC__)
// Stacks of our own for request threads, kept for the next thread. glibc gives back all but
// the last few pages of a stack of its own when its thread ends, and the next thread faults
// them in again one by one; it leaves a caller's stack alone. A stack is reused only once its
// thread has been joined: a thread still runs on its stack after its last frame of ours, until
// the kernel clears its id, which is what pthread_join waits for.
class Piles {
 public:
  static Piles& instance();

  bool lancer(std::unique_ptr<Tache>& tache);

 private:
  static constexpr std::size_t GARDE = 4096;
  static constexpr std::size_t TAILLE = GARDE + PILE_REQUETE;
  // Enough for the usual bursts; more stacks are unmapped, so that the memory a burst of
  // long polls took goes back once they end.
  static constexpr std::size_t LIBRES_MAX = 64;

  // Kept at the far end of the stack, just above the guard page, so that the lists below never
  // allocate (an ending thread could not report a failure).
  struct Noeud {
    Noeud* suivant;
    pthread_t fil;
  };
  static_assert(sizeof(Noeud) % 16 == 0, "keeps the stack aligned");

  static char* pile_de(Noeud* n) { return reinterpret_cast<char*>(n) - GARDE; }
  static Noeud* noeud_de(char* pile) { return reinterpret_cast<Noeud*>(pile + GARDE); }

  static void* corps(void* a);

  char* prendre();
  void terminer(pthread_t fil, char* pile);
  // m_ held.
  void garder(char* pile);
  // m_ held. Joins the threads that have ended; never waits for one still ending.
  void recolter();

  std::mutex m_;
  Noeud* libres_ = nullptr;
  std::size_t nombre_libres_ = 0;
  Noeud* finis_ = nullptr;  // ended or ending, not yet joined
};
#endif
