/*
 * Translates portable key names into the kernel's input codes through one constant table.
 * code_evdev looks up a single name, while codes_evdev lists the codes for declaring a keyboard.
 * Because both read the same table, a key added there becomes known by name and declared at once.
 * The names stand for positions on the keyboard, so the character a key types still depends on the
 * layout: KeyQ is code 16 even where that key types "a".
 */
#include "platform/linux/touches_linux.h"

#include <array>
#include <utility>

namespace {

// The kernel's code for the same physical key (X11 keycode = code + 8).
constexpr std::array<std::pair<std::string_view, uint16_t>, 98> TABLE = {{
    {"KeyA", 30},
    {"KeyB", 48},
    {"KeyC", 46},
    {"KeyD", 32},
    {"KeyE", 18},
    {"KeyF", 33},
    {"KeyG", 34},
    {"KeyH", 35},
    {"KeyI", 23},
    {"KeyJ", 36},
    {"KeyK", 37},
    {"KeyL", 38},
    {"KeyM", 50},
    {"KeyN", 49},
    {"KeyO", 24},
    {"KeyP", 25},
    {"KeyQ", 16},
    {"KeyR", 19},
    {"KeyS", 31},
    {"KeyT", 20},
    {"KeyU", 22},
    {"KeyV", 47},
    {"KeyW", 17},
    {"KeyX", 45},
    {"KeyY", 21},
    {"KeyZ", 44},
    {"Digit1", 2},
    {"Digit2", 3},
    {"Digit3", 4},
    {"Digit4", 5},
    {"Digit5", 6},
    {"Digit6", 7},
    {"Digit7", 8},
    {"Digit8", 9},
    {"Digit9", 10},
    {"Digit0", 11},
    {"Minus", 12},
    {"Equal", 13},
    {"BracketLeft", 26},
    {"BracketRight", 27},
    {"Semicolon", 39},
    {"Quote", 40},
    {"Backquote", 41},
    {"Backslash", 43},
    {"IntlBackslash", 86},
    {"Comma", 51},
    {"Period", 52},
    {"Slash", 53},
    {"Space", 57},
    {"Enter", 28},
    {"Tab", 15},
    {"Backspace", 14},
    {"Delete", 111},
    {"Insert", 110},
    {"Escape", 1},
    {"ArrowLeft", 105},
    {"ArrowRight", 106},
    {"ArrowDown", 108},
    {"ArrowUp", 103},
    {"Home", 102},
    {"End", 107},
    {"PageUp", 104},
    {"PageDown", 109},
    {"F1", 59},
    {"F2", 60},
    {"F3", 61},
    {"F4", 62},
    {"F5", 63},
    {"F6", 64},
    {"F7", 65},
    {"F8", 66},
    {"F9", 67},
    {"F10", 68},
    {"F11", 87},
    {"F12", 88},
    {"F13", 183},
    {"F14", 184},
    {"F15", 185},
    {"F16", 186},
    {"F17", 187},
    {"F18", 188},
    {"F19", 189},
    {"Numpad0", 82},
    {"Numpad1", 79},
    {"Numpad2", 80},
    {"Numpad3", 81},
    {"Numpad4", 75},
    {"Numpad5", 76},
    {"Numpad6", 77},
    {"Numpad7", 71},
    {"Numpad8", 72},
    {"Numpad9", 73},
    {"NumpadDecimal", 83},
    {"NumpadAdd", 78},
    {"NumpadSubtract", 74},
    {"NumpadMultiply", 55},
    {"NumpadDivide", 98},
    {"NumpadEnter", 96},
}};

}  // namespace

// The match is exact and case-sensitive: "KeyA" gives 30, "keya" gives none. The table is searched
// from the start, so its order does not matter here.
std::optional<uint16_t> code_evdev(std::string_view nom) {
  for (const auto& [n, code] : TABLE)
    if (n == nom) return code;
  return std::nullopt;
}

// The list holds no Shift, Ctrl, Alt or Meta key; codes_clavier_virtuel adds right Alt to it for
// typed text.
std::vector<uint16_t> codes_evdev() {
  std::vector<uint16_t> r;
  for (const auto& e : TABLE) r.push_back(e.second);
  return r;
}
