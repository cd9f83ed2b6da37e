// The order of key events of a shortcut, shared by the X11 and uinput keyboards: the held
// modifier keys go down before the key and come up after it, in reverse order.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "platform/plateforme.h"

enum class Modificateur { ctrl, alt, maj, meta };

// Pressed in this order, released in the reverse one.
inline constexpr std::array<Modificateur, 4> ORDRE_MODIFICATEURS{
    Modificateur::ctrl, Modificateur::alt, Modificateur::maj, Modificateur::meta};

// One event of the sequence: a modifier key, or the shortcut's own key when none.
struct Etape {
  std::optional<Modificateur> modificateur;
  bool enfoncee = true;
};

bool tenu(const ModificateursTouche& t, Modificateur m);

// The events of one key event: a key-down is preceded by the held modifiers going down,
// a key-up is followed by them coming up.
std::vector<Etape> sequence_touche(const EvenementTouche& e);
