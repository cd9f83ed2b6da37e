// The macOS form of the portable key events: the CGEventFlags word of a shortcut's key events
// and the fields of a system-defined media-key event. Plain data, so it builds and is tested
// on every system.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/plateforme.h"

inline constexpr uint64_t MAC_DRAPEAU_MAJ = 0x20000;        // kCGEventFlagMaskShift
inline constexpr uint64_t MAC_DRAPEAU_CTRL = 0x40000;       // kCGEventFlagMaskControl
inline constexpr uint64_t MAC_DRAPEAU_ALT = 0x80000;        // kCGEventFlagMaskAlternate
inline constexpr uint64_t MAC_DRAPEAU_COMMANDE = 0x100000;  // kCGEventFlagMaskCommand
inline constexpr uint64_t MAC_DRAPEAU_PAVE = 0x200000;      // kCGEventFlagMaskNumericPad
inline constexpr uint64_t MAC_DRAPEAU_FN = 0x800000;        // kCGEventFlagMaskSecondaryFn

// Whether a virtual key code is one of F1 to F19.
inline constexpr bool touche_fonction_mac(uint16_t code) {
  switch (code) {
    case 122: case 120: case 99: case 118: case 96: case 97: case 98: case 100: case 101:
    case 109: case 103: case 111: case 105: case 107: case 113: case 106: case 64: case 79:
    case 80:
      return true;
    default:
      return false;
  }
}

// The flag word of a key event: its modifiers, plus the bits a real keyboard reports with
// the arrows (Fn and numeric pad) and the function keys (Fn), which some apps look for.
// `code` is the key's virtual key code, none for a key a Mac lacks.
inline constexpr uint64_t drapeaux_mac(std::optional<uint16_t> code, const ModificateursTouche& m) {
  uint64_t d = 0;
  if (m.ctrl) d |= MAC_DRAPEAU_CTRL;
  if (m.alt) d |= MAC_DRAPEAU_ALT;
  if (m.maj) d |= MAC_DRAPEAU_MAJ;
  if (m.meta) d |= MAC_DRAPEAU_COMMANDE;
  if (!code) return d;
  if (*code >= 123 && *code <= 126)
    d |= MAC_DRAPEAU_FN | MAC_DRAPEAU_PAVE;
  else if (touche_fonction_mac(*code))
    d |= MAC_DRAPEAU_FN;
  return d;
}

// An NSEvent of type NSEventTypeSystemDefined, subtype 8 (auxiliary control button).
struct EvenementMediaMac {
  int type;           // NX_KEYTYPE_PLAY 16, NX_KEYTYPE_NEXT 17, NX_KEYTYPE_PREVIOUS 18
  uint32_t data1;     // type << 16 | state << 8
  uint32_t drapeaux;  // state << 8 (the modifier flags of the event)
};

inline constexpr EvenementMediaMac evenement_media_mac(const EvenementMedia& e) {
  int type = 16;
  switch (e.touche) {
    case ToucheMedia::lecture: type = 16; break;
    case ToucheMedia::suivant: type = 17; break;
    case ToucheMedia::precedent: type = 18; break;
  }
  const uint32_t etat = e.enfoncee ? 0x0A : 0x0B;  // NX_KEYDOWN, NX_KEYUP
  return {type, static_cast<uint32_t>(type) << 16 | etat << 8, etat << 8};
}
