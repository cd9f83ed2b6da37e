/*
 * Runs a request's task on a thread of its own: on a kept stack under glibc, otherwise, or when
 * that fails, on a detached thread.
 */
#include "http/fil.h"

#include <pthread.h>

#include "http/piles.h"

void executer_tache(std::unique_ptr<Tache> t) {
  t->f();
  // Destroys what f captured before fin tells waiters that it is gone.
  t->f = nullptr;
  t->fin();
}

bool lancer_fil_detache(std::unique_ptr<Tache>& tache) {
  pthread_attr_t attributs;
  if (pthread_attr_init(&attributs) != 0) return false;
  pthread_attr_setdetachstate(&attributs, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributs, PILE_REQUETE);
  pthread_t fil;
  const int r = pthread_create(
      &fil, &attributs,
      [](void* a) -> void* {
        executer_tache(std::unique_ptr<Tache>(static_cast<Tache*>(a)));
        return nullptr;
      },
      tache.get());
  pthread_attr_destroy(&attributs);
  if (r != 0) return false;
  // The new thread owns the task and may already have deleted it, so this only drops the pointer.
  tache.release();
  return true;
}

bool lancer_fil(std::function<void()> f, std::function<void()> fin) {
  auto tache = std::make_unique<Tache>(Tache{std::move(f), std::move(fin)});
#if defined(__GLIBC__)
  if (Piles::instance().lancer(tache)) return true;
#endif
  return lancer_fil_detache(tache);
}
