// Typing a text: the characters of a text, the keys a layout gives them (XKB, for uinput),
// the uinput keyboard against a plain file, the macOS steps, and the X11 keyboard for real
// under a private Xvfb with a window of the test reading what it gets.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/x11.h"
#include "base/utf8.h"
#include "platform/linux/clavier_uinput.h"
#include "platform/linux/clavier_x11.h"
#include "platform/linux/plateforme_linux.h"
#include "platform/linux/texte_touches.h"
#include "platform/linux/texte_xkb.h"
#include "platform/macos/plateforme_mac.h"

// Last: the masks and keysyms are macros.
#include <X11/X.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

TEST(TexteCaracteres, NewLinesTabsAndInvalidText) {
  struct Cas {
    std::string texte;
    std::optional<std::u32string> attendu;
  };
  const std::vector<Cas> cas = {
      {"", U""},
      {"Héllo, wörld!\n", U"Héllo, wörld!\n"},
      {"a\r\nb", U"a\nb"},      // CR LF is one Enter
      {"a\rb\n\nc", U"a\nb\n\nc"},  // a lone CR too; two LF are two
      {"\r\n\r\n", U"\n\n"},
      {"\t€ő😀", U"\t€ő😀"},
      {"a\xff", std::nullopt},         // not UTF-8
      {"\xed\xa0\x80", std::nullopt},  // a surrogate
  };
  for (const auto& c : cas) EXPECT_EQ(caracteres_a_taper(c.texte), c.attendu) << c.texte;
  for (char32_t c : {U'\n', U'\t', U' ', U'a', U'\u00a0', U'€', U'\U0001F600'}) EXPECT_TRUE(caractere_tapable(c)) << +c;
  for (char32_t c : {U'\0', U'\b', U'\x1b', U'\x7f', U'\x85', U'\x9f'}) EXPECT_FALSE(caractere_tapable(c)) << +c;
}

TEST(TexteCaracteres, LevelKeysWrapTheKey) {
  using V = std::vector<std::pair<uint16_t, bool>>;
  EXPECT_EQ(evenements_caractere({30, false, false}, 42, 100), (V{{30, true}, {30, false}}));
  EXPECT_EQ(evenements_caractere({30, true, false}, 42, 100), (V{{42, true}, {30, true}, {30, false}, {42, false}}));
  EXPECT_EQ(evenements_caractere({18, true, true}, 42, 100),
            (V{{42, true}, {100, true}, {18, true}, {18, false}, {100, false}, {42, false}}));
}

TEST(TexteXkb, SystemKeyboardConfiguration) {
  struct Cas {
    const char* texte;
    NomsDisposition attendu;
  };
  const std::vector<Cas> cas = {
      {"", {"us", "", ""}},
      {"XKBMODEL=\"pc105\"\nXKBLAYOUT=\"fr\"\nXKBVARIANT=\"\"\nXKBOPTIONS=\"\"\nBACKSPACE=\"guess\"\n", {"fr", "", ""}},
      {"# comment\nXKBLAYOUT=de,us\nXKBVARIANT='nodeadkeys,'\nXKBOPTIONS=\"lv3:ralt_switch,compose:menu\"\n",
       {"de,us", "nodeadkeys,", "lv3:ralt_switch,compose:menu"}},
      {"  XKBLAYOUT=\"ch\"  # Swiss\n XKBVARIANT=fr\n", {"ch", "fr", ""}},
      // A variant without a layout is nothing to go by.
      {"XKBLAYOUT=\"\"\nXKBVARIANT=\"oss\"\n", {"us", "", ""}},
      {"#XKBLAYOUT=\"fr\"\n", {"us", "", ""}},
  };
  for (const auto& c : cas) EXPECT_EQ(disposition_depuis_configuration(c.texte), c.attendu) << c.texte;

  DossierTemporaire d;
  ecrire_fichier(d / "keyboard", "XKBLAYOUT=\"de\"\n");
  EXPECT_EQ(disposition_systeme(d / "keyboard").disposition, "de");
  EXPECT_EQ(disposition_systeme(d / "absent").disposition, "us");
}

TEST(TexteXkb, KeysOfUsFrAndDeLayouts) {
  struct Cas {
    const char* disposition;
    char32_t c;
    std::optional<FrappeCaractere> attendu;
  };
  const std::vector<Cas> cas = {
      {"us", U'a', FrappeCaractere{KEY_A, false, false}},
      {"us", U'A', FrappeCaractere{KEY_A, true, false}},
      {"us", U'!', FrappeCaractere{KEY_1, true, false}},
      {"us", U'+', FrappeCaractere{KEY_EQUAL, true, false}},  // the main block before the keypad
      {"us", U'1', FrappeCaractere{KEY_1, false, false}},
      {"us", U' ', FrappeCaractere{KEY_SPACE, false, false}},
      {"us", U'\n', FrappeCaractere{KEY_ENTER, false, false}},
      {"us", U'\t', FrappeCaractere{KEY_TAB, false, false}},
      {"us", U'ő', std::nullopt},
      {"us", U'é', std::nullopt},
      {"us", U'€', std::nullopt},
      {"fr", U'a', FrappeCaractere{KEY_Q, false, false}},
      {"fr", U'é', FrappeCaractere{KEY_2, false, false}},  // a key of its own
      {"fr", U'1', FrappeCaractere{KEY_1, true, false}},
      {"fr", U'€', FrappeCaractere{KEY_E, false, true}},  // AltGr
      {"fr", U'ő', std::nullopt},
      {"de", U'z', FrappeCaractere{KEY_Y, false, false}},
      {"de", U'ö', FrappeCaractere{KEY_SEMICOLON, false, false}},
      {"de", U'€', FrappeCaractere{KEY_E, false, true}},
      {"de", U'@', FrappeCaractere{KEY_Q, false, true}},
      {"de", U'<', FrappeCaractere{KEY_102ND, false, false}},
      {"de", U'>', FrappeCaractere{KEY_102ND, true, false}},
  };
  std::map<std::string, TableCaracteres> tables;
  for (const char* d : {"us", "fr", "de"}) {
    const auto t = table_disposition({d, "", ""});
    ASSERT_TRUE(t) << d;
    tables[d] = *t;
  }
  for (const auto& c : cas) {
    const TableCaracteres& t = tables[c.disposition];
    const auto it = t.find(c.c);
    const std::optional<FrappeCaractere> vu = it == t.end() ? std::nullopt : std::optional(it->second);
    EXPECT_EQ(vu.has_value(), c.attendu.has_value()) << c.disposition << " U+" << std::hex << +c.c;
    if (vu && c.attendu) {
      EXPECT_EQ(vu->code, c.attendu->code) << c.disposition << " U+" << std::hex << +c.c;
      EXPECT_EQ(vu->maj, c.attendu->maj) << c.disposition << " U+" << std::hex << +c.c;
      EXPECT_EQ(vu->altgr, c.attendu->altgr) << c.disposition << " U+" << std::hex << +c.c;
    }
  }
  // Control characters are never in a table, though Backspace and Escape have them.
  for (const auto& [d, t] : tables) {
    EXPECT_FALSE(t.contains(U'\b')) << d;
    EXPECT_FALSE(t.contains(U'\x1b')) << d;
    EXPECT_FALSE(t.contains(U'\r')) << d;
  }
  EXPECT_FALSE(table_disposition({"no-such-layout", "", ""}));
}

class TexteUinput : public ::testing::Test {
 protected:
  void SetUp() override { ecrire_fichier(appareil, ""); }
  ReglagesUinput reglages() {
    ReglagesUinput r;
    r.chemin = appareil;
    r.ioctl = [](int, unsigned long, unsigned long) { return 0; };
    r.attente_creation = 0ms;
    r.pause_texte = 0us;
    return r;
  }
  DossierTemporaire dossier;
  std::filesystem::path appareil = dossier / "uinput";
};

TEST_F(TexteUinput, TypesThroughTheLayoutsKeysAndLevels) {
  const auto fr = table_disposition({"fr", "", ""});
  ASSERT_TRUE(fr);
  ClavierUinput clavier(codes_clavier_virtuel(), reglages());
  // É has no key of its own on AZERTY: the text is refused before its first event.
  EXPECT_EQ(clavier.texte(U"aÉ€\n", *fr), (TexteTape{Poste::inexistante, U'É'}));
  const auto vu = touches_ecrites(appareil);
  EXPECT_EQ(clavier.texte(U"a€\n\té", *fr), (TexteTape{Poste::fait, 0}));
  const std::vector<Paire> attendu = {
      {KEY_Q, 1},        {KEY_Q, 0},                                                          // a
      {KEY_RIGHTALT, 1}, {KEY_E, 1},     {KEY_E, 0},     {KEY_RIGHTALT, 0},                   // €
      {KEY_ENTER, 1},    {KEY_ENTER, 0}, {KEY_TAB, 1},   {KEY_TAB, 0},     {KEY_2, 1}, {KEY_2, 0}};  // \n \t é
  EXPECT_TRUE(vu.empty()) << "the refused text wrote " << vu.size() << " events";
  EXPECT_EQ(touches_ecrites(appareil), attendu);
}

TEST_F(TexteUinput, ACharacterOutsideTheLayoutRefusesTheWholeText) {
  const auto us = table_disposition({"us", "", ""});
  ASSERT_TRUE(us);
  ClavierUinput clavier(codes_clavier_virtuel(), reglages());
  struct Cas {
    std::u32string texte;
    TexteTape attendu;
  };
  const std::vector<Cas> cas = {
      {U"Hello ő", {Poste::inexistante, U'ő'}},
      {U"€uro", {Poste::inexistante, U'€'}},
      {U"ok\x1b", {Poste::inexistante, U'\x1b'}},
  };
  for (const auto& c : cas) EXPECT_EQ(clavier.texte(c.texte, *us), c.attendu);
  EXPECT_TRUE(touches_ecrites(appareil).empty());

  // Shift+A through the left Shift; a key the device does not declare is refused the same way.
  EXPECT_EQ(clavier.texte(U"A", *us).poste, Poste::fait);
  EXPECT_EQ(touches_ecrites(appareil), (std::vector<Paire>{{KEY_LEFTSHIFT, 1}, {KEY_A, 1}, {KEY_A, 0}, {KEY_LEFTSHIFT, 0}}));
  ClavierUinput sans_a(std::vector<uint16_t>{KEY_B}, reglages());
  EXPECT_EQ(sans_a.texte(U"ba", *us), (TexteTape{Poste::inexistante, U'a'}));
}

TEST_F(TexteUinput, TwoTextsFromTwoThreadsDoNotMix) {
  const auto us = table_disposition({"us", "", ""});
  ASSERT_TRUE(us);
  ReglagesUinput r = reglages();
  r.pause_texte = 200us;
  ClavierUinput clavier(codes_clavier_virtuel(), r);
  std::thread a([&] { EXPECT_EQ(clavier.texte(U"aaaaaaaaaaaaaaaaaaaa", *us).poste, Poste::fait); });
  std::thread b([&] { EXPECT_EQ(clavier.texte(U"bbbbbbbbbbbbbbbbbbbb", *us).poste, Poste::fait); });
  a.join();
  b.join();
  const auto vu = touches_ecrites(appareil);
  ASSERT_EQ(vu.size(), 80u);
  // One text's 40 events, then the other's.
  for (size_t i = 1; i < vu.size(); ++i) {
    if (i == 40) continue;
    EXPECT_EQ(vu[i].first, vu[i - 1].first) << "event " << i;
  }
}

// The Linux platform on uinput: the layout of the system's keyboard configuration, whatever it
// is here; Enter and Tab are on every layout.
TEST_F(TexteUinput, ThePlatformTypesThroughTheSystemsLayout) {
  ExecuteurFactice executeur;
  const LireVariable wayland = [](const char* n) -> const char* {
    return std::string_view(n) == "XDG_SESSION_TYPE" ? "wayland" : nullptr;
  };
  PlateformeLinux linux_(executeur, wayland, reglages());
  ASSERT_TRUE(linux_.acces_clavier());
  ASSERT_EQ(linux_.clavier_actif(), ClavierLinux::uinput);
  EXPECT_EQ(linux_.taper_texte("\t\r\n"), (TexteTape{Poste::fait, 0}));
  EXPECT_EQ(touches_ecrites(appareil),
            (std::vector<Paire>{{KEY_TAB, 1}, {KEY_TAB, 0}, {KEY_ENTER, 1}, {KEY_ENTER, 0}}));
  EXPECT_EQ(linux_.taper_texte("\t\x1b"), (TexteTape{Poste::inexistante, U'\x1b'}));
  EXPECT_EQ(linux_.taper_texte("\t\xc3"), (TexteTape{Poste::refuse, 0}));
  EXPECT_EQ(touches_ecrites(appareil).size(), 4u);
}

// The macOS steps of a text, and their events through a recorded system.
TEST(TexteMac, StepsOfUpToTwentyUnits) {
  const TexteMac t = texte_mac("Hi\r\n\t" + std::string(25, 'x'));
  ASSERT_EQ(t.issue.poste, Poste::fait);
  const std::vector<MorceauTexteMac> attendu = {
      {0, u"Hi"}, {36, u""}, {48, u""}, {0, std::u16string(20, u'x')}, {0, std::u16string(5, u'x')}};
  EXPECT_EQ(t.morceaux, attendu);

  // A pair of surrogates never straddles two events.
  const TexteMac emoji = texte_mac(std::string(19, 'a') + "😀b");
  ASSERT_EQ(emoji.morceaux.size(), 2u);
  EXPECT_EQ(emoji.morceaux[0].unites, std::u16string(19, u'a'));
  EXPECT_EQ(emoji.morceaux[1].unites, u"😀b");

  EXPECT_EQ(texte_mac("a\x01").issue, (TexteTape{Poste::inexistante, U'\x01'}));
  EXPECT_EQ(texte_mac("a\xc3").issue.poste, Poste::refuse);
  EXPECT_TRUE(texte_mac("").morceaux.empty());
}

class SystemeTexte : public SystemeMac {
 public:
  bool acces_evenements() override { return true; }
  bool demander_evenements() override { return true; }
  bool poster_clavier(uint16_t code, bool enfoncee, uint64_t drapeaux) override {
    noter("clavier " + std::to_string(code) + (enfoncee ? " bas " : " haut ") + std::to_string(drapeaux));
    return true;
  }
  bool poster_media(const EvenementMediaMac&) override { return true; }
  bool poster_unicode(std::u16string_view unites, bool enfoncee) override {
    std::string s;
    for (char16_t u : unites) s.push_back(static_cast<char>(u));
    noter("unicode " + s + (enfoncee ? " bas" : " haut"));
    return unicode_ok;
  }
  std::unique_ptr<Barre> creer_barre() override { return nullptr; }

  void noter(std::string s) {
    std::lock_guard l(m);
    appels.push_back(std::move(s));
  }
  std::mutex m;
  std::vector<std::string> appels;
  std::atomic<bool> unicode_ok = true;
};

TEST(TexteMac, EventsInOrderAndTextsOneAfterTheOther) {
  SystemeTexte systeme;
  ExecuteurFactice executeur;
  PlateformeMac mac(systeme, executeur);
  EXPECT_EQ(mac.taper_texte("ab\ncd").poste, Poste::fait);
  EXPECT_EQ(systeme.appels, (std::vector<std::string>{"unicode ab bas", "unicode ab haut", "clavier 36 bas 0",
                                                       "clavier 36 haut 0", "unicode cd bas", "unicode cd haut"}));
  systeme.appels.clear();
  EXPECT_EQ(mac.taper_texte("ok\x7f"), (TexteTape{Poste::inexistante, U'\x7f'}));
  EXPECT_TRUE(systeme.appels.empty());

  const std::string a = "a\na\na\na\na\n", b = "b\nb\nb\nb\nb\n";
  std::thread t1([&] { mac.taper_texte(a); });
  std::thread t2([&] { mac.taper_texte(b); });
  t1.join();
  t2.join();
  ASSERT_EQ(systeme.appels.size(), 40u);
  // Each text's 20 events together.
  for (size_t i = 0; i < 40; i += 4) {
    const char premier = systeme.appels[i < 20 ? 0 : 20][8];
    EXPECT_EQ(systeme.appels[i], std::string("unicode ") + premier + " bas") << i;
  }

  systeme.appels.clear();
  systeme.unicode_ok = false;
  EXPECT_EQ(mac.taper_texte("xy").poste, Poste::refuse);
  EXPECT_EQ(systeme.appels.size(), 1u);
}

// The X11 keyboard under a private Xvfb (display numbers 50000 to 54999, which no other test uses).
class TexteX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = serveur_entre(50000, 54999);
    if (x_->absent()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x_->pret());
    fenetre_ = std::make_unique<Fenetre>(x_->nom());
    ASSERT_TRUE(fenetre_->prete());
    clavier_ = std::make_unique<ClavierX11>(x_->nom());
    ASSERT_TRUE(clavier_->disponible());
    plateforme_ = std::make_unique<PlateformeLinux>(executeur_, x_->nom());
  }

  // Types the text while the window reads, as a running application does: a spare keycode's
  // binding is looked up when its press is read. The window's text, and the time the typing took.
  // Through the platform, as a key press does.
  std::pair<std::string, std::chrono::duration<double, std::milli>> taper(const std::string& texte,
                                                                          TexteTape& issue) {
    std::atomic<bool> fini = false;
    std::chrono::duration<double, std::milli> duree{};
    std::thread t([&] {
      const auto debut = std::chrono::steady_clock::now();
      issue = plateforme_->taper_texte(texte);
      duree = std::chrono::steady_clock::now() - debut;
      fini = true;
    });
    // Until the typing ended and a quiet moment passed.
    std::vector<Frappe> f;
    std::size_t avant = 0;
    auto calme = std::chrono::steady_clock::now();
    f = fenetre_->frappes_jusqu_a(
        [&](const std::vector<Frappe>& r) {
          if (r.size() != avant) {
            avant = r.size();
            calme = std::chrono::steady_clock::now();
          }
          return fini && std::chrono::steady_clock::now() - calme > 300ms;
        },
        20);
    t.join();
    return {texte_des_frappes(f), duree};
  }

  std::unique_ptr<ServeurX> x_;
  std::unique_ptr<Fenetre> fenetre_;
  std::unique_ptr<ClavierX11> clavier_;
  ExecuteurFactice executeur_;
  std::unique_ptr<PlateformeLinux> plateforme_;
};

TEST_F(TexteX11, TypesExactlyAndLeavesTheMappingAsItWas) {
  const std::vector<unsigned long> carte_avant = fenetre_->carte_clavier();
  ASSERT_FALSE(carte_avant.empty());
  // é, ö, € and ő are not on the server's US layout: spare keycodes carry them.
  for (const std::string texte : {"Héllo, wörld!\n", "Prix : 12 € ou ő\tfin\r\n"}) {
    TexteTape issue;
    const auto [vu, duree] = taper(texte, issue);
    EXPECT_EQ(issue.poste, Poste::fait);
    std::string attendu = texte;
    if (const auto p = attendu.find("\r\n"); p != std::string::npos) attendu.erase(p, 1);
    EXPECT_EQ(vu, attendu);
    const std::size_t n = caracteres_a_taper(texte)->size();
    std::printf("[ figure ] X11 text of %zu characters: %.1f ms, %.2f ms a character\n", n, duree.count(),
                duree.count() / static_cast<double>(n));
    EXPECT_EQ(fenetre_->carte_clavier(), carte_avant);
  }
}

TEST_F(TexteX11, MoreOutsideCharactersThanSpareKeycodes) {
  // Some 100 different characters outside the layout: spare keycodes are bound again in turn.
  std::string texte;
  for (char32_t c = 0x400; c < 0x470; ++c) ecrire_point(texte, c);
  // What is checked here is the rebinding and the restored mapping: the recording thread of a
  // loaded test machine may lag further behind than the program waits for real clients.
  clavier_->regler_pauses(PAUSE_TEXTE, std::chrono::milliseconds(100));
  const std::vector<unsigned long> carte_avant = fenetre_->carte_clavier();
  TexteTape issue;
  const auto [vu, duree] = taper(texte, issue);
  EXPECT_EQ(issue.poste, Poste::fait);
  EXPECT_EQ(vu, texte);
  EXPECT_EQ(fenetre_->carte_clavier(), carte_avant);
  std::printf("[ figure ] X11 text of 112 Cyrillic characters: %.1f ms\n", duree.count());
}

TEST_F(TexteX11, ControlCharactersRefusedBeforeAnyEvent) {
  const std::vector<unsigned long> carte_avant = fenetre_->carte_clavier();
  EXPECT_EQ(clavier_->texte(U"abc\x1b"), (TexteTape{Poste::inexistante, U'\x1b'}));
  EXPECT_TRUE(fenetre_->frappes_jusqu_a([](const std::vector<Frappe>& r) { return !r.empty(); }, 1).empty());
  EXPECT_EQ(fenetre_->carte_clavier(), carte_avant);
}

// On a French layout é has its own key and € is AltGr+E: no spare keycode, the levels held.
TEST_F(TexteX11, LevelsOfTheCurrentLayout) {
  const int r = std::system(("setxkbmap -display " + x_->nom() + " fr 2>/dev/null").c_str());
  if (r != 0) GTEST_SKIP() << "setxkbmap could not set a French layout";
  // The window takes the new layout in before the text.
  fenetre_->frappes_jusqu_a([](const std::vector<Frappe>&) { return false; }, 1);
  const std::vector<unsigned long> carte_avant = fenetre_->carte_clavier();
  const auto caracteres = caracteres_a_taper("é€aA");
  std::thread t([&] { EXPECT_EQ(clavier_->texte(*caracteres).poste, Poste::fait); });
  const std::vector<Frappe> f = fenetre_->frappes(12);
  t.join();
  EXPECT_EQ(texte_des_frappes(f), "é€aA");
  std::vector<std::pair<unsigned, unsigned>> appuis;  // keycode and state of the character presses
  for (const Frappe& e : f) {
    if (e.enfoncee && e.caractere != 0) appuis.emplace_back(e.keycode, e.etat & (ShiftMask | Mod5Mask));
  }
  const std::vector<std::pair<unsigned, unsigned>> attendu = {
      {fenetre_->code(XK_eacute), 0}, {26, Mod5Mask}, {24, 0}, {24, ShiftMask}};  // E and Q of the evdev keycodes
  EXPECT_EQ(appuis, attendu);
  EXPECT_EQ(fenetre_->carte_clavier(), carte_avant);
}

// Caps Lock on: letters still come out as written, Shift taken or left as needed.
TEST_F(TexteX11, TypesAsWrittenUnderCapsLock) {
  Display* d = XOpenDisplay(x_->nom().c_str());
  ASSERT_NE(d, nullptr);
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
  XSync(d, False);
  TexteTape issue;
  const auto [vu, duree] = taper("aB1 zZ", issue);
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
  XCloseDisplay(d);
  EXPECT_EQ(issue.poste, Poste::fait);
  EXPECT_EQ(vu, "aB1 zZ");
}

TEST_F(TexteX11, TwoTextsFromTwoThreadsDoNotMix) {
  const std::u32string a(30, U'a'), b(30, U'ö');
  std::thread t1([&] { EXPECT_EQ(clavier_->texte(a).poste, Poste::fait); });
  std::thread t2([&] { EXPECT_EQ(clavier_->texte(b).poste, Poste::fait); });
  std::vector<Frappe> f = fenetre_->frappes(120);
  t1.join();
  t2.join();
  ASSERT_EQ(f.size(), 120u);
  // Press and release in pairs, one text's 60 events before the other's.
  for (size_t i = 1; i < f.size(); ++i) {
    if (i == 60) continue;
    EXPECT_EQ(f[i].keycode, f[i - 1].keycode) << "event " << i;
  }
}

}  // namespace
