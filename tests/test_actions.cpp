/*
 * Checks the actions a key can trigger: shortcuts, sound commands, opening applications, timers,
 * and the search for applications in a folder. Each test sets the switches of a fake platform,
 * runs the action, then compares the returned Resultat and the calls the fake recorded. Those
 * records pile up within a test, so loops clear them between cases. Error texts are compared
 * whole, which makes the results depend on the language in force.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "actions/actions.h"
#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "platform/macos/evenements_mac.h"

namespace {

// This text and the next are the English ones, so they match only while the language is the one
// SetUp chooses.
const char* BLOQUE = "Shortcuts need a desktop session on this computer.";
const char* ABSENTE = "This key does not exist on this keyboard.";

Modificateurs mods(bool ctrl, bool alt, bool maj, bool meta) { return {ctrl, alt, maj, meta}; }

// The language is set without going through an object, so it would outlive a test that switches to
// French; it is therefore reset on both sides. The fake platform is new for each test, as
// GoogleTest builds a fresh fixture every time.
class Actions : public ::testing::Test {
 protected:
  void SetUp() override { definir_langue(false); }
  void TearDown() override { definir_langue(false); }
  PlateformeFactice pf;
};

}  // namespace

// Both events of a pair must carry the same codes and modifiers. The Mac flags are not recorded by
// the fake: they are computed here with drawings from the recorded code and modifiers.
TEST_F(Actions, ShortcutPostsDownThenUpWithItsModifiers) {
  struct Cas {
    const char* nom;
    Modificateurs m;
    uint16_t mac;
    uint16_t evdev;
    uint64_t drapeaux;  // as a Mac posts them
  };
  // The flags add up: F19 alone gives 0x800000 and F5 with ctrl 0x840000, so ctrl adds 0x40000. In
  // the same way maj adds 0x20000, alt 0x80000 and meta 0x100000, which makes 0x1E0000 for KeyA
  // with all four. The arrow and function keys have bits of their own even without modifiers,
  // while Home, End, the page keys and Delete have none.
  const Cas cas[] = {
      {"KeyC", mods(false, false, false, true), 8, 46, 0x100000},
      {"ArrowUp", {}, 126, 103, 0xA00000},
      {"ArrowUp", mods(false, false, true, false), 126, 103, 0xA20000},
      {"F5", mods(true, false, false, false), 96, 63, 0x840000},
      {"F19", {}, 80, 189, 0x800000},
      {"Escape", {}, 53, 1, 0},
      {"Home", {}, 115, 102, 0},
      {"End", {}, 119, 107, 0},
      {"PageUp", {}, 116, 104, 0},
      {"PageDown", {}, 121, 109, 0},
      {"Delete", {}, 117, 111, 0},
      {"KeyF", {}, 3, 33, 0},
      {"KeyA", mods(true, true, true, true), 0, 30, 0x1E0000},
      {"KeyB", mods(false, true, false, false), 11, 48, 0x80000},
  };
  for (const Cas& c : cas) {
    pf.effacer();
    Resultat r = envoyer_raccourci(pf, c.nom, c.m);
    EXPECT_TRUE(r.ok()) << c.nom;
    auto t = pf.touches();
    // An ASSERT rather than an EXPECT, because the lines below index both events.
    ASSERT_EQ(t.size(), 2u) << c.nom;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(t[i].touche, c.nom);
      EXPECT_EQ(t[i].code_mac, c.mac) << c.nom;
      EXPECT_EQ(t[i].code_evdev, c.evdev) << c.nom;
      const ModificateursTouche& m = t[i].modificateurs;
      // The recorded modifiers have another type, so they are rebuilt as Modificateurs to be
      // compared as a whole.
      EXPECT_EQ((Modificateurs{m.ctrl, m.alt, m.maj, m.meta}), c.m) << c.nom;
      EXPECT_EQ(drapeaux_mac(t[i].code_mac, m), c.drapeaux) << c.nom;
    }
    EXPECT_TRUE(t[0].enfoncee);
    EXPECT_FALSE(t[1].enfoncee);
  }
}

// The three names would end differently with access granted: a valid key, an unknown one and one
// without a Mac code. Getting the same message for all shows that the permission is tested before
// the name.
TEST_F(Actions, PermissionIsCheckedFirst) {
  pf.acces_ = false;
  for (const char* nom : {"KeyC", "keyc", "Insert"}) {
    Resultat r = envoyer_raccourci(pf, nom, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), BLOQUE);
  }
  EXPECT_TRUE(pf.touches().empty());
}

// Names are matched with their case, so "keya" is not "KeyA". F19 is accepted above while F20 is
// not, and a modifier cannot be sent as the key itself.
TEST_F(Actions, UnknownNamesAreRefusedWithoutPosting) {
  for (const char* nom : {"keya", "", "F20", "Fn", "ControlLeft"}) {
    Resultat r = envoyer_raccourci(pf, nom, {});
    ASSERT_FALSE(r.ok()) << nom;
    EXPECT_EQ(r.erreur(), ABSENTE);
  }
  EXPECT_TRUE(pf.touches().empty());
}

// A missing Mac code is no error in the action itself: the key still goes to the platform, whose
// answer decides.
TEST_F(Actions, InsertIsHandedToThePlatformWithoutAMacCode) {
  EXPECT_TRUE(envoyer_raccourci(pf, "Insert", {}).ok());
  auto t = pf.touches();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FALSE(t[0].code_mac.has_value());
  EXPECT_EQ(t[0].code_evdev, 110);
  // A keyboard without the key (a Mac) says so.
  pf.effacer();
  pf.reponse_poste_ = Poste::inexistante;
  Resultat r = envoyer_raccourci(pf, "Insert", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), ABSENTE);
  // The fake records an attempt even when it turns it down, so one entry means that the key-down
  // was tried and no key-up followed.
  EXPECT_EQ(pf.touches().size(), 1u);
}

// Poste::refuse becomes the message about the session, whereas Poste::inexistante, in the test
// above, becomes the one about the keyboard.
TEST_F(Actions, RefusedEventStopsWithTheBlockedMessage) {
  pf.reponse_poste_ = Poste::refuse;
  Resultat r = envoyer_raccourci(pf, "KeyV", mods(true, false, false, false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), BLOQUE);
  EXPECT_EQ(pf.touches().size(), 1u);  // nothing after the refused key-down
}

TEST_F(Actions, MessagesAreTranslatedWhenProduced) {
  definir_langue(true);
  pf.acces_ = false;
  EXPECT_EQ(envoyer_raccourci(pf, "KeyC", {}).erreur(),
            "Les raccourcis demandent une session de bureau sur cet ordinateur.");
  // Access has to be given back here, or the unknown name would get the permission message again.
  pf.acces_ = true;
  EXPECT_EQ(envoyer_raccourci(pf, "Nope", {}).erreur(), "Cette touche n'existe pas sur ce clavier.");
  pf.volume_ok_ = false;
  EXPECT_EQ(commande_son(pf, CommandeSon::plus).erreur(),
            "Le volume de cette sortie audio ne se règle pas depuis cet ordinateur.");
  pf.application_ok_ = false;
  EXPECT_EQ(ouvrir_application(pf, "/nowhere").erreur(), "Cette application ne s'ouvre pas.");
}

// The volume moves in steps of 6, and mute is a call of its own. All three succeed with access
// off, unlike the media keys further down.
TEST_F(Actions, VolumeAndMuteNeedNoPermission) {
  pf.acces_ = false;
  EXPECT_TRUE(commande_son(pf, CommandeSon::plus).ok());
  EXPECT_TRUE(commande_son(pf, CommandeSon::moins).ok());
  EXPECT_TRUE(commande_son(pf, CommandeSon::muet).ok());
  EXPECT_EQ(pf.appels(), (std::vector<std::string>{"volume +6", "volume -6", "muet"}));
}

TEST_F(Actions, VolumeFailureMessage) {
  pf.volume_ok_ = false;
  for (CommandeSon c : {CommandeSon::plus, CommandeSon::moins, CommandeSon::muet}) {
    Resultat r = commande_son(pf, c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "The volume of this audio output cannot be set from this computer.");
  }
}

// The loop compares the abstract key of each event; the last lines check the encoded numbers the
// fake writes for one of them.
TEST_F(Actions, MediaKeysPostDownThenUp) {
  struct Cas {
    CommandeSon c;
    ToucheMedia touche;
  };
  for (const Cas& c : {Cas{CommandeSon::lecture, ToucheMedia::lecture}, Cas{CommandeSon::suivant, ToucheMedia::suivant},
                       Cas{CommandeSon::precedent, ToucheMedia::precedent}}) {
    pf.effacer();
    EXPECT_TRUE(commande_son(pf, c.c).ok());
    auto m = pf.medias();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(m[0].enfoncee);
    EXPECT_FALSE(m[1].enfoncee);
    for (const auto& e : m) EXPECT_EQ(e.touche, c.touche);
  }
  pf.effacer();
  commande_son(pf, CommandeSon::suivant);
  // Press and release differ in one place only: 0xa00 becomes 0xb00, in the first number as in the
  // second. The leading 0x11 stays the same for both events of the key.
  EXPECT_EQ(pf.appels(), (std::vector<std::string>{"media 0x110a00 0xa00", "media 0x110b00 0xb00"}));
}

TEST_F(Actions, MediaKeysNeedThePermission) {
  pf.acces_ = false;
  Resultat r = commande_son(pf, CommandeSon::lecture);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), BLOQUE);
  EXPECT_TRUE(pf.medias().empty());

  pf.acces_ = true;
  pf.reponse_poste_ = Poste::refuse;
  r = commande_son(pf, CommandeSon::precedent);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), BLOQUE);
  // As with shortcuts, the refused key-down is recorded and the key-up is not attempted.
  EXPECT_EQ(pf.medias().size(), 1u);
}

// The path that fails is recorded too: the action does not judge it beforehand but hands it over
// and translates the platform's answer.
TEST_F(Actions, OpeningAnApp) {
  EXPECT_TRUE(ouvrir_application(pf, "/Applications/Notes.app").ok());
  pf.application_ok_ = false;
  Resultat r = ouvrir_application(pf, "/Applications/Gone.app");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), "This app does not open.");
  EXPECT_EQ(pf.appels(),
            (std::vector<std::string>{"application /Applications/Notes.app", "application /Applications/Gone.app"}));
}

// An entry whose name ends in ".app" is listed and not entered, so Inside.app stays out. Other
// folders are entered one level deep: Terminal.app is found, Far.app is not. The suffix is
// case-sensitive and needs something before it, so "Loud.APP" and ".app" count as ordinary
// folders. A plain file with the suffix is listed, and links are followed.
TEST_F(Actions, AppsOfAFolderAndOneLevelBelow) {
  DossierTemporaire d;
  namespace fs = std::filesystem;
  fs::create_directories(d / "Notes.app/Contents/Inside.app");
  fs::create_directories(d / "Utilities/Terminal.app");
  fs::create_directories(d / "Utilities/Deeper/Far.app");
  fs::create_directories(d / "Foo.bar.app");
  fs::create_directories(d / ".app/Hidden.app");
  fs::create_directories(d / "Loud.APP/In.app");
  fs::create_directories(d / "elsewhere/Linked.app");
  fs::create_directory_symlink(d / "elsewhere", d / "lien");
  fs::create_directory_symlink(d / "elsewhere/Linked.app", d / "Symlink.app");
  ecrire_fichier(d / "Plain.app", "a file named like a bundle");
  ecrire_fichier(d / "readme.txt", "");
  // The byte 0xff never occurs in valid UTF-8. The expected list has no entry for this name, so
  // the search must skip it.
  ecrire_fichier(d / std::string("Bad\xff.app"), "");

  std::vector<Appli> liste;
  chercher_applications(pf, d.chemin(), liste, true);

  std::vector<Appli> attendu;
  const std::string base = d.chemin().string();
  // The order of a directory iteration is unspecified, so the expected list is built by walking
  // the same folder. The comparison therefore also requires that the search keeps that order and
  // does not sort.
  for (const auto& e : fs::directory_iterator(d.chemin())) {
    const std::string nom = e.path().filename().string();
    if (nom == "Notes.app" || nom == "Foo.bar.app" || nom == "Symlink.app" || nom == "Plain.app") {
      // Only the last four characters go, so "Foo.bar.app" is shown as "Foo.bar".
      attendu.push_back({nom.substr(0, nom.size() - 4), base + "/" + nom});
    } else if (nom == "Utilities") {
      attendu.push_back({"Terminal", base + "/Utilities/Terminal.app"});
    } else if (nom == ".app") {
      attendu.push_back({"Hidden", base + "/.app/Hidden.app"});
    } else if (nom == "Loud.APP") {
      attendu.push_back({"In", base + "/Loud.APP/In.app"});
    } else if (nom == "lien" || nom == "elsewhere") {
      // The same application is expected twice, once through the real folder and once through the
      // link, each with the path it was reached by.
      attendu.push_back({"Linked", base + "/" + nom + "/Linked.app"});
    }
  }
  EXPECT_EQ(liste, attendu);
}

// Results are appended, so the entry already in the list stays first. With the last argument
// false, Sub is not entered, and a missing folder adds nothing.
TEST_F(Actions, AppsWithoutSubfoldersAndMissingFolders) {
  DossierTemporaire d;
  std::filesystem::create_directories(d / "Sub/Inner.app");
  std::filesystem::create_directories(d / "Top.app");
  std::vector<Appli> liste{{"Kept", "/kept"}};
  chercher_applications(pf, d.chemin(), liste, false);
  EXPECT_EQ(liste, (std::vector<Appli>{{"Kept", "/kept"}, {"Top", d.chemin().string() + "/Top.app"}}));
  chercher_applications(pf, d / "missing", liste, true);
  EXPECT_EQ(liste.size(), 2u);
}

// The order of the members matters: the shared state is built from the folder's path and the fake
// platform, so both must exist before it and outlive it.
class Appuyer : public Actions {
 protected:
  DossierTemporaire d;
  Partage p{d.chemin(), "cle", 0, pf};
  Touche touche(Action a) { return Touche{"t1", 0, "Key", "ambre", std::move(a)}; }
};

// The key is the same apart from its action, so the kind of action alone selects the path. The
// recorded list shows both the choice and the order of the calls.
TEST_F(Appuyer, DispatchesByKind) {
  const Maison maison{"", ""};
  Raccourci r{"KeyC", mods(false, false, false, true), "C"};
  EXPECT_TRUE(appuyer(p, touche(r), false, maison).ok());
  // A long press on a shortcut sends it once, like a short one.
  EXPECT_TRUE(appuyer(p, touche(r), true, maison).ok());
  EXPECT_TRUE(appuyer(p, touche(Application{"/Applications/Notes.app", "Notes"}), true, maison).ok());
  EXPECT_TRUE(appuyer(p, touche(Son{CommandeSon::moins}), false, maison).ok());
  EXPECT_EQ(pf.appels(), (std::vector<std::string>{"touche 8 0x100000 bas", "touche 8 0x100000 haut",
                                                    "touche 8 0x100000 bas", "touche 8 0x100000 haut",
                                                    "application /Applications/Notes.app", "volume -6"}));
  pf.application_ok_ = false;
  Resultat echec = appuyer(p, touche(Application{"/gone.app", "Gone"}), false, maison);
  ASSERT_FALSE(echec.ok());
  EXPECT_EQ(echec.erreur(), "This app does not open.");
}

// A short press starts the timer stored under the key's id "t1", and a long press removes it. Each
// raises the version by one, hence v + 2, and neither reaches the platform.
TEST_F(Appuyer, TimerKeysUseTheKeyIdAndTheLongFlag) {
  const uint64_t v = Lecture(p).etat().version;
  EXPECT_TRUE(appuyer(p, touche(Minuteur{90}), false, {}).ok());
  ASSERT_EQ(Lecture(p).etat().minuteurs.count("t1"), 1u);
  EXPECT_EQ(Lecture(p).etat().minuteurs.at("t1").phase, EtatMinuteur::Phase::marche);
  EXPECT_TRUE(appuyer(p, touche(Minuteur{90}), true, {}).ok());
  EXPECT_EQ(Lecture(p).etat().minuteurs.count("t1"), 0u);
  EXPECT_EQ(Lecture(p).etat().version, v + 2);
  EXPECT_TRUE(pf.appels().empty());
}
