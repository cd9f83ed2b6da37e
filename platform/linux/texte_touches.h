// Typing a text on Linux, whatever carries the keys (XTEST or uinput): the characters of the
// text, and the key and modifiers that make each one in a keyboard layout.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The key that types a character: its code (X11 keycode or Linux input code, as the table
// says) and the levels it needs, Shift and AltGr (ISO_Level3_Shift).
struct FrappeCaractere {
  uint16_t code = 0;
  bool maj = false;
  bool altgr = false;
  bool operator==(const FrappeCaractere&) const = default;
};

// What a layout types, by code point; U'\n' is the Return key, U'\t' the Tab key.
using TableCaracteres = std::unordered_map<char32_t, FrappeCaractere>;

// Time between two key events of a text. Applications read keys from a queue, but some
// (terminals, browsers) drop or reorder those that arrive in one burst with modifiers.
inline constexpr std::chrono::microseconds PAUSE_TEXTE{3000};

// The code points of the text, each new line as U'\n' (CR LF and a lone CR count as one);
// none when the text is not valid UTF-8.
std::optional<std::u32string> caracteres_a_taper(std::string_view utf8);

// New line, tab, and everything but the other control characters (C0, DEL, C1).
bool caractere_tapable(char32_t c);

// The key events of one character, {code, down}: Shift, then AltGr, down before the key and
// up after it in reverse order. `code_maj` and `code_altgr` are the codes of those keys.
std::vector<std::pair<uint16_t, bool>> evenements_caractere(const FrappeCaractere& f, uint16_t code_maj,
                                                            uint16_t code_altgr);

// The keys the virtual keyboard declares: those of shortcuts (codes_evdev) and the right Alt
// key, which is AltGr for typed text.
std::vector<uint16_t> codes_clavier_virtuel();
