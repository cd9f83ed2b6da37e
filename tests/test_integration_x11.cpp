// Presses from a paired tablet reach a real X server: the program's own start-up record, the
// real server on loopback and the Linux platform, with a window of the test holding the focus.
// Each test starts its own Xvfb, so focus and keys are not shared with tests running alongside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "aides/x11.h"
#include "reglages/config.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "platform/linux/plateforme_linux.h"

// Last: the masks and keysyms are macros (X.h also defines None).
#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace {

using nlohmann::json;

constexpr const char* SANS_AFFICHAGE =
    "Shortcuts need a desktop session on this computer.";
constexpr const char* SANS_AFFICHAGE_FR =
    "Les raccourcis demandent une session de bureau sur cet ordinateur.";

// Display ranges for serveur_entre. Servers started with the first free number are not safe
// here: a test that stops its own server while still naming it (this file's, or the platform's)
// would send its keys to whichever server takes the number next. Numbers 2000 to 30000 belong to
// the platform's tests; no test starts a server from 40000 up, so a missing display is looked
// for there.
// DISPLAY absent while it lives. Only changed while no other thread of the test runs.
class SansDisplay {
 public:
  SansDisplay() {
    if (const char* v = std::getenv("DISPLAY")) avant_ = v;
    unsetenv("DISPLAY");
  }
  ~SansDisplay() {
    if (avant_) setenv("DISPLAY", avant_->c_str(), 1);
  }
  SansDisplay(const SansDisplay&) = delete;
  SansDisplay& operator=(const SansDisplay&) = delete;

 private:
  std::optional<std::string> avant_;
};

Touche raccourci(const char* id, uint8_t place, const char* code, Modificateurs m) {
  return Touche{id, place, id, "ivoire", Raccourci{code, m, code}};
}

// The program as it starts for a new user (default deck, pairing code), plus a page of arrow
// and function keys, served on a free loopback port with the Linux platform.
class Ordinateur {
 public:
  // Without `affichage` the platform reads DISPLAY, as the real program does.
  explicit Ordinateur(std::optional<std::string> affichage) {
    plateforme_ = affichage ? std::make_unique<PlateformeLinux>(executeur_, *affichage)
                            : std::make_unique<PlateformeLinux>(executeur_);
    serveur_.emplace(*plateforme_, dossier_ / "donnees");
    Page touches;
    touches.nom = "Keys";
    touches.touches = {
        raccourci("haut", 0, "ArrowUp", {.maj = true}),
        raccourci("gauche", 1, "ArrowLeft", {}),
        raccourci("f5", 2, "F5", {.ctrl = true}),
        raccourci("f13", 3, "F13", {.alt = true, .meta = true}),
    };
    Modification(serveur_->partage()).etat().config.pages.push_back(touches);
    pret_ = serveur_->demarrer();
  }

  bool pret() const { return pret_; }
  // Pairs a tablet with the code the computer shows; empty when that failed.
  std::string appairer() { return serveur_->appairer("Mozilla/5.0 (iPad; CPU OS 9_3_5)"); }
  ReponseTest appui(const std::string& jeton, const std::string& id) { return serveur_->appui(jeton, id); }
  json reglages() { return serveur_->vue_reglages(); }

  const ExecuteurFactice& executeur() const { return executeur_; }

 private:
  DossierTemporaire dossier_;
  ExecuteurFactice executeur_;
  std::unique_ptr<PlateformeLinux> plateforme_;
  std::optional<ServeurEssai> serveur_;
  bool pret_ = false;
};

class Bureau : public ::testing::Test {
 protected:
  // The window and the program on the display of `x_`.
  void installer() {
    ASSERT_TRUE(x_ && x_->pret()) << "Xvfb did not start";
    fenetre_ = std::make_unique<Fenetre>(x_->nom());
    ASSERT_TRUE(fenetre_->prete());
    programme_ = std::make_unique<Ordinateur>(x_->nom());
    ASSERT_TRUE(programme_->pret());
  }
  void TearDown() override {
    programme_.reset();
    definir_langue(false);
  }

  std::unique_ptr<ServeurX> x_;
  std::unique_ptr<Fenetre> fenetre_;
  std::unique_ptr<Ordinateur> programme_;
};

constexpr unsigned MASQUES = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

TEST_F(Bureau, PressesArriveAsPhysicalKeysWithTheirModifiers) {
  x_ = serveur_entre(30001, 34999);
  ASSERT_NO_FATAL_FAILURE(installer());
  const std::string jeton = programme_->appairer();
  ASSERT_EQ(jeton.size(), 32u);
  EXPECT_EQ(programme_->reglages().value("clavier", false), true);

  struct Cas {
    const char* id;
    std::vector<KeySym> modificateurs;  // in the order they go down
    unsigned keycode;                   // evdev code + 8
    unsigned masque;                    // modifier state the key's own events carry
  };
  const Cas cas[] = {
      {"depart0", {XK_Control_L}, 54, ControlMask},  // the default Copy: Control+C
      {"depart1", {XK_Control_L}, 55, ControlMask},  // Paste: Control+V
      {"haut", {XK_Shift_L}, 111, ShiftMask},
      // The arrow's Fn and keypad bits press no key.
      {"gauche", {}, 113, 0},
      {"f5", {XK_Control_L}, 71, ControlMask},
      {"f13", {XK_Alt_L, XK_Super_L}, 191, Mod1Mask | Mod4Mask},
      // Play, next and previous are the XF86 media keys, with no modifier.
      {"depart5", {}, 172, 0},
      {"depart6", {}, 171, 0},
      {"depart4", {}, 173, 0},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.id);
    ReponseTest r = programme_->appui(jeton, c.id);
    ASSERT_EQ(r.statut, 200) << r.corps;
    EXPECT_EQ(r.corps, "{}");

    std::vector<unsigned> mods;
    for (KeySym s : c.modificateurs) mods.push_back(fenetre_->code(s));
    const size_t n = mods.size();
    const std::vector<Frappe> f = fenetre_->frappes(2 * n + 2);
    ASSERT_EQ(f.size(), 2 * n + 2);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(f[i].enfoncee);
      EXPECT_EQ(f[i].keycode, mods[i]);
      EXPECT_FALSE(f[2 * n + 1 - i].enfoncee);
      EXPECT_EQ(f[2 * n + 1 - i].keycode, mods[i]);
    }
    EXPECT_TRUE(f[n].enfoncee);
    EXPECT_EQ(f[n].keycode, c.keycode);
    EXPECT_EQ(f[n].etat & MASQUES, c.masque);
    EXPECT_FALSE(f[n + 1].enfoncee);
    EXPECT_EQ(f[n + 1].keycode, c.keycode);
    EXPECT_EQ(f[n + 1].etat & MASQUES, c.masque);
  }
  EXPECT_EQ(fenetre_->code(XF86XK_AudioPlay), 172u);
  // Shortcuts and media keys start no program.
  EXPECT_TRUE(programme_->executeur().commandes().empty());
}

// The session ends while the program runs: presses answer the desktop message, nothing hangs.
TEST_F(Bureau, ADisplayThatGoesAwayAnswers502) {
  // A range of its own: no other server may take the number once this one stops.
  x_ = serveur_entre(35000, 39999);
  ASSERT_NO_FATAL_FAILURE(installer());
  const std::string jeton = programme_->appairer();
  ASSERT_EQ(jeton.size(), 32u);
  ASSERT_EQ(programme_->appui(jeton, "depart0").statut, 200);
  fenetre_.reset();
  x_->arreter();
  for (const char* id : {"depart0", "depart5"}) {
    ReponseTest r = programme_->appui(jeton, id);
    EXPECT_EQ(r.statut, 502) << id;
    EXPECT_EQ(erreur(r), SANS_AFFICHAGE) << id;
  }
  EXPECT_EQ(programme_->reglages().value("clavier", true), false);
}

// Both texts of the no-display answer, for a shortcut and for a media key.
void verifier_sans_affichage(Ordinateur& o) {
  ASSERT_TRUE(o.pret());
  const std::string jeton = o.appairer();
  ASSERT_EQ(jeton.size(), 32u);
  struct Texte {
    bool francais;
    const char* message;
  };
  for (const Texte& l : {Texte{false, SANS_AFFICHAGE}, Texte{true, SANS_AFFICHAGE_FR}}) {
    definir_langue(l.francais);
    for (const char* id : {"depart0", "depart5", "f5"}) {
      ReponseTest r = o.appui(jeton, id);
      EXPECT_EQ(r.statut, 502) << id;
      EXPECT_EQ(erreur(r), l.message) << id;
    }
  }
  definir_langue(false);
  EXPECT_EQ(o.reglages().value("clavier", true), false);
  EXPECT_TRUE(o.executeur().commandes().empty());
}

TEST(SansBureau, ADisplayThatDoesNotExist) {
  Ordinateur o(affichage_inexistant(40000, 60000));
  verifier_sans_affichage(o);
  definir_langue(false);
}

TEST(SansBureau, NoDisplayVariable) {
  // Declared first, so DISPLAY comes back only after the server's threads have ended.
  SansDisplay sans;
  Ordinateur o(std::nullopt);
  verifier_sans_affichage(o);
  definir_langue(false);
}

}  // namespace
