/*
 * Expands one key event into the ordered steps a keyboard has to send: sequence_touche walks
 * ORDRE_MODIFICATEURS and keeps the modifiers that tenu reports as held.
 */
#include "platform/linux/sequence_touches.h"

bool tenu(const ModificateursTouche& t, Modificateur m) {
  switch (m) {
    case Modificateur::ctrl:
      return t.ctrl;
    case Modificateur::alt:
      return t.alt;
    case Modificateur::maj:
      return t.maj;
    case Modificateur::meta:
      return t.meta;
  }
  return false;
}

std::vector<Etape> sequence_touche(const EvenementTouche& e) {
  std::vector<Etape> r;
  if (e.enfoncee) {
    for (Modificateur m : ORDRE_MODIFICATEURS) {
      if (tenu(e.modificateurs, m)) r.push_back({m, true});
    }
    r.push_back({std::nullopt, true});
  } else {
    // The key comes up before its modifiers: releasing Ctrl+Shift+A gives A, maj, ctrl.
    r.push_back({std::nullopt, false});
    for (auto it = ORDRE_MODIFICATEURS.rbegin(); it != ORDRE_MODIFICATEURS.rend(); ++it) {
      if (tenu(e.modificateurs, *it)) r.push_back({*it, false});
    }
  }
  return r;
}
