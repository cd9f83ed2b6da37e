// The fixed table of key names a shortcut may use (KeyboardEvent.code values).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct EntreeTouche {
  std::string_view nom;
  std::optional<uint16_t> code_mac;  // macOS virtual key code; none for "Insert"
  uint16_t code_evdev;               // Linux input event code
};

// The 98 entries, in table order.
std::span<const EntreeTouche> table_touches();
// Exact, case-sensitive look-up.
const EntreeTouche* chercher_touche(std::string_view nom);
// The macOS key code, or none when the name is unknown or has none.
std::optional<uint16_t> code_mac(std::string_view nom);
