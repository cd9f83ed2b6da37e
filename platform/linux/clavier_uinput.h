// Simulated key events through a virtual keyboard of the kernel's uinput device. Unlike XTEST
// they reach every window under any Wayland compositor, X11 and the text console alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/linux/texte_touches.h"
#include "platform/plateforme.h"

// The device's ioctl, replaceable so that tests can stand a plain file in for the device.
using IoctlUinput = std::function<int(int fd, unsigned long requete, unsigned long argument)>;
IoctlUinput ioctl_systeme();

struct ReglagesUinput {
  std::string chemin = "/dev/uinput";
  IoctlUinput ioctl = ioctl_systeme();
  // Time left to the desktop to open a new device before its first key: events sent before
  // that are lost.
  std::chrono::milliseconds attente_creation{250};
  // Between two key events of a typed text.
  std::chrono::microseconds pause_texte = PAUSE_TEXTE;
};

// The name the virtual keyboard shows to the system.
inline constexpr const char* NOM_CLAVIER_VIRTUEL = "Quillmarsh virtual keyboard";

class ClavierUinput {
 public:
  // `codes`: the Linux input codes of the keys that shortcuts and texts may use (see
  // codes_clavier_virtuel); the modifiers and the media keys are always declared as well.
  ClavierUinput(std::span<const uint16_t> codes, ReglagesUinput reglages = {});
  ~ClavierUinput();
  ClavierUinput(const ClavierUinput&) = delete;
  ClavierUinput& operator=(const ClavierUinput&) = delete;

  // The device opens for writing and the virtual keyboard exists (made here at first use).
  bool disponible();

  // One key event of a shortcut, with the held modifier keys pressed before a key-down and
  // released after a key-up; each event is followed by a SYN_REPORT.
  Poste touche(const EvenementTouche& e);
  // One key event without modifiers, by its Linux input code (the media keys).
  Poste media(uint16_t code_evdev, bool enfoncee);
  // Types the characters through the keys `table` gives them (Linux input codes), holding the
  // left Shift and right Alt keys for their levels. A character without a declared key refuses
  // the whole text before any event. The lock is held throughout, so a text never mixes with
  // another or with a shortcut.
  TexteTape texte(std::u32string_view caracteres, const TableCaracteres& table);

 private:
  struct Interne;
  std::unique_ptr<Interne> i_;
};
