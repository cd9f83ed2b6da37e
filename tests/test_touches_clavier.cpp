/*
 * Checks the portable table of key names against the Linux and Mac key codes, and the event flags
 * a Mac attaches to each key. table_touches_clavier() is the reference: the tests walk its names
 * and look each one up with code_evdev and code_mac, which give no value for an unknown name.
 * Linux codes are compared one by one with the kernel header's constants, Mac codes by value only
 * for a few keys. The lookups need no keyboard, display or Mac.
 */
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/linux/touches_linux.h"
#include "platform/macos/evenements_mac.h"
#include "platform/macos/touches_mac.h"
#include "reglages/touches_clavier.h"

TEST(TouchesClavier, NinetyEightDistinctNames) {
  auto t = table_touches_clavier();
  ASSERT_EQ(t.size(), 98u);
  // A set drops repeats, so reaching 98 again means that no name occurs twice.
  std::set<std::string_view> noms;
  for (std::string_view nom : t) noms.insert(nom);
  EXPECT_EQ(noms.size(), 98u);
  // Linux has every key; only Insert lacks a Mac key.
  for (std::string_view nom : t) {
    EXPECT_TRUE(code_evdev(nom).has_value()) << nom;
    // One comparison covers both directions: "KeyA" must have a code (true, true) and "Insert"
    // must have none (false, false).
    EXPECT_EQ(code_mac(nom).has_value(), nom != "Insert") << nom;
  }
  // Neither system's table knows a name the portable one lacks.
  EXPECT_EQ(codes_evdev().size(), t.size());
}

TEST(TouchesClavier, LookUpIsExactAndCaseSensitive) {
  EXPECT_EQ(code_mac("KeyC"), 8);
  // Zero is a real Mac code, so a caller has to test whether there is a value and not whether the
  // code is non-zero.
  EXPECT_EQ(code_mac("KeyA"), 0);
  EXPECT_EQ(code_mac("ArrowUp"), 126);
  EXPECT_EQ(code_mac("F5"), 96);
  EXPECT_EQ(code_mac("NumpadEnter"), 76);
  EXPECT_EQ(code_mac("Insert"), std::nullopt);
  EXPECT_EQ(code_mac("keya"), std::nullopt);
  EXPECT_EQ(code_mac("KeyA "), std::nullopt);
  EXPECT_EQ(code_mac(""), std::nullopt);
  // The function keys stop at F19.
  EXPECT_EQ(code_mac("F20"), std::nullopt);
  // Fatal on null, because the next line dereferences the pointer.
  ASSERT_NE(chercher_touche_clavier("Insert"), nullptr);
  EXPECT_EQ(*chercher_touche_clavier("Insert"), "Insert");
  EXPECT_EQ(code_evdev("Insert"), KEY_INSERT);
  EXPECT_EQ(chercher_touche_clavier("insert"), nullptr);
  EXPECT_EQ(code_evdev("insert"), std::nullopt);
  EXPECT_EQ(code_evdev(""), std::nullopt);
}

// The Linux code of every name is the kernel's code of the same physical key.
TEST(TouchesClavier, LinuxCodesAreTheKernelOnes) {
  const std::pair<const char*, int> attendus[] = {
      {"KeyA", KEY_A}, {"KeyB", KEY_B}, {"KeyC", KEY_C}, {"KeyD", KEY_D}, {"KeyE", KEY_E},
      {"KeyF", KEY_F}, {"KeyG", KEY_G}, {"KeyH", KEY_H}, {"KeyI", KEY_I}, {"KeyJ", KEY_J},
      {"KeyK", KEY_K}, {"KeyL", KEY_L}, {"KeyM", KEY_M}, {"KeyN", KEY_N}, {"KeyO", KEY_O},
      {"KeyP", KEY_P}, {"KeyQ", KEY_Q}, {"KeyR", KEY_R}, {"KeyS", KEY_S}, {"KeyT", KEY_T},
      {"KeyU", KEY_U}, {"KeyV", KEY_V}, {"KeyW", KEY_W}, {"KeyX", KEY_X}, {"KeyY", KEY_Y},
      {"KeyZ", KEY_Z}, {"Digit1", KEY_1}, {"Digit2", KEY_2}, {"Digit3", KEY_3}, {"Digit4", KEY_4},
      {"Digit5", KEY_5}, {"Digit6", KEY_6}, {"Digit7", KEY_7}, {"Digit8", KEY_8}, {"Digit9", KEY_9},
      {"Digit0", KEY_0}, {"Minus", KEY_MINUS}, {"Equal", KEY_EQUAL}, {"BracketLeft", KEY_LEFTBRACE},
      {"BracketRight", KEY_RIGHTBRACE}, {"Semicolon", KEY_SEMICOLON}, {"Quote", KEY_APOSTROPHE},
      {"Backquote", KEY_GRAVE}, {"Backslash", KEY_BACKSLASH}, {"IntlBackslash", KEY_102ND},
      {"Comma", KEY_COMMA}, {"Period", KEY_DOT}, {"Slash", KEY_SLASH}, {"Space", KEY_SPACE},
      {"Enter", KEY_ENTER}, {"Tab", KEY_TAB}, {"Backspace", KEY_BACKSPACE}, {"Delete", KEY_DELETE},
      {"Insert", KEY_INSERT}, {"Escape", KEY_ESC}, {"ArrowLeft", KEY_LEFT}, {"ArrowRight", KEY_RIGHT},
      {"ArrowDown", KEY_DOWN}, {"ArrowUp", KEY_UP}, {"Home", KEY_HOME}, {"End", KEY_END},
      {"PageUp", KEY_PAGEUP}, {"PageDown", KEY_PAGEDOWN}, {"F1", KEY_F1}, {"F2", KEY_F2},
      {"F3", KEY_F3}, {"F4", KEY_F4}, {"F5", KEY_F5}, {"F6", KEY_F6}, {"F7", KEY_F7}, {"F8", KEY_F8},
      {"F9", KEY_F9}, {"F10", KEY_F10}, {"F11", KEY_F11}, {"F12", KEY_F12}, {"F13", KEY_F13},
      {"F14", KEY_F14}, {"F15", KEY_F15}, {"F16", KEY_F16}, {"F17", KEY_F17}, {"F18", KEY_F18},
      {"F19", KEY_F19}, {"Numpad0", KEY_KP0}, {"Numpad1", KEY_KP1}, {"Numpad2", KEY_KP2},
      {"Numpad3", KEY_KP3}, {"Numpad4", KEY_KP4}, {"Numpad5", KEY_KP5}, {"Numpad6", KEY_KP6},
      {"Numpad7", KEY_KP7}, {"Numpad8", KEY_KP8}, {"Numpad9", KEY_KP9}, {"NumpadDecimal", KEY_KPDOT},
      {"NumpadAdd", KEY_KPPLUS}, {"NumpadSubtract", KEY_KPMINUS}, {"NumpadMultiply", KEY_KPASTERISK},
      {"NumpadDivide", KEY_KPSLASH}, {"NumpadEnter", KEY_KPENTER},
  };
  // Equal sizes, together with each name being found below, tie this list to the whole table: a
  // key added to the table fails here until its kernel code is listed.
  ASSERT_EQ(std::size(attendus), table_touches_clavier().size());
  for (const auto& [nom, code] : attendus) {
    EXPECT_NE(chercher_touche_clavier(nom), nullptr) << nom;
    EXPECT_EQ(code_evdev(nom), code) << nom;
  }
}

// A Mac reports Fn with the arrows (and the numeric pad bit) and with the function keys.
TEST(TouchesClavier, MacFnBitsFollowTheKind) {
  for (std::string_view t : table_touches_clavier()) {
    const std::string nom(t);
    uint64_t attendu = 0;
    // 0xA00000 is the Fn bit 0x800000 plus the numeric pad bit 0x200000. The digit after the F
    // picks out F1 to F19, and the size test protects the read of nom[1].
    if (nom.starts_with("Arrow"))
      attendu = 0xA00000;
    else if (nom.size() >= 2 && nom[0] == 'F' && nom[1] >= '1' && nom[1] <= '9')
      attendu = 0x800000;
    // No modifiers are passed, so the flags come from the key alone. Insert goes through without a
    // code and, like letters and numeric pad keys, must give 0.
    EXPECT_EQ(drapeaux_mac(code_mac(t), {}), attendu) << nom;
  }
}
