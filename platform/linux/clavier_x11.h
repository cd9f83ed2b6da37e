// Simulated key events on an X11 display through the XTEST extension.
// No X11 header here: Xlib's macros (Status, Bool, None…) would leak into every includer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/plateforme.h"

class ClavierX11 {
 public:
  // `affichage` names the display; without it DISPLAY is read at each opening.
  explicit ClavierX11(std::optional<std::string> affichage = std::nullopt);
  ~ClavierX11();
  ClavierX11(const ClavierX11&) = delete;
  ClavierX11& operator=(const ClavierX11&) = delete;

  // A display is open (opening one if needed), alive, and offers XTEST.
  bool disponible();
  // Drops the connection, then tries a new one.
  void rouvrir();

  // One key event of a shortcut: X11 keycode = code_evdev + 8; the modifier keys of the
  // CGEventFlags word are pressed before a key-down and released after a key-up.
  Poste touche(uint16_t code_evdev, uint64_t drapeaux, bool enfoncee);
  // One media key event (no modifiers).
  Poste media(uint16_t code_evdev, bool enfoncee);

 private:
  struct Interne;
  std::unique_ptr<Interne> i_;
};
