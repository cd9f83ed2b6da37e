// Simulated key events on an X11 display through the XTEST extension.
// No X11 header here: Xlib's macros (Status, Bool, None…) would leak into every includer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plateforme.h"

// The Linux input code of a media key: KEY_PLAYPAUSE, KEY_NEXTSONG, KEY_PREVIOUSSONG, which
// X11 maps to XF86AudioPlay, XF86AudioNext, XF86AudioPrev.
uint16_t code_evdev_media(ToucheMedia t);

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

  // One key event of a shortcut: X11 keycode = the key's Linux input code + 8; the held modifier keys are
  // pressed before a key-down and released after a key-up.
  Poste touche(const EvenementTouche& e);
  // One key event without modifiers, by its Linux input code (the media keys).
  Poste media(uint16_t code_evdev, bool enfoncee);

  // Types the characters (U'\n' is Return, U'\t' Tab) into the focused window. Those of the
  // current layout go through their keycode and level (Shift, ISO_Level3_Shift); any other
  // through a spare keycode (one without keysyms) bound to its keysym before the first event
  // (in turn, when there are more such characters than spare keycodes), and unbound after,
  // whatever happened. The lock is held throughout, so a text never mixes
  // with another or with a shortcut.
  TexteTape texte(std::u32string_view caracteres);
  // `evenement`: between two key events; `liaison`: how long a spare keycode keeps its keysym
  // after its last press, so that clients that read the mapping late still find it.
  void regler_pauses(std::chrono::microseconds evenement, std::chrono::milliseconds liaison);

 private:
  struct Interne;
  std::unique_ptr<Interne> i_;
};
