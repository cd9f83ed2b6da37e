/*
 * Runs request threads on mmapped stacks that are used again. lancer takes a stack, and its thread
 * lists it as finished through corps; a later prendre or terminer joins that thread and frees the
 * stack. Both lists are threaded through the stacks themselves, under m_.
 */
#include "http/piles.h"

#if defined(__GLIBC__)
#include <sys/mman.h>

Piles& Piles::instance() {
  static Piles* p = new Piles;  // never destroyed: a thread may still be ending at exit
  return *p;
}

bool Piles::lancer(std::unique_ptr<Tache>& tache) {
  char* pile = prendre();
  if (!pile) return false;
  tache->pile = pile;
  pthread_attr_t attributs;
  int r = pthread_attr_init(&attributs);
  if (r == 0) {
    // Leaves the Noeud out of the thread's stack, since terminer fills it while still running
    // there.
    pthread_attr_setstack(&attributs, pile + GARDE + sizeof(Noeud), PILE_REQUETE - sizeof(Noeud));
    pthread_t fil;
    r = pthread_create(&fil, &attributs, &Piles::corps, tache.get());
    pthread_attr_destroy(&attributs);
  }
  if (r != 0) {
    tache->pile = nullptr;
    std::lock_guard l(m_);
    garder(pile);
    return false;
  }
  tache.release();
  return true;
}

void* Piles::corps(void* a) {
  // Read first, because executer_tache destroys the task.
  char* pile = static_cast<char*>(static_cast<Tache*>(a)->pile);
  executer_tache(std::unique_ptr<Tache>(static_cast<Tache*>(a)));
  instance().terminer(pthread_self(), pile);
  return nullptr;
}

char* Piles::prendre() {
  {
    std::lock_guard l(m_);
    recolter();
    if (libres_) {
      Noeud* n = libres_;
      libres_ = n->suivant;
      --nombre_libres_;
      return pile_de(n);
    }
  }
  void* p = ::mmap(nullptr, TAILLE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Stacks grow down: the guard page is at the low end.
  if (::mprotect(p, GARDE, PROT_NONE) != 0) {
    ::munmap(p, TAILLE);
    return nullptr;
  }
  return static_cast<char*>(p);
}

void Piles::terminer(pthread_t fil, char* pile) {
  std::lock_guard l(m_);
  // Done before this thread is listed, so it never tries to join itself.
  recolter();
  Noeud* n = noeud_de(pile);
  n->fil = fil;
  n->suivant = finis_;
  finis_ = n;
}

void Piles::garder(char* pile) {
  if (nombre_libres_ >= LIBRES_MAX) {
    ::munmap(pile, TAILLE);
    return;
  }
  Noeud* n = noeud_de(pile);
  n->suivant = libres_;
  libres_ = n;
  ++nombre_libres_;
}

void Piles::recolter() {
  for (Noeud** p = &finis_; *p;) {
    Noeud* n = *p;
    // Fails at once while the thread is still ending; its stack then stays listed for a later
    // pass.
    if (pthread_tryjoin_np(n->fil, nullptr) == 0) {
      *p = n->suivant;
      // Already unlinked, as garder overwrites suivant or unmaps the node.
      garder(pile_de(n));
    } else {
      p = &n->suivant;
    }
  }
}
#endif
