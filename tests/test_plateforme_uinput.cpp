// The uinput keyboard against a plain file standing in for /dev/uinput: the ioctls are
// recorded by a fake, the events land in the file. The real device is tried in tests/vm.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/x11.h"
#include "platform/linux/clavier_uinput.h"
#include "platform/linux/clavier_x11.h"
#include "platform/linux/plateforme_linux.h"
#include "platform/linux/sequence_touches.h"

namespace {

// Checks how the virtual keyboard is created, what it writes, how it recovers after a failure, and
// when the Linux platform picks it over XTEST. Each keyboard test builds its settings from the
// fixture, drives a ClavierUinput or a PlateformeLinux, then compares two traces: the requests
// held by IoctlFactice and the key events read back from the file. The fixture owns the fake and
// the folder, so both outlive the keyboards made inside a test. Both traces accumulate, so tests
// that loop over several keyboards empty what they measure at the start of each turn. The sequence
// and selection tests at the end of the chain need no device.
constexpr const char* MESSAGE_UINPUT =
    "Shortcuts need access to /dev/uinput: install the Quillmarsh package, or add the udev rule from its "
    "README, then log in again.";
// Expected both when XTEST is the active keyboard and when neither keyboard can be had, since the
// selection falls back to x11 in that case.
constexpr const char* MESSAGE_X11 =
    "Shortcuts need a desktop session on this computer.";

// One recorded request. The name and bus are filled for UI_DEV_SETUP alone; other requests leave
// them empty and 0.
struct Appel {
  unsigned long requete;
  unsigned long argument;
  std::string nom;  // the device name given by UI_DEV_SETUP
  uint16_t bus = 0;
};

// Records the ioctls; `refus` makes one request fail with an errno.
struct IoctlFactice {
  std::vector<Appel> appels;
  std::map<unsigned long, int> refus;

  // The returned function captures this object by address: the fake must stay in place while a
  // keyboard uses it, and a change to `refus` takes effect at once on keyboards that already
  // exist.
  IoctlUinput fonction() {
    return [this](int, unsigned long requete, unsigned long argument) {
      Appel a{requete, argument, {}, 0};
      if (requete == UI_DEV_SETUP) {
        // For this request the argument is a pointer to the caller's structure. The name and bus
        // are copied out now, because the structure need not exist any more when the test looks at
        // the record.
        const auto* s = reinterpret_cast<const uinput_setup*>(argument);
        a.nom = s->name;
        a.bus = s->id.bustype;
      }
      // Recorded before the refusal is looked up, so compter() includes failed attempts.
      // CreationRefused relies on this to count the retries.
      appels.push_back(a);
      if (auto it = refus.find(requete); it != refus.end()) {
        // Same contract as the real ioctl: -1 with the reason in errno. The refusal stays in force
        // until the test changes the map.
        errno = it->second;
        return -1;
      }
      return 0;
    };
  }
  int compter(unsigned long requete) const {
    int n = 0;
    for (const auto& a : appels) n += a.requete == requete;
    return n;
  }
  bool bit_de_touche(unsigned long code) const {
    for (const auto& a : appels) {
      if (a.requete == UI_SET_KEYBIT && a.argument == code) return true;
    }
    return false;
  }
};

// The four modifier flags follow the order Ctrl, Alt, Shift, Super, and the last flag tells a
// press from a release. For example ("KeyC", true, false, true, true, true) is the press of
// Ctrl+Shift+Super+C.
EvenementTouche evenement(const char* touche, bool ctrl, bool alt, bool maj, bool meta, bool enfoncee) {
  EvenementTouche e;
  e.touche = touche;
  e.modificateurs = {ctrl, alt, maj, meta};
  e.enfoncee = enfoncee;
  return e;
}

// The keys handed to the keyboards built directly by these tests. OneKeyboardMadeAtFirstUse counts
// on there being four of them, and UndeclaredCode on KEY_A and KEY_VOLUMEUP being left out.
const std::vector<uint16_t> CODES = {KEY_C, KEY_UP, KEY_F5, KEY_INSERT};

class UinputTest : public ::testing::Test {
 protected:
  // The file has to exist beforehand: the keyboard does not create a missing path, as
  // DeviceMissingThenPresent shows.
  void SetUp() override { ecrire_fichier(appareil, ""); }
  ReglagesUinput reglages(std::filesystem::path chemin) {
    ReglagesUinput r;
    r.chemin = chemin;
    r.ioctl = ioctl.fonction();
    // No wait after creation, as nothing has to discover a device that is only a file.
    r.attente_creation = std::chrono::milliseconds(0);
    return r;
  }
  ReglagesUinput reglages() { return reglages(appareil); }

  DossierTemporaire dossier;
  // Initialised from `dossier`, so it must stay declared after it.
  std::filesystem::path appareil = dossier / "uinput";
  IoctlFactice ioctl;
};

TEST_F(UinputTest, OneKeyboardMadeAtFirstUse) {
  {
    ClavierUinput clavier(CODES, reglages());
    // Building the object touches nothing; the first disponible() makes the device.
    EXPECT_TRUE(ioctl.appels.empty());
    ASSERT_TRUE(clavier.disponible());
    // Guards the indexing below, which would read past the end of a shorter record.
    ASSERT_GE(ioctl.appels.size(), 4u);
    EXPECT_EQ(ioctl.appels[0].requete, UI_SET_EVBIT);
    EXPECT_EQ(ioctl.appels[0].argument, unsigned(EV_KEY));
    EXPECT_EQ(ioctl.appels[1].requete, UI_SET_EVBIT);
    EXPECT_EQ(ioctl.appels[1].argument, unsigned(EV_SYN));
    // Creation comes last, because the event types, keys and description have to be declared
    // before the device exists.
    EXPECT_EQ(ioctl.appels.back().requete, UI_DEV_CREATE);
    // The table's keys, the four modifiers and the three media keys, once each.
    for (unsigned long code : {KEY_C, KEY_UP, KEY_F5, KEY_INSERT, KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT,
                               KEY_LEFTMETA, KEY_PLAYPAUSE, KEY_NEXTSONG, KEY_PREVIOUSSONG}) {
      EXPECT_TRUE(ioctl.bit_de_touche(code)) << code;
    }
    // 4 keys from CODES + 4 modifiers + 3 media keys = 11. The loop above proves that each one is
    // present, and the total proves that none is declared twice and no other is added.
    EXPECT_EQ(ioctl.compter(UI_SET_KEYBIT), 11);
    ASSERT_EQ(ioctl.compter(UI_DEV_SETUP), 1);
    for (const auto& a : ioctl.appels) {
      if (a.requete != UI_DEV_SETUP) continue;
      EXPECT_EQ(a.nom, "Quillmarsh virtual keyboard");
      EXPECT_EQ(a.bus, BUS_VIRTUAL);
    }
    // With UI_DEV_SETUP accepted, the description travels through the ioctl and nothing is
    // written. The legacy path below does write it.
    EXPECT_TRUE(lire_fichier(appareil).empty());

    // One device for the whole run, however often it is asked for.
    EXPECT_TRUE(clavier.disponible());
    EXPECT_EQ(clavier.media(KEY_PLAYPAUSE, true), Poste::fait);
    EXPECT_EQ(ioctl.compter(UI_DEV_CREATE), 1);
    EXPECT_EQ(ioctl.compter(UI_DEV_DESTROY), 0);
  }
  // The keyboard went out of scope just above, and its destructor removed the device.
  EXPECT_EQ(ioctl.compter(UI_DEV_DESTROY), 1);
}

// Modifiers down in the order Ctrl, Alt, Shift, Super before the key, up in reverse after it.
TEST_F(UinputTest, EventSequence) {
  struct Cas {
    const char* nom;
    EvenementTouche bas;
    std::vector<Paire> attendu;
  };
  const Cas cas[] = {
      {"Ctrl+C", evenement("KeyC", true, false, false, false, true),
       {{KEY_LEFTCTRL, 1}, {KEY_C, 1}, {KEY_C, 0}, {KEY_LEFTCTRL, 0}}},
      {"Shift+Up", evenement("ArrowUp", false, false, true, false, true),
       {{KEY_LEFTSHIFT, 1}, {KEY_UP, 1}, {KEY_UP, 0}, {KEY_LEFTSHIFT, 0}}},
      {"F5 alone", evenement("F5", false, false, false, false, true), {{KEY_F5, 1}, {KEY_F5, 0}}},
      {"all four", evenement("ArrowUp", true, true, true, true, true),
       {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_LEFTSHIFT, 1}, {KEY_LEFTMETA, 1}, {KEY_UP, 1},
        {KEY_UP, 0}, {KEY_LEFTMETA, 0}, {KEY_LEFTSHIFT, 0}, {KEY_LEFTALT, 0}, {KEY_LEFTCTRL, 0}}},
      // Insert has no Mac code but is a key of this keyboard.
      {"Alt+Insert", evenement("Insert", false, true, false, false, true),
       {{KEY_LEFTALT, 1}, {KEY_INSERT, 1}, {KEY_INSERT, 0}, {KEY_LEFTALT, 0}}},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // Emptied for each case, so that the events read back belong to this combination alone.
    ecrire_fichier(appareil, "");
    ClavierUinput clavier(CODES, reglages());
    EvenementTouche e = c.bas;
    EXPECT_EQ(clavier.touche(e), Poste::fait);
    // The same event, flipped to a release, must undo the press. For Ctrl+C the press writes Ctrl
    // down, C down, and this one writes C up, Ctrl up.
    e.enfoncee = false;
    EXPECT_EQ(clavier.touche(e), Poste::fait);
    EXPECT_EQ(touches_ecrites(appareil), c.attendu);
  }
}

TEST_F(UinputTest, MediaKeys) {
  ClavierUinput clavier(CODES, reglages());
  for (ToucheMedia t : {ToucheMedia::lecture, ToucheMedia::suivant, ToucheMedia::precedent}) {
    // CODES holds no media key, so these presses pass only because the keyboard declares the three
    // media keys by itself.
    EXPECT_EQ(clavier.media(code_evdev_media(t), true), Poste::fait);
    EXPECT_EQ(clavier.media(code_evdev_media(t), false), Poste::fait);
  }
  const std::vector<Paire> attendu = {{KEY_PLAYPAUSE, 1}, {KEY_PLAYPAUSE, 0},     {KEY_NEXTSONG, 1},
                                      {KEY_NEXTSONG, 0},  {KEY_PREVIOUSSONG, 1}, {KEY_PREVIOUSSONG, 0}};
  EXPECT_EQ(touches_ecrites(appareil), attendu);
}

// A code the device did not declare would be dropped by the kernel without a word.
TEST_F(UinputTest, UndeclaredCode) {
  ClavierUinput clavier(CODES, reglages());
  // `inexistante` means the key is not on this keyboard, as opposed to `refuse`, which means the
  // device cannot be used. The check precedes the whole sequence: otherwise Ctrl would go down
  // here with no release to follow.
  EXPECT_EQ(clavier.touche(evenement("KeyA", true, false, false, false, true)), Poste::inexistante);
  EXPECT_EQ(clavier.touche(evenement("", false, false, false, false, true)), Poste::inexistante);
  EXPECT_EQ(clavier.media(KEY_VOLUMEUP, true), Poste::inexistante);
  EXPECT_TRUE(lire_fichier(appareil).empty()) << "not even the modifier went out";
}

// Kernels before 4.5 answer UI_DEV_SETUP with an error and read the description as a write.
TEST_F(UinputTest, LegacyDeviceDescription) {
  for (int erreur : {EINVAL, ENOTTY}) {
    // The description is expected at offset 0, so what the previous turn wrote must go first.
    ecrire_fichier(appareil, "");
    ioctl.refus = {{UI_DEV_SETUP, erreur}};
    ClavierUinput clavier(CODES, reglages());
    ASSERT_TRUE(clavier.disponible());
    EXPECT_EQ(clavier.media(KEY_PLAYPAUSE, true), Poste::fait);
    const std::string octets = lire_fichier(appareil);
    ASSERT_GE(octets.size(), sizeof(uinput_user_dev));
    uinput_user_dev d;
    // Copied out rather than cast, since the bytes of a string are not guaranteed to be aligned
    // for the structure.
    std::memcpy(&d, octets.data(), sizeof d);
    EXPECT_STREQ(d.name, "Quillmarsh virtual keyboard");
    EXPECT_EQ(d.id.bustype, BUS_VIRTUAL);
    // Reading starts after the description; taken from offset 0, its bytes would be read as
    // events.
    EXPECT_EQ(touches_ecrites(appareil, sizeof d), (std::vector<Paire>{{KEY_PLAYPAUSE, 1}}));
  }
}

// A device refused at any step gives no keyboard, and each later use tries again.
TEST_F(UinputTest, CreationRefused) {
  // The casts give the list a single element type, as the request macros do not all expand to the
  // same integer type.
  for (unsigned long requete : {(unsigned long)UI_SET_EVBIT, (unsigned long)UI_SET_KEYBIT,
                                (unsigned long)UI_DEV_SETUP, (unsigned long)UI_DEV_CREATE}) {
    // The count below is per refused step, so requests from the previous turn must not remain.
    ioctl.appels.clear();
    ioctl.refus = {{requete, EPERM}};
    ClavierUinput clavier(CODES, reglages());
    EXPECT_FALSE(clavier.disponible()) << requete;
    EXPECT_EQ(clavier.touche(evenement("KeyC", true, false, false, false, true)), Poste::refuse);
    EXPECT_EQ(clavier.media(KEY_PLAYPAUSE, true), Poste::refuse);
    // Three uses, three attempts. A full attempt sends UI_SET_EVBIT twice (EV_KEY, then EV_SYN),
    // giving 6. When that request is itself refused, each attempt stops at the first one, giving
    // 3.
    EXPECT_EQ(ioctl.compter(UI_SET_EVBIT), 3 * (requete == UI_SET_EVBIT ? 1 : 2));
    ioctl.refus.clear();
    EXPECT_TRUE(clavier.disponible());
    // The presses refused earlier were dropped, not kept back: the device that finally works
    // starts with no event from them.
    EXPECT_TRUE(lire_fichier(appareil).empty());
  }
}

// Not there or not writable: no keyboard, until the device appears (no restart needed).
TEST_F(UinputTest, DeviceMissingThenPresent) {
  const auto absent = dossier / "absent";
  ClavierUinput clavier(CODES, reglages(absent));
  EXPECT_FALSE(clavier.disponible());
  EXPECT_EQ(clavier.touche(evenement("KeyC", true, false, false, false, true)), Poste::refuse);
  EXPECT_EQ(clavier.media(KEY_PLAYPAUSE, true), Poste::refuse);
  // The open failed, so no request was ever sent.
  EXPECT_TRUE(ioctl.appels.empty());

  // A folder never opens for writing, not even for root.
  ClavierUinput dossier_seul(CODES, reglages(dossier.chemin()));
  EXPECT_FALSE(dossier_seul.disponible());

  ecrire_fichier(absent, "");
  // The same object as before, not a new one: a failed open is not remembered.
  EXPECT_TRUE(clavier.disponible());
  EXPECT_EQ(clavier.media(KEY_PLAYPAUSE, true), Poste::fait);
  EXPECT_EQ(touches_ecrites(absent), (std::vector<Paire>{{KEY_PLAYPAUSE, 1}}));
}

// A write that fails means the device went away: the press is refused and the next use
// makes a new keyboard.
TEST_F(UinputTest, WriteRefused) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ClavierUinput clavier(CODES, reglages("/dev/full"));
  // /dev/full opens for writing and fails at each write. The ioctls are faked, so creation
  // succeeds and the failure shows only at the first event.
  ASSERT_TRUE(clavier.disponible());
  EXPECT_EQ(clavier.media(KEY_PLAYPAUSE, true), Poste::refuse);
  // Still one creation: the failed press does not retry by itself. The next call does, which
  // brings the count to 2.
  EXPECT_EQ(ioctl.compter(UI_DEV_CREATE), 1);
  EXPECT_TRUE(clavier.disponible());
  EXPECT_EQ(ioctl.compter(UI_DEV_CREATE), 2);
}

TEST(SequenceTouches, ModifierOrder) {
  // Alt is not held, and it is left out of the sequence rather than given an empty step: three
  // modifiers and the key make 4. The key is the step without a modifier, last on a press and
  // first on a release.
  const auto bas = sequence_touche(evenement("KeyC", true, false, true, true, true));
  ASSERT_EQ(bas.size(), 4u);
  EXPECT_EQ(bas[0].modificateur, Modificateur::ctrl);
  EXPECT_EQ(bas[1].modificateur, Modificateur::maj);
  EXPECT_EQ(bas[2].modificateur, Modificateur::meta);
  EXPECT_FALSE(bas[3].modificateur);
  for (const auto& e : bas) EXPECT_TRUE(e.enfoncee);
  const auto haut = sequence_touche(evenement("KeyC", true, false, true, true, false));
  ASSERT_EQ(haut.size(), 4u);
  EXPECT_FALSE(haut[0].modificateur);
  EXPECT_EQ(haut[1].modificateur, Modificateur::meta);
  EXPECT_EQ(haut[2].modificateur, Modificateur::maj);
  EXPECT_EQ(haut[3].modificateur, Modificateur::ctrl);
  for (const auto& e : haut) EXPECT_FALSE(e.enfoncee);
}

// Reads like getenv: nullptr for an absent variable, an empty string for one set to nothing. The
// map is stored inside the lambda, so the returned pointers are valid only as long as that lambda
// lives.
LireVariable env(std::map<std::string, std::string> valeurs) {
  return [v = std::move(valeurs)](const char* nom) -> const char* {
    auto it = v.find(nom);
    return it == v.end() ? nullptr : it->second.c_str();
  };
}

TEST(ChoixClavier, FromTheEnvironment) {
  struct Cas {
    std::map<std::string, std::string> variables;
    bool x11, uinput;
    ClavierLinux attendu;
    bool x11_demande;
  };
  using enum ClavierLinux;
  // Either variable is enough to mean Wayland, even against a session type of x11, while an empty
  // WAYLAND_DISPLAY counts as unset. The last column says whether the X display may be probed at
  // all: on Wayland the answer could not change the choice.
  const Cas cas[] = {
      {{}, true, true, x11, true},
      {{{"XDG_SESSION_TYPE", "x11"}}, true, true, x11, true},
      // XWayland accepts XTEST, but only its own windows would get the keys.
      {{{"XDG_SESSION_TYPE", "wayland"}}, true, false, uinput, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true, false, uinput, false},
      {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true, true, uinput, false},
      {{{"WAYLAND_DISPLAY", ""}}, true, true, x11, true},
      {{{"XDG_SESSION_TYPE", "tty"}}, false, true, uinput, true},
      {{}, false, true, uinput, true},
      // Neither: the X11 message (no desktop session) explains it best.
      {{}, false, false, x11, true},
  };
  for (const Cas& c : cas) {
    bool demande = false;
    // The probes are passed as functions, which lets the first one note that it was called.
    const auto choix = choisir_clavier(
        env(c.variables), [&] { demande = true; return c.x11; }, [&] { return c.uinput; });
    std::string trace;
    for (const auto& [k, v] : c.variables) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace + (c.x11 ? "x11 " : "") + (c.uinput ? "uinput" : ""));
    EXPECT_EQ(choix, c.attendu);
    EXPECT_EQ(demande, c.x11_demande);
  }
}

class PlateformeUinputTest : public UinputTest {
 protected:
  ExecuteurFactice ex;
};

// On Wayland the keys go to the virtual keyboard even when an X display would take them.
TEST_F(PlateformeUinputTest, WaylandTakesUinput) {
  // A working X server is given on purpose: without one, uinput would be chosen anyway and the
  // Wayland rule would go untested.
  ServeurX serveur;
  ASSERT_TRUE(serveur.pret());
  PlateformeLinux pf(ex, env({{"WAYLAND_DISPLAY", "wayland-0"}}), reglages(), serveur.nom());
  EXPECT_EQ(pf.clavier_actif(), ClavierLinux::uinput);
  EXPECT_TRUE(pf.acces_clavier());
  // Asked again because obtaining access must not change the choice made before it.
  EXPECT_EQ(pf.clavier_actif(), ClavierLinux::uinput);
  EvenementTouche t = evenement("KeyC", true, false, false, false, true);
  EXPECT_EQ(pf.poster_touche(t), Poste::fait);
  t.enfoncee = false;
  EXPECT_EQ(pf.poster_touche(t), Poste::fait);
  EXPECT_EQ(pf.poster_media({ToucheMedia::suivant, true}), Poste::fait);
  EXPECT_EQ(pf.poster_media({ToucheMedia::suivant, false}), Poste::fait);
  const std::vector<Paire> attendu = {{KEY_LEFTCTRL, 1}, {KEY_C, 1},        {KEY_C, 0},
                                      {KEY_LEFTCTRL, 0}, {KEY_NEXTSONG, 1}, {KEY_NEXTSONG, 0}};
  EXPECT_EQ(touches_ecrites(appareil), attendu);
  // The device declares the whole shortcut table.
  EXPECT_TRUE(ioctl.bit_de_touche(KEY_KPENTER));
  EXPECT_TRUE(ioctl.bit_de_touche(KEY_F19));
  EXPECT_TRUE(ioctl.bit_de_touche(KEY_102ND));
  EXPECT_TRUE(ex.commandes().empty());
}

// The permission is whether the device opens for writing; the message says how to get it.
TEST_F(PlateformeUinputTest, WithoutAccessTheMessageSaysWhatToDo) {
  PlateformeLinux pf(ex, env({{"XDG_SESSION_TYPE", "wayland"}}), reglages(dossier / "absent"));
  EXPECT_FALSE(pf.acces_clavier());
  EXPECT_STREQ(pf.message_clavier_bloque(), MESSAGE_UINPUT);
  EXPECT_EQ(pf.poster_touche(evenement("KeyC", true, false, false, false, true)), Poste::refuse);
  EXPECT_STREQ(pf.message_touche_absente(), "This key does not exist on this keyboard.");
  ecrire_fichier(dossier / "absent", "");
  // The same platform object gains access as soon as the device file appears.
  EXPECT_TRUE(pf.acces_clavier());

  const auto catalogue = nlohmann::json::parse(lire_fichier(std::filesystem::path(QM_SOURCES) / "web/catalogue.json"));
  // Must stop the test on failure: reading an absent key from a const json object is undefined.
  // The English message is itself the key, so rewording it means changing the platform, the
  // catalogue and the constant above together.
  ASSERT_TRUE(catalogue.contains(MESSAGE_UINPUT));
  EXPECT_EQ(catalogue[MESSAGE_UINPUT],
            "Les raccourcis ont besoin d'accéder à /dev/uinput : installez le paquet Quillmarsh, ou ajoutez la "
            "règle udev indiquée dans son README, puis reconnectez-vous.");
}

// Outside Wayland: XTEST while a display takes it, the virtual keyboard when none does and
// the device is there, and the X11 message when neither is.
TEST_F(PlateformeUinputTest, OutsideWayland) {
  {
    ServeurX serveur;
    ASSERT_TRUE(serveur.pret());
    Fenetre fenetre(serveur.nom());
    ASSERT_TRUE(fenetre.prete());
    PlateformeLinux pf(ex, env({{"XDG_SESSION_TYPE", "x11"}}), reglages(), serveur.nom());
    EXPECT_TRUE(pf.acces_clavier());
    EXPECT_EQ(pf.clavier_actif(), ClavierLinux::x11);
    EXPECT_EQ(pf.poster_media({ToucheMedia::lecture, true}), Poste::fait);
    EXPECT_EQ(pf.poster_media({ToucheMedia::lecture, false}), Poste::fait);
    // The press and the release reach a real window, which shows that they went through the X
    // server.
    EXPECT_EQ(fenetre.frappes(2).size(), 2u);
    EXPECT_STREQ(pf.message_clavier_bloque(), MESSAGE_X11);
    EXPECT_TRUE(ioctl.appels.empty()) << "no virtual keyboard on an X11 session";
  }
  // A display name with no server behind it. The range ends below 50000, where the private servers
  // of the text tests begin.
  const std::string sans_x = affichage_inexistant(45000, 49999);
  {
    PlateformeLinux pf(ex, env({}), reglages(), sans_x);
    EXPECT_TRUE(pf.acces_clavier());
    EXPECT_EQ(pf.clavier_actif(), ClavierLinux::uinput);
    EXPECT_EQ(pf.poster_media({ToucheMedia::precedent, true}), Poste::fait);
    EXPECT_EQ(touches_ecrites(appareil), (std::vector<Paire>{{KEY_PREVIOUSSONG, 1}}));
  }
  {
    // No display and no device: access is refused and the choice falls back to x11, so the user
    // reads about the missing desktop session and not about udev rules.
    PlateformeLinux pf(ex, env({}), reglages(dossier / "absent"), sans_x);
    EXPECT_FALSE(pf.acces_clavier());
    EXPECT_EQ(pf.clavier_actif(), ClavierLinux::x11);
    EXPECT_STREQ(pf.message_clavier_bloque(), MESSAGE_X11);
  }
}

}  // namespace
