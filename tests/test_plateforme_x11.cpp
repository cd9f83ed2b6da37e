// XTEST end to end: each test starts its own Xvfb, so focus and keys are not shared with
// tests that run at the same time on the display of xvfb-run.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "aides/plateforme_factice.h"
#include "aides/x11.h"
#include "platform/linux/clavier_x11.h"
#include "platform/linux/plateforme_linux.h"

// Last: the masks and keysyms are macros (X.h also defines None).
#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace {

constexpr uint16_t EVDEV_LECTURE = 164;

struct Tenues {
  bool ctrl = false, alt = false, maj = false, meta = false;
};
constexpr Tenues CTRL{.ctrl = true};

EvenementTouche evenement(const char* touche, Tenues m, bool enfoncee) {
  EvenementTouche e;
  e.touche = touche;
  e.modificateurs = {m.ctrl, m.alt, m.maj, m.meta};
  e.enfoncee = enfoncee;
  return e;
}

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(serveur.pret()) << "Xvfb did not start";
    fenetre = std::make_unique<Fenetre>(serveur.nom());
    ASSERT_TRUE(fenetre->prete());
  }
  ServeurX serveur;
  std::unique_ptr<Fenetre> fenetre;
};

TEST_F(X11Test, CtrlC) {
  ClavierX11 clavier(serveur.nom());
  ASSERT_TRUE(clavier.disponible());
  EXPECT_EQ(clavier.touche(evenement("KeyC", CTRL, true)), Poste::fait);
  EXPECT_EQ(clavier.touche(evenement("KeyC", CTRL, false)), Poste::fait);

  const unsigned ctrl = fenetre->code(XK_Control_L);
  const auto f = fenetre->frappes(4);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_TRUE(f[0].enfoncee);
  EXPECT_EQ(f[0].keycode, ctrl);
  EXPECT_TRUE(f[1].enfoncee);
  EXPECT_EQ(f[1].keycode, 54u);  // KEY_C 46 + 8
  EXPECT_TRUE(f[1].etat & ControlMask);
  EXPECT_FALSE(f[2].enfoncee);
  EXPECT_EQ(f[2].keycode, 54u);
  EXPECT_TRUE(f[2].etat & ControlMask);
  EXPECT_FALSE(f[3].enfoncee);
  EXPECT_EQ(f[3].keycode, ctrl);
}

// All four modifiers go down in order before the key and come up in reverse after it; an
// arrow key (which a Mac flags with Fn and the keypad) presses nothing more.
TEST_F(X11Test, FourModifiersAndNothingMore) {
  ClavierX11 clavier(serveur.nom());
  const Tenues tout{true, true, true, true};
  EXPECT_EQ(clavier.touche(evenement("ArrowUp", tout, true)), Poste::fait);
  EXPECT_EQ(clavier.touche(evenement("ArrowUp", tout, false)), Poste::fait);

  const std::vector<unsigned> mods = {fenetre->code(XK_Control_L), fenetre->code(XK_Alt_L),
                                      fenetre->code(XK_Shift_L), fenetre->code(XK_Super_L)};
  const auto f = fenetre->frappes(10);
  ASSERT_EQ(f.size(), 10u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(f[i].enfoncee);
    EXPECT_EQ(f[i].keycode, mods[i]);
    EXPECT_FALSE(f[9 - i].enfoncee);
    EXPECT_EQ(f[9 - i].keycode, mods[i]);
  }
  EXPECT_EQ(f[4].keycode, 111u);  // KEY_UP 103 + 8
  EXPECT_TRUE(f[4].enfoncee);
  EXPECT_EQ(f[4].etat & (ControlMask | ShiftMask), unsigned(ControlMask | ShiftMask));
  EXPECT_EQ(f[5].keycode, 111u);
  EXPECT_FALSE(f[5].enfoncee);
}

TEST_F(X11Test, PlayMediaKey) {
  ClavierX11 clavier(serveur.nom());
  EXPECT_EQ(clavier.media(EVDEV_LECTURE, true), Poste::fait);
  EXPECT_EQ(clavier.media(EVDEV_LECTURE, false), Poste::fait);
  const auto f = fenetre->frappes(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_TRUE(f[0].enfoncee);
  EXPECT_EQ(f[0].keycode, 172u);
  EXPECT_FALSE(f[1].enfoncee);
  EXPECT_EQ(f[1].keycode, 172u);
  EXPECT_EQ(fenetre->code(XF86XK_AudioPlay), 172u);
}

// Through the platform, with the display named by DISPLAY.
TEST_F(X11Test, PlatformOnDisplay) {
  const char* avant = std::getenv("DISPLAY");
  const std::string ancien = avant ? avant : "";
  setenv("DISPLAY", serveur.nom().c_str(), 1);
  ExecuteurFactice ex;
  PlateformeLinux pf(ex);
  const bool acces = pf.acces_clavier();
  EvenementTouche t = evenement("KeyC", CTRL, true);
  const Poste bas = pf.poster_touche(t);
  t.enfoncee = false;
  const Poste haut = pf.poster_touche(t);
  EvenementMedia m;
  m.touche = ToucheMedia::suivant;
  const Poste media = pf.poster_media(m);
  m.enfoncee = false;
  pf.poster_media(m);
  if (avant) setenv("DISPLAY", ancien.c_str(), 1); else unsetenv("DISPLAY");

  EXPECT_TRUE(acces);
  EXPECT_EQ(bas, Poste::fait);
  EXPECT_EQ(haut, Poste::fait);
  EXPECT_EQ(media, Poste::fait);
  const auto f = fenetre->frappes(6);
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].keycode, fenetre->code(XK_Control_L));
  EXPECT_EQ(f[1].keycode, 54u);
  EXPECT_EQ(f[4].keycode, 171u);  // KEY_NEXTSONG 163 + 8
  EXPECT_TRUE(ex.commandes().empty());
}

// Each media key reaches the window as its XF86 keysym.
TEST_F(X11Test, EveryMediaKeyThroughThePlatform) {
  ExecuteurFactice ex;
  PlateformeLinux pf(ex, serveur.nom());
  const ToucheMedia touches[] = {ToucheMedia::lecture, ToucheMedia::suivant, ToucheMedia::precedent};
  for (ToucheMedia t : touches) {
    EXPECT_EQ(pf.poster_media({t, true}), Poste::fait);
    EXPECT_EQ(pf.poster_media({t, false}), Poste::fait);
  }
  const unsigned attendus[] = {fenetre->code(XF86XK_AudioPlay), fenetre->code(XF86XK_AudioNext),
                               fenetre->code(XF86XK_AudioPrev)};
  const auto f = fenetre->frappes(6);
  ASSERT_EQ(f.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(attendus[i], 0u);
    EXPECT_EQ(f[2 * i].keycode, attendus[i]);
    EXPECT_TRUE(f[2 * i].enfoncee);
    EXPECT_EQ(f[2 * i + 1].keycode, attendus[i]);
    EXPECT_FALSE(f[2 * i + 1].enfoncee);
  }
  EXPECT_EQ(code_evdev_media(ToucheMedia::lecture), 164);
  EXPECT_EQ(code_evdev_media(ToucheMedia::suivant), 163);
  EXPECT_EQ(code_evdev_media(ToucheMedia::precedent), 165);
}

TEST_F(X11Test, CodeNotOnTheKeyboard) {
  ClavierX11 clavier(serveur.nom());
  // Names the Linux table does not know.
  EXPECT_EQ(clavier.touche(evenement("F20", CTRL, true)), Poste::inexistante);
  EXPECT_EQ(clavier.touche(evenement("", {}, true)), Poste::inexistante);
  EXPECT_EQ(clavier.media(250, true), Poste::inexistante);
  // Nothing went out, not even the modifier: the next key is the first event.
  EXPECT_EQ(clavier.media(EVDEV_LECTURE, true), Poste::fait);
  EXPECT_EQ(clavier.media(EVDEV_LECTURE, false), Poste::fait);
  const auto f = fenetre->frappes(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].keycode, 172u);
}

// One connection shared by request threads; each thread has its own key, since the server
// drops a press of a key that another thread already holds down.
TEST_F(X11Test, SeveralThreadsAtOnce) {
  ClavierX11 clavier(serveur.nom());
  constexpr int FILS = 4, APPUIS = 25;
  std::vector<std::thread> fils;
  std::atomic<int> faits{0};
  for (int i = 0; i < FILS; ++i) {
    fils.emplace_back([&, i] {
      const char* touche = std::array{"KeyA", "KeyS", "KeyD", "KeyF"}[i];
      for (int k = 0; k < APPUIS; ++k) {
        if (clavier.touche(evenement(touche, {}, true)) == Poste::fait) ++faits;
        if (clavier.touche(evenement(touche, {}, false)) == Poste::fait) ++faits;
      }
    });
  }
  for (auto& t : fils) t.join();
  EXPECT_EQ(faits, 2 * FILS * APPUIS);
  const auto f = fenetre->frappes(2 * FILS * APPUIS);
  ASSERT_EQ(f.size(), size_t(2 * FILS * APPUIS));
  std::map<unsigned, bool> enfoncee;
  for (const auto& e : f) {
    EXPECT_GE(e.keycode, 38u);
    EXPECT_LE(e.keycode, 41u);
    EXPECT_NE(enfoncee[e.keycode], e.enfoncee) << "key " << e.keycode;
    enfoncee[e.keycode] = e.enfoncee;
  }
}

TEST(X11SansServeur, Refuses) {
  // A number no test starts a server on: a freed low number could be taken by another test's
  // server meanwhile, which would then receive these keys.
  ClavierX11 clavier(affichage_inexistant(45000, 49999));
  EXPECT_FALSE(clavier.disponible());
  EXPECT_EQ(clavier.touche(evenement("KeyC", CTRL, true)), Poste::refuse);
  EXPECT_EQ(clavier.media(EVDEV_LECTURE, true), Poste::refuse);
}

// A server that goes away must not end the program, and a new one is used when it comes.
TEST(X11SansServeur, ServerLostThenBack) {
  // A high number of our own: servers that other tests start meanwhile take low free ones,
  // so the number is still free when this server comes back.
  std::unique_ptr<ServeurX> s = serveur_entre(2000, 30000);
  ASSERT_TRUE(s->pret());
  const int numero = s->numero();
  ClavierX11 clavier(s->nom());
  ASSERT_TRUE(clavier.disponible());
  EXPECT_EQ(clavier.media(EVDEV_LECTURE, true), Poste::fait);
  EXPECT_EQ(clavier.media(EVDEV_LECTURE, false), Poste::fait);

  s->arreter();
  EXPECT_EQ(clavier.media(EVDEV_LECTURE, true), Poste::refuse);
  EXPECT_FALSE(clavier.disponible());
  EXPECT_EQ(clavier.touche(evenement("KeyC", CTRL, true)), Poste::refuse);

  s = std::make_unique<ServeurX>(numero);
  ASSERT_TRUE(s->pret());
  Fenetre f(s->nom());
  ASSERT_TRUE(f.prete());
  EXPECT_TRUE(clavier.disponible());
  EXPECT_EQ(clavier.media(EVDEV_LECTURE, true), Poste::fait);
  EXPECT_EQ(clavier.media(EVDEV_LECTURE, false), Poste::fait);
  EXPECT_EQ(f.frappes(2).size(), 2u);
}

}  // namespace
