// The characters a keyboard layout types, from its XKB keymap (libxkbcommon), for the uinput
// keyboard: no X server tells it the layout there.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/texte_touches.h"

// A layout by its XKB names (rules "evdev", model "pc105").
struct NomsDisposition {
  std::string disposition = "us";  // "fr", or several: "fr,us" (the first is typed with)
  std::string variante;            // "oss", "nodeadkeys"…
  std::string options;             // "lv3:ralt_switch,compose:menu"…
  bool operator==(const NomsDisposition&) const = default;
};

// The system's keyboard configuration, /etc/default/keyboard (XKBLAYOUT, XKBVARIANT, XKBOPTIONS,
// shell quoting): "us" when it names no layout.
NomsDisposition disposition_depuis_configuration(std::string_view texte);
NomsDisposition disposition_systeme(const std::filesystem::path& fichier = "/etc/default/keyboard");

// Every character the layout types on the keys of the virtual keyboard (codes_clavier_virtuel),
// by Linux input code (XKB keycode - 8), with the fewest levels: plain, Shift, AltGr (the right
// Alt key), Shift+AltGr; a key of the main block before one of the keypad. None when the names
// do not make a keymap.
std::optional<TableCaracteres> table_disposition(const NomsDisposition& noms);

// The table of the system's layout, read again when the configuration names another one; none
// when it does not compile.
std::shared_ptr<const TableCaracteres> table_systeme(
    const std::filesystem::path& fichier = "/etc/default/keyboard");
