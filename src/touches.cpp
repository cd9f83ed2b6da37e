/*
 * Maps the key names a shortcut may carry to their macOS and Linux codes, through one constant
 * table. One look-up walks the table in order and returns a pointer into it, and the macOS helper
 * builds on that look-up. Nothing here writes to the table, so the functions need no lock and no
 * set-up call, and what they return stays valid while the program runs.
 */
#include "touches.h"

#include <array>

namespace {

using std::nullopt;

// The macOS codes are the kVK constants; the Linux codes are those of
// linux/input-event-codes.h for the same physical key.
constexpr std::array<EntreeTouche, 98> TABLE = {{
    {"KeyA", 0, 30},
    {"KeyB", 11, 48},
    {"KeyC", 8, 46},
    {"KeyD", 2, 32},
    {"KeyE", 14, 18},
    {"KeyF", 3, 33},
    {"KeyG", 5, 34},
    {"KeyH", 4, 35},
    {"KeyI", 34, 23},
    {"KeyJ", 38, 36},
    {"KeyK", 40, 37},
    {"KeyL", 37, 38},
    {"KeyM", 46, 50},
    {"KeyN", 45, 49},
    {"KeyO", 31, 24},
    {"KeyP", 35, 25},
    {"KeyQ", 12, 16},
    {"KeyR", 15, 19},
    {"KeyS", 1, 31},
    {"KeyT", 17, 20},
    {"KeyU", 32, 22},
    {"KeyV", 9, 47},
    {"KeyW", 13, 17},
    {"KeyX", 7, 45},
    {"KeyY", 16, 21},
    {"KeyZ", 6, 44},
    {"Digit1", 18, 2},
    {"Digit2", 19, 3},
    {"Digit3", 20, 4},
    {"Digit4", 21, 5},
    {"Digit5", 23, 6},
    {"Digit6", 22, 7},
    {"Digit7", 26, 8},
    {"Digit8", 28, 9},
    {"Digit9", 25, 10},
    {"Digit0", 29, 11},
    {"Minus", 27, 12},
    {"Equal", 24, 13},
    {"BracketLeft", 33, 26},
    {"BracketRight", 30, 27},
    {"Semicolon", 41, 39},
    {"Quote", 39, 40},
    {"Backquote", 50, 41},
    {"Backslash", 42, 43},
    {"IntlBackslash", 10, 86},
    {"Comma", 43, 51},
    {"Period", 47, 52},
    {"Slash", 44, 53},
    {"Space", 49, 57},
    {"Enter", 36, 28},
    {"Tab", 48, 15},
    {"Backspace", 51, 14},
    {"Delete", 117, 111},
    {"Insert", nullopt, 110},
    {"Escape", 53, 1},
    {"ArrowLeft", 123, 105},
    {"ArrowRight", 124, 106},
    {"ArrowDown", 125, 108},
    {"ArrowUp", 126, 103},
    {"Home", 115, 102},
    {"End", 119, 107},
    {"PageUp", 116, 104},
    {"PageDown", 121, 109},
    {"F1", 122, 59},
    {"F2", 120, 60},
    {"F3", 99, 61},
    {"F4", 118, 62},
    {"F5", 96, 63},
    {"F6", 97, 64},
    {"F7", 98, 65},
    {"F8", 100, 66},
    {"F9", 101, 67},
    {"F10", 109, 68},
    {"F11", 103, 87},
    {"F12", 111, 88},
    {"F13", 105, 183},
    {"F14", 107, 184},
    {"F15", 113, 185},
    {"F16", 106, 186},
    {"F17", 64, 187},
    {"F18", 79, 188},
    {"F19", 80, 189},
    {"Numpad0", 82, 82},
    {"Numpad1", 83, 79},
    {"Numpad2", 84, 80},
    {"Numpad3", 85, 81},
    {"Numpad4", 86, 75},
    {"Numpad5", 87, 76},
    {"Numpad6", 88, 77},
    {"Numpad7", 89, 71},
    {"Numpad8", 91, 72},
    {"Numpad9", 92, 73},
    {"NumpadDecimal", 65, 83},
    {"NumpadAdd", 69, 78},
    {"NumpadSubtract", 78, 74},
    {"NumpadMultiply", 67, 55},
    {"NumpadDivide", 75, 98},
    {"NumpadEnter", 76, 96},
}};

}  // namespace

// The span views the table itself, not a copy, so its entries come in the order written above.
std::span<const EntreeTouche> table_touches() { return TABLE; }

// Compares whole names byte by byte: "KeyA" finds the first entry, "keya" finds none. The pointer
// aims into the table, so the caller never frees it; null means an unknown name.
const EntreeTouche* chercher_touche(std::string_view nom) {
  // Taken by reference, because the address returned must be that of the table entry and not of a
  // loop copy that ends with the function.
  for (const EntreeTouche& e : TABLE)
    if (e.nom == nom) return &e;
  return nullptr;
}

// A present value may be 0, as for "KeyA", so callers must test whether there is a code and not
// whether it is nonzero.
std::optional<uint16_t> code_mac(std::string_view nom) {
  const EntreeTouche* e = chercher_touche(nom);
  return e ? e->code_mac : std::nullopt;
}
