#include "platform/linux/sequence_touches.h"

bool tenu(const EvenementTouche& e, Modificateur m) {
  switch (m) {
    case Modificateur::ctrl:
      return e.ctrl;
    case Modificateur::alt:
      return e.alt;
    case Modificateur::maj:
      return e.maj;
    case Modificateur::meta:
      return e.meta;
  }
  return false;
}

std::vector<Etape> sequence_touche(const EvenementTouche& e) {
  std::vector<Etape> r;
  if (e.enfoncee) {
    for (Modificateur m : ORDRE_MODIFICATEURS) {
      if (tenu(e, m)) r.push_back({m, true});
    }
    r.push_back({std::nullopt, true});
  } else {
    r.push_back({std::nullopt, false});
    for (auto it = ORDRE_MODIFICATEURS.rbegin(); it != ORDRE_MODIFICATEURS.rend(); ++it) {
      if (tenu(e, *it)) r.push_back({*it, false});
    }
  }
  return r;
}
