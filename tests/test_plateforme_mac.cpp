// The macOS commands and event forms are plain data: checked here, on any system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "actions/actions.h"
#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "platform/macos/commandes_mac.h"
#include "platform/macos/evenements_mac.h"
#include "platform/macos/plateforme_mac.h"

namespace {

using Arguments = std::vector<std::string>;

// Checks the streams of a command. Standard input is tested against the same value for every
// caller, so a command that needs another input cannot go through this helper. These are EXPECT
// checks: a mismatch is reported and the calling test goes on.
void flux(const Commande& c, Flux sortie, Flux erreur) {
  EXPECT_EQ(c.entree, Flux::herite);
  EXPECT_EQ(c.sortie, sortie);
  EXPECT_EQ(c.erreur, erreur);
}

TEST(CommandesMac, Volume) {
  const Commande plus = commande_mac_volume(6);
  EXPECT_EQ(plus.arguments,
            (Arguments{"/usr/bin/osascript", "-e",
                       "set v to (output volume of (get volume settings)) + (6)\n"
                       "set volume output volume v without output muted"}));
  flux(plus, Flux::jete, Flux::jete);

  // The step is written in parentheses whatever its sign, so one script form serves both
  // directions: 6 gives "+ (6)" and -6 gives "+ (-6)". The script reads the current volume and
  // adds the step to it.
  const Commande moins = commande_mac_volume(-6);
  EXPECT_EQ(moins.arguments,
            (Arguments{"/usr/bin/osascript", "-e",
                       "set v to (output volume of (get volume settings)) + (-6)\n"
                       "set volume output volume v without output muted"}));
  flux(moins, Flux::jete, Flux::jete);
}

TEST(CommandesMac, Mute) {
  const Commande c = commande_mac_muet();
  EXPECT_EQ(c.arguments, (Arguments{"/usr/bin/osascript", "-e",
                                    "set volume output muted (not (output muted of (get volume settings)))"}));
  flux(c, Flux::jete, Flux::jete);
}

TEST(CommandesMac, Open) {
  const Commande appli = commande_mac_ouvrir_application("/Applications/Notes Rapides.app");
  EXPECT_EQ(appli.arguments, (Arguments{"/usr/bin/open", "-a", "/Applications/Notes Rapides.app"}));
  flux(appli, Flux::herite, Flux::jete);

  // The address goes as one argument with its query mark and fragment untouched. Unlike the
  // opening of an app, which discards the error stream, this command inherits both output streams.
  const Commande adresse = commande_mac_ouvrir("http://127.0.0.1:4281/reglages#cle=k");
  EXPECT_EQ(adresse.arguments, (Arguments{"/usr/bin/open", "http://127.0.0.1:4281/reglages#cle=k"}));
  flux(adresse, Flux::herite, Flux::herite);
}

TEST(CommandesMac, SoundLanguageAndName) {
  const Commande son = commande_mac_son_fin();
  EXPECT_EQ(son.arguments, (Arguments{"/usr/bin/afplay", "/System/Library/Sounds/Glass.aiff"}));

  // Language and local name are read from what the program prints, so their standard output has to
  // be captured; with any other stream choice there would be no text to parse.
  const Commande langues = commande_mac_langues();
  EXPECT_EQ(langues.arguments, (Arguments{"/usr/bin/defaults", "read", "-g", "AppleLanguages"}));
  EXPECT_EQ(langues.sortie, Flux::capture);

  const Commande nom = commande_mac_nom_local();
  EXPECT_EQ(nom.arguments, (Arguments{"/usr/sbin/scutil", "--get", "LocalHostName"}));
  EXPECT_EQ(nom.sortie, Flux::capture);
}

// The answer is optional: a command to run while access is refused, nothing once it is granted.
// The ASSERT stops the test before the empty optional would be dereferenced.
TEST(CommandesMac, KeyboardAccessOpensThePanelWhileRefused) {
  const std::optional<Commande> refuse = commande_mac_acces_clavier(false);
  ASSERT_TRUE(refuse.has_value());
  EXPECT_EQ(refuse->arguments,
            (Arguments{"/usr/bin/open",
                       "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
  EXPECT_FALSE(commande_mac_acces_clavier(true).has_value());
}

// Builds a key event from a key name. The modifiers are filled by position, in the order control,
// alt, shift, meta, so swapping two arguments compiles and silently changes the shortcut. The
// pressed state is left at its default, which the tests below count on being a press.
EvenementTouche touche(const char* nom, bool ctrl, bool alt, bool maj, bool meta) {
  EvenementTouche e;
  e.touche = nom;
  e.modificateurs = {ctrl, alt, maj, meta};
  return e;
}

// A key code with its modifiers, the two inputs of drapeaux_mac. An empty code stands for a key
// that has no Mac code.
struct CodeTenu {
  std::optional<uint16_t> code;
  ModificateursTouche m;
};
CodeTenu code_tenu(std::optional<uint16_t> code, bool ctrl, bool alt, bool maj, bool meta) {
  return {code, {ctrl, alt, maj, meta}};
}

// Each modifier adds one bit of its own, and some keys add bits that depend on their code. All
// four modifiers give 0x20000 + 0x40000 + 0x80000 + 0x100000 = 0x1E0000. An arrow starts from
// 0xA00000, so with shift it becomes 0xA20000; a function key starts from 0x800000, so F5 with
// control becomes 0x840000. Home and Escape add nothing, and a missing code still keeps its
// modifiers.
TEST(DrapeauxMac, ModifiersAndFnKeys) {
  struct Cas {
    CodeTenu e;
    uint64_t attendu;
  };
  const Cas cas[] = {
      {code_tenu(8, false, false, false, true), 0x100000},  // Command+C
      {code_tenu(8, true, false, false, false), 0x40000},
      {code_tenu(8, false, true, false, false), 0x80000},
      {code_tenu(8, false, false, true, false), 0x20000},
      {code_tenu(0, true, true, true, true), 0x1E0000},
      {code_tenu(126, false, false, false, false), 0xA00000},  // ArrowUp
      {code_tenu(123, false, false, true, false), 0xA20000},   // Shift+ArrowLeft
      {code_tenu(96, true, false, false, false), 0x840000},    // Control+F5
      {code_tenu(80, false, false, false, false), 0x800000},   // F19
      {code_tenu(115, false, false, false, false), 0},         // Home
      {code_tenu(53, false, false, false, false), 0},          // Escape
      {code_tenu(std::nullopt, true, false, false, false), 0x40000},  // Insert, which a Mac lacks
  };
  // On failure the message shows the key code, or -1 when the case has none.
  for (const Cas& c : cas) EXPECT_EQ(drapeaux_mac(c.e.code, c.e.m), c.attendu) << (c.e.code ? *c.e.code : -1);
}

TEST(EvenementMediaMac, TypeAndDirection) {
  struct Cas {
    ToucheMedia touche;
    int type;
  };
  // The key type sits in the upper 16 bits of data1 and the direction in the lower ones: 0xA00 for
  // a press, 0xB00 for a release. The flags repeat that same lower part, so both fields must
  // change together.
  for (const Cas& c : {Cas{ToucheMedia::lecture, 16}, Cas{ToucheMedia::suivant, 17}, Cas{ToucheMedia::precedent, 18}}) {
    const EvenementMediaMac bas = evenement_media_mac({c.touche, true});
    EXPECT_EQ(bas.type, c.type);
    EXPECT_EQ(bas.data1, static_cast<uint32_t>(c.type) << 16 | 0xA00);
    EXPECT_EQ(bas.drapeaux, 0xA00u);
    const EvenementMediaMac haut = evenement_media_mac({c.touche, false});
    EXPECT_EQ(haut.type, c.type);
    EXPECT_EQ(haut.data1, static_cast<uint32_t>(c.type) << 16 | 0xB00);
    EXPECT_EQ(haut.drapeaux, 0xB00u);
  }
  // Written out as a literal, so the layout is also checked without the shift used above: 17 is
  // 0x11, which gives 0x110000 | 0xA00 = 0x110a00.
  const EvenementMediaMac suivant = evenement_media_mac({ToucheMedia::suivant, true});
  EXPECT_EQ(suivant.data1, 0x110a00u);
}

// The result is the second line of the text, trimmed at both ends, whatever that line holds: a
// list with no entry yields its closing parenthesis. A carriage return before the line feed does
// not reach the result, and a missing final newline or parenthesis does no harm. In the tab case,
// trimming on the left stops at the tab at once, so the quote behind it stays too.
TEST(LangueDepuisDefaults, Table) {
  struct Cas {
    std::string sortie;
    std::string attendu;
  };
  const Cas cas[] = {
      {"(\n    \"en-GB\",\n    \"fr-FR\"\n)\n", "en-GB"},
      {"(\n    \"fr-FR\"\n)\n", "fr-FR"},
      {"(\r\n    \"fr-CA\",\r\n    \"en\"\r\n)\r\n", "fr-CA"},
      {"(\n    en\n)", "en"},
      {"(\n  \"zh-Hans-CN\"", "zh-Hans-CN"},
      {"", ""},
      {"(", ""},
      {"(\n", ""},
      {"(\n)\n", ")"},
      // Only spaces, double quotes and commas go; a tab stays.
      {"(\n\t\"fr\",\n)\n", "\t\"fr"},
  };
  for (const auto& c : cas) EXPECT_EQ(langue_depuis_defaults(c.sortie), c.attendu) << c.sortie;
}

// The system calls of the Mac, recorded: "preflight", "demander", "clavier 8 bas 0x100000",
// "media 0x110a00 0xa00".
class SystemeFactice : public SystemeMac {
 public:
  // Kept apart from accorde_a_la_demande, so that a test can set what the silent check answers
  // independently of what the request answers.
  bool acces = false;
  bool accorde_a_la_demande = false;
  bool clavier_ok = true;
  bool media_ok = true;
  // Calls of all kinds go into this one list in the order they are made, so a test can check both
  // the order and that nothing else was called.
  std::vector<std::string> appels;

  bool acces_evenements() override {
    appels.push_back("preflight");
    return acces;
  }
  bool demander_evenements() override {
    appels.push_back("demander");
    return accorde_a_la_demande;
  }
  // The call is recorded before the scripted answer is returned, so a refused event shows up in
  // the list as well.
  bool poster_clavier(uint16_t code, bool enfoncee, uint64_t drapeaux) override {
    appels.push_back("clavier " + std::to_string(code) + (enfoncee ? " bas " : " haut ") + hex(drapeaux));
    return clavier_ok;
  }
  // The type field is not written on its own: it can be read from the upper half of data1, as in
  // 0x110a00 for type 17.
  bool poster_media(const EvenementMediaMac& m) override {
    appels.push_back("media " + hex(m.data1) + " " + hex(m.drapeaux));
    return media_ok;
  }
  // None of these tests needs a bar, so there is none to give.
  std::unique_ptr<Barre> creer_barre() override { return nullptr; }

 private:
  // Writes lowercase digits without padding, the form the expected strings use. The cast matches
  // %llx on systems where uint64_t is another type, and 24 bytes hold the longest result: "0x", 16
  // digits and the final zero.
  static std::string hex(uint64_t v) {
    char t[24];
    std::snprintf(t, sizeof t, "0x%llx", static_cast<unsigned long long>(v));
    return t;
  }
};

class PlateformeMacTest : public ::testing::Test {
 protected:
  // The two fakes must stay declared before mac: members are built in this order and destroyed in
  // reverse, and mac is built from both. It works on these very objects, so changing their fields
  // during a test changes what mac sees. Each test gets a fresh fixture and so starts with empty
  // records.
  SystemeFactice systeme;
  ExecuteurFactice executeur;
  PlateformeMac mac{systeme, executeur};
};

const char* const PANNEAU = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

TEST_F(PlateformeMacTest, AskingOpensThePanelOnlyWhenTheRequestIsRefused) {
  systeme.accorde_a_la_demande = false;
  mac.demander_acces_clavier();
  EXPECT_EQ(systeme.appels, (Arguments{"demander"}));
  EXPECT_EQ(executeur.arguments(), (std::vector<Arguments>{{"/usr/bin/open", PANNEAU}}));

  // A failed opening changes nothing: the request has already been made.
  executeur.repondre = [](const Commande&) { return Issue{}; };
  mac.demander_acces_clavier();
  EXPECT_EQ(executeur.arguments().size(), 2u);

  // Only the system record is emptied. The executor keeps its two earlier commands, so a count
  // that is still 2 after the next request proves that a granted request opens no panel.
  systeme.appels.clear();
  systeme.accorde_a_la_demande = true;
  mac.demander_acces_clavier();
  EXPECT_EQ(systeme.appels, (Arguments{"demander"}));
  EXPECT_EQ(executeur.arguments().size(), 2u);
}

// The answer is not kept between calls: two questions make two preflights, so a permission granted
// while the program runs is seen at the next call. Asking neither triggers the request nor runs a
// command.
TEST_F(PlateformeMacTest, KeyboardAccessIsThePreflightAnswer) {
  EXPECT_FALSE(mac.acces_clavier());
  systeme.acces = true;
  EXPECT_TRUE(mac.acces_clavier());
  EXPECT_EQ(systeme.appels, (Arguments{"preflight", "preflight"}));
  EXPECT_TRUE(executeur.arguments().empty());
}

TEST_F(PlateformeMacTest, AShortcutCarriesItsFlagsOnBothEvents) {
  EvenementTouche e = touche("KeyC", false, false, false, true);  // Command+C
  EXPECT_EQ(mac.poster_touche(e), Poste::fait);
  // The release carries the same flags as the press, so Command is marked on both halves of the
  // shortcut.
  e.enfoncee = false;
  EXPECT_EQ(mac.poster_touche(e), Poste::fait);
  EvenementTouche fleche = touche("ArrowUp", false, false, true, false);  // Shift+ArrowUp
  EXPECT_EQ(mac.poster_touche(fleche), Poste::fait);
  // The caller checks the permission once per shortcut; no modifier key is posted on its own.
  EXPECT_EQ(systeme.appels,
            (Arguments{"clavier 8 bas 0x100000", "clavier 8 haut 0x100000", "clavier 126 bas 0xa20000"}));
}

// Three outcomes are told apart. A key without a code is reported as inexistante before any system
// call, hence the empty record; a known key whose event the system turns down is refuse; anything
// posted is fait.
TEST_F(PlateformeMacTest, MissingKeyAndFailedEvent) {
  // A Mac keyboard has no Insert; a name no table knows is as absent.
  EXPECT_EQ(mac.poster_touche(touche("Insert", true, false, false, false)), Poste::inexistante);
  EXPECT_EQ(mac.poster_touche(touche("F20", true, false, false, false)), Poste::inexistante);
  EXPECT_TRUE(systeme.appels.empty());
  systeme.clavier_ok = false;
  EXPECT_EQ(mac.poster_touche(touche("KeyC", false, false, false, true)), Poste::refuse);
  systeme.media_ok = false;
  EXPECT_EQ(mac.poster_media({ToucheMedia::lecture, true}), Poste::refuse);
}

TEST_F(PlateformeMacTest, MediaKeys) {
  EXPECT_EQ(mac.poster_media({ToucheMedia::suivant, true}), Poste::fait);
  EXPECT_EQ(mac.poster_media({ToucheMedia::suivant, false}), Poste::fait);
  EXPECT_EQ(mac.poster_media({ToucheMedia::precedent, true}), Poste::fait);
  EXPECT_EQ(systeme.appels, (Arguments{"media 0x110a00 0xa00", "media 0x110b00 0xb00", "media 0x120a00 0xa00"}));
}

TEST_F(PlateformeMacTest, SoundAndAppsThroughTheirCommands) {
  EXPECT_TRUE(mac.regler_volume(6));
  EXPECT_TRUE(mac.basculer_muet());
  EXPECT_TRUE(mac.ouvrir_application("/Applications/Notes.app"));
  mac.jouer_son_fin();
  mac.ouvrir("http://127.0.0.1:4280/reglages#cle=k");
  // Commands come back in the order they were run. The size is asserted first because the indexing
  // below would read past the end of a shorter list.
  const auto a = executeur.arguments();
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0], commande_mac_volume(6).arguments);
  EXPECT_EQ(a[1], commande_mac_muet().arguments);
  EXPECT_EQ(a[2], (Arguments{"/usr/bin/open", "-a", "/Applications/Notes.app"}));
  EXPECT_EQ(a[3], commande_mac_son_fin().arguments);
  EXPECT_EQ(a[4], (Arguments{"/usr/bin/open", "http://127.0.0.1:4280/reglages#cle=k"}));

  // Two ways to fail: -1 stands for a program that never started, 1 for one that ran and ended
  // with an error. Both must come back as false. The status is captured by copy because the stored
  // function outlives the loop variable.
  for (int statut : {-1, 1}) {
    executeur.repondre = [statut](const Commande&) {
      Issue i;
      i.demarre = statut >= 0;
      i.statut = statut;
      return i;
    };
    EXPECT_FALSE(mac.regler_volume(-6));
    EXPECT_FALSE(mac.basculer_muet());
    EXPECT_FALSE(mac.ouvrir_application("/Applications/Absente.app"));
  }
}

TEST_F(PlateformeMacTest, LanguageAndLocalName) {
  // One function answers both commands, choosing the text by the program's path. For the language,
  // the second line of the list is kept and trimmed to fr-FR.
  executeur.repondre = [](const Commande& c) {
    Issue i;
    i.demarre = true;
    i.statut = 1;  // looked at by neither
    i.sortie = c.arguments[0] == "/usr/bin/defaults" ? "(\n    \"fr-FR\",\n    en\n)\n" : "Mon-Mac\n";
    return i;
  };
  EXPECT_EQ(mac.langue_systeme(), "fr-FR");
  EXPECT_EQ(mac.nom_local(), std::optional<std::string>("Mon-Mac\n"));  // trimmed by the caller

  // With an Issue left at its defaults, the local name is reported as absent through nullopt,
  // while the language is still a plain string.
  executeur.repondre = [](const Commande&) { return Issue{}; };
  EXPECT_EQ(mac.langue_systeme(), "");
  EXPECT_EQ(mac.nom_local(), std::nullopt);
}

TEST_F(PlateformeMacTest, WhatTheMacSaysOfItself) {
  EXPECT_EQ(mac.systeme(), "mac");
  // Finder is listed by hand: its folder is not among those dossiers_applications_mac returns.
  EXPECT_EQ(mac.applications_integrees(),
            (std::vector<std::pair<std::string, std::string>>{{"Finder", "/System/Library/CoreServices/Finder.app"}}));
  EXPECT_EQ(mac.entree_connexion(), std::nullopt);
  // EXPECT_STREQ compares the characters; EXPECT_EQ on these C strings would compare pointers.
  EXPECT_STREQ(mac.message_clavier_bloque(),
               "macOS is blocking shortcuts: allow Quillmarsh in System Settings, under Accessibility.");
  EXPECT_STREQ(mac.message_touche_absente(), "This key does not exist on a Mac.");
  EXPECT_STREQ(mac.message_volume(), "The volume of this audio output cannot be set from the Mac.");
}

TEST(DossiersMac, DataAndApps) {
  EXPECT_EQ(dossier_mac("/Users/ana"), "/Users/ana/Library/Application Support/Quillmarsh");
  // Without a home folder the path is relative, so it depends on the current directory.
  EXPECT_EQ(dossier_mac(nullptr), "Library/Application Support/Quillmarsh");

  using Chemins = std::vector<std::filesystem::path>;
  EXPECT_EQ(dossiers_applications_mac("/Users/ana"),
            (Chemins{"/Applications", "/Applications/Utilities", "/System/Applications",
                     "/System/Applications/Utilities", "/Users/ana/Applications"}));
  // Without HOME the fifth folder is /Applications again.
  EXPECT_EQ(dossiers_applications_mac(nullptr).back(), "/Applications");
  EXPECT_EQ(dossiers_applications_mac("").back(), "/Applications");
}

// The extension runs from the last dot and must be exactly ".app", case included, with at least
// one character before it. So "Foo.bar.app" keeps its inner dot, "Safari.app.zip" is judged on
// ".zip", and "..app" leaves ".".
TEST(NomBundleMac, Table) {
  struct Cas {
    std::string nom;
    std::optional<std::string> attendu;
  };
  const Cas cas[] = {
      {"Safari.app", "Safari"},
      {"Foo.bar.app", "Foo.bar"},
      {"Notes Rapides.app", "Notes Rapides"},
      {"a.app", "a"},
      {".app", std::nullopt},  // the dot is the name's first character
      {"Safari.App", std::nullopt},
      {"Safari.APP", std::nullopt},
      {"Safari.app.zip", std::nullopt},
      {"Safari.appx", std::nullopt},
      {"Safari", std::nullopt},
      {"Safari.", std::nullopt},
      {"Utilities", std::nullopt},
      {"..app", "."},
  };
  for (const Cas& c : cas) EXPECT_EQ(nom_bundle_mac(c.nom), c.attendu) << c.nom;
}

TEST(NomBundleMac, TheBundleIsNotLookedInto) {
  // Known by its name: a path that does not exist, or is not a folder, is still an app.
  SystemeFactice systeme;
  ExecuteurFactice executeur;
  PlateformeMac mac(systeme, executeur);
  EXPECT_EQ(mac.nom_application("/nulle/part/Lien.app", "Lien.app"), std::optional<std::string>("Lien"));
  EXPECT_EQ(mac.nom_application("/Applications/Utilities", "Utilities"), std::nullopt);
}

TEST(NomBundleMac, ScanOfAFolderAndItsSubfolders) {
  namespace fs = std::filesystem;
  DossierTemporaire d;
  const fs::path a = d / "Applications";
  // The tree holds what must be found and what must not. Aide.app lies inside a bundle, which is
  // not entered; Cache.app lies two folders down, deeper than the scan goes; ".app" and
  // "Majuscule.APP" fail the name rule.
  for (const char* dossier : {"Safari.app/Contents/Aide.app", "Foo.bar.app", "Utilities/Terminal.app",
                              "Utilities/Profond/Cache.app", ".app", "Majuscule.APP"})
    fs::create_directories(a / dossier);
  ecrire_fichier(a / "notes.txt", "");
  ecrire_fichier(a / "Fichier.app", "");  // not looked into, so a plain file counts too
  // The target does not exist, yet the link is listed, since the name alone decides.
  fs::create_symlink("/nulle/part", a / "Lien.app");
  fs::create_directories(d / "Ailleurs/Autre.app");
  // A link to a folder is entered like a folder. The app found there keeps the path through the
  // link, LienDossier/Autre.app, and not the path of its target.
  fs::create_symlink(d / "Ailleurs", a / "LienDossier");

  SystemeFactice systeme;
  ExecuteurFactice executeur;
  PlateformeMac mac(systeme, executeur);
  std::vector<Appli> liste;
  chercher_applications(mac, a, liste, true);
  // Directory iteration has no guaranteed order, so the list is sorted by path before the
  // comparison. "Lien.app" comes before "LienDossier" because a dot sorts before a capital letter.
  std::sort(liste.begin(), liste.end(), [](const Appli& x, const Appli& y) { return x.chemin < y.chemin; });
  const std::string base = a.string() + "/";
  EXPECT_EQ(liste, (std::vector<Appli>{{"Fichier", base + "Fichier.app"},
                                       {"Foo.bar", base + "Foo.bar.app"},
                                       {"Lien", base + "Lien.app"},
                                       {"Autre", base + "LienDossier/Autre.app"},
                                       {"Safari", base + "Safari.app"},
                                       {"Terminal", base + "Utilities/Terminal.app"}}));
}

// Sizes come in as pixels and go out as points. Above 22 high, both sides are scaled by 22 /
// height: 66x44 gives 66 * 22 / 44 = 33 by 22. Only the height is limited, so a wide image may
// stay wider than 22. A zero side gives 0 by 0, which also keeps a zero height out of the
// division.
TEST(IconeMac, AtMostTwentyTwoPointsHigh) {
  struct Cas {
    uint32_t largeur, hauteur;
    double l, h;
  };
  const Cas cas[] = {
      {44, 44, 22, 22},  // the built-in icon: two pixels a point on a Retina display
      {88, 44, 44, 22},
      {66, 44, 33, 22},
      {512, 512, 22, 22},
      {22, 22, 22, 22},
      {16, 16, 16, 16},  // smaller images are not blown up
      {30, 10, 30, 10},
      {0, 44, 0, 0},
      {44, 0, 0, 0},
  };
  for (const Cas& c : cas) {
    const TaillePoints t = taille_icone_mac(c.largeur, c.hauteur);
    EXPECT_DOUBLE_EQ(t.largeur, c.l) << c.largeur << "x" << c.hauteur;
    EXPECT_DOUBLE_EQ(t.hauteur, c.h) << c.largeur << "x" << c.hauteur;
  }
}

TEST(IconeMac, ValidPixels) {
  // Four bytes a pixel: 2 * 3 * 4 = 24. One byte fewer makes the icon invalid.
  IconeRvba icone{2, 3, std::vector<uint8_t>(24)};
  EXPECT_TRUE(icone_valide_mac(icone));
  icone.pixels.pop_back();
  EXPECT_FALSE(icone_valide_mac(icone));
  // An empty buffer does match 0 * 0 * 4, so matching lengths are not enough: zero dimensions are
  // refused in their own right.
  EXPECT_FALSE(icone_valide_mac(IconeRvba{0, 0, {}}));
  EXPECT_FALSE(icone_valide_mac(IconeRvba{2, 0, std::vector<uint8_t>(8)}));
}

// Scripted answers of the two sync calls: each entry is an errno, 0 for success.
std::vector<int> g_complete, g_simple;
// Names of the sync calls in the order they were made. It is global, like the scripts, because the
// fakes receive only an int and have no other way to reach the test's data.
std::vector<std::string> g_synchros;

// Behaves like a system call: 0 on success, otherwise -1 with errno set. Each call uses up the
// first entry of its script, and an exhausted script means success. A success leaves errno as it
// was.
int repondre(std::vector<int>& script, const char* nom) {
  g_synchros.push_back(nom);
  const int e = script.empty() ? 0 : script.front();
  if (!script.empty()) script.erase(script.begin());
  if (e == 0) return 0;
  errno = e;
  return -1;
}
// The int is ignored, so the 3 passed by the test need not be an open file.
int complete_factice(int) { return repondre(g_complete, "complete"); }
int simple_factice(int) { return repondre(g_simple, "simple"); }

// An interrupted call is repeated, whichever of the two it is: {EINTR, EINTR, 0} makes three full
// syncs. ENOTSUP and EINVAL lead to the plain sync. Any other error in the table ends the attempt
// at once, with its errno left for the caller.
TEST(SynchroniserMac, FullSyncThenPlainWhenTheFileSystemRefusesIt) {
  struct Cas {
    std::vector<int> complete, simple;
    bool reussi;
    Arguments appels;
    int erreur;  // errno on failure
  };
  const Cas cas[] = {
      {{0}, {}, true, {"complete"}, 0},
      {{EINTR, EINTR, 0}, {}, true, {"complete", "complete", "complete"}, 0},
      {{ENOTSUP}, {0}, true, {"complete", "simple"}, 0},
      {{EINVAL}, {EINTR, 0}, true, {"complete", "simple", "simple"}, 0},
      {{ENOTSUP}, {EIO}, false, {"complete", "simple"}, EIO},
      // A real write error of the full sync is not hidden behind a plain one.
      {{EIO}, {}, false, {"complete"}, EIO},
      {{ENOSPC}, {}, false, {"complete"}, ENOSPC},
  };
  for (const Cas& c : cas) {
    // The scripts are copied because repondre erases entries as it goes, while the table is const.
    g_complete = c.complete;
    g_simple = c.simple;
    g_synchros.clear();
    // Two cases in a row expect EIO; without this reset, the value left by the first could make
    // the second pass.
    errno = 0;
    EXPECT_EQ(synchroniser_par(3, complete_factice, simple_factice), c.reussi);
    EXPECT_EQ(g_synchros, c.appels);
    // errno is checked on failure only: after a success it may still hold the EINTR of a repeated
    // call.
    if (!c.reussi) {
      EXPECT_EQ(errno, c.erreur);
    }
  }
}

}  // namespace
