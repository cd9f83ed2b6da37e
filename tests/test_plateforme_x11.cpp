// XTEST end to end: each test starts its own Xvfb, so focus and keys are not shared with
// tests that run at the same time on the display of xvfb-run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "aides/plateforme_factice.h"
#include "platform/linux/clavier_x11.h"
#include "platform/linux/plateforme_linux.h"

// Last: Xlib's macros (None, Bool…) would break the headers above.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

constexpr uint64_t k_ctrl = 0x40000, k_alt = 0x80000, k_maj = 0x20000, k_meta = 0x100000;
constexpr uint16_t k_evdev_c = 46, k_evdev_lecture = 164;

// A private X server. Without a number it picks a free one.
class ServeurX {
 public:
  explicit ServeurX(int numero = -1) {
    int tube[2];
    if (pipe2(tube, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {"Xvfb"};
    if (numero >= 0) args.push_back(":" + std::to_string(numero));
    for (const char* a : {"-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "320x240x24"})
      args.emplace_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(tube[1], 3);
      int nul = open("/dev/null", O_WRONLY);
      dup2(nul, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(tube[1]);
    std::string lu;
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while (lu.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limite) {
      pollfd p{tube[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char b[32];
      ssize_t n = read(tube[0], b, sizeof b);
      if (n <= 0) break;
      lu.append(b, static_cast<size_t>(n));
    }
    close(tube[0]);
    if (lu.find('\n') != std::string::npos) numero_ = std::atoi(lu.c_str());
  }
  ~ServeurX() { arreter(); }
  ServeurX(const ServeurX&) = delete;

  bool pret() const { return numero_ >= 0; }
  int numero() const { return numero_; }
  std::string nom() const { return ":" + std::to_string(numero_); }

  void arreter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int numero_ = -1;
};

struct Frappe {
  bool enfoncee;
  unsigned keycode;
  unsigned etat;
};

// A window with the input focus that writes down the keys it receives.
class Fenetre {
 public:
  explicit Fenetre(const std::string& affichage) {
    d_ = XOpenDisplay(affichage.c_str());
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(d_, w_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    XEvent e;
    const auto limite = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < limite) {
      if (!attendre_evenement(100)) continue;
      XNextEvent(d_, &e);
      if (e.type == MapNotify) {
        XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
        XSync(d_, False);
        prete_ = true;
        break;
      }
    }
  }
  ~Fenetre() {
    if (d_) XCloseDisplay(d_);
  }
  Fenetre(const Fenetre&) = delete;

  bool prete() const { return prete_; }
  unsigned code(KeySym s) const { return XKeysymToKeycode(d_, s); }

  // The key events received, until `nombre` came or 5 s went by.
  std::vector<Frappe> frappes(size_t nombre) {
    std::vector<Frappe> r;
    const auto limite = std::chrono::steady_clock::now() + 5s;
    while (r.size() < nombre && std::chrono::steady_clock::now() < limite) {
      if (!attendre_evenement(100)) continue;
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == KeyPress || e.type == KeyRelease)
        r.push_back({e.type == KeyPress, e.xkey.keycode, e.xkey.state});
    }
    return r;
  }

 private:
  bool attendre_evenement(int ms) {
    if (XPending(d_)) return true;
    pollfd p{ConnectionNumber(d_), POLLIN, 0};
    return poll(&p, 1, ms) > 0 && XPending(d_);
  }

  Display* d_ = nullptr;
  Window w_ = 0;
  bool prete_ = false;
};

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
  EXPECT_EQ(clavier.touche(k_evdev_c, k_ctrl, true), Poste::fait);
  EXPECT_EQ(clavier.touche(k_evdev_c, k_ctrl, false), Poste::fait);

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

// All four modifiers go down in order before the key and come up in reverse after it;
// the Fn and keypad bits of the flag word press nothing.
TEST_F(X11Test, QuatreModificateursEtBitsIgnores) {
  ClavierX11 clavier(serveur.nom());
  const uint64_t tout = k_ctrl | k_alt | k_maj | k_meta | 0x800000 | 0x200000;
  EXPECT_EQ(clavier.touche(k_evdev_c, tout, true), Poste::fait);
  EXPECT_EQ(clavier.touche(k_evdev_c, tout, false), Poste::fait);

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
  EXPECT_EQ(f[4].keycode, 54u);
  EXPECT_TRUE(f[4].enfoncee);
  EXPECT_EQ(f[4].etat & (ControlMask | ShiftMask), unsigned(ControlMask | ShiftMask));
  EXPECT_EQ(f[5].keycode, 54u);
  EXPECT_FALSE(f[5].enfoncee);
}

TEST_F(X11Test, ToucheMediaLecture) {
  ClavierX11 clavier(serveur.nom());
  EXPECT_EQ(clavier.media(k_evdev_lecture, true), Poste::fait);
  EXPECT_EQ(clavier.media(k_evdev_lecture, false), Poste::fait);
  const auto f = fenetre->frappes(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_TRUE(f[0].enfoncee);
  EXPECT_EQ(f[0].keycode, 172u);
  EXPECT_FALSE(f[1].enfoncee);
  EXPECT_EQ(f[1].keycode, 172u);
  EXPECT_EQ(fenetre->code(XF86XK_AudioPlay), 172u);
}

// Through the platform, with the display named by DISPLAY.
TEST_F(X11Test, PlateformeSurDisplay) {
  const char* avant = std::getenv("DISPLAY");
  const std::string ancien = avant ? avant : "";
  setenv("DISPLAY", serveur.nom().c_str(), 1);
  ExecuteurFactice ex;
  PlateformeLinux pf(ex);
  const bool acces = pf.acces_clavier();
  EvenementTouche t;
  t.code_evdev = k_evdev_c;
  t.drapeaux = k_ctrl;
  const Poste bas = pf.poster_touche(t);
  t.enfoncee = false;
  const Poste haut = pf.poster_touche(t);
  EvenementMedia m;
  m.code_evdev = 163;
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
  EXPECT_EQ(f[1].keycode, 54u);
  EXPECT_EQ(f[4].keycode, 171u);  // KEY_NEXTSONG 163 + 8
  EXPECT_TRUE(ex.commandes().empty());
}

TEST_F(X11Test, CodeHorsDuClavier) {
  ClavierX11 clavier(serveur.nom());
  EXPECT_EQ(clavier.touche(300, k_ctrl, true), Poste::inexistante);
  EXPECT_EQ(clavier.touche(0, 0, true), Poste::inexistante);
  EXPECT_EQ(clavier.media(250, true), Poste::inexistante);
  // Nothing went out, not even the modifier: the next key is the first event.
  EXPECT_EQ(clavier.media(k_evdev_lecture, true), Poste::fait);
  EXPECT_EQ(clavier.media(k_evdev_lecture, false), Poste::fait);
  const auto f = fenetre->frappes(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].keycode, 172u);
}

// One connection shared by request threads; each thread has its own key, since the server
// drops a press of a key that another thread already holds down.
TEST_F(X11Test, PlusieursFilsALaFois) {
  ClavierX11 clavier(serveur.nom());
  constexpr int k_fils = 4, k_appuis = 25;
  std::vector<std::thread> fils;
  std::atomic<int> faits{0};
  for (int i = 0; i < k_fils; ++i) {
    fils.emplace_back([&, i] {
      const uint16_t touche = static_cast<uint16_t>(30 + i);  // KEY_A, KEY_S, KEY_D, KEY_F
      for (int k = 0; k < k_appuis; ++k) {
        if (clavier.touche(touche, 0, true) == Poste::fait) ++faits;
        if (clavier.touche(touche, 0, false) == Poste::fait) ++faits;
      }
    });
  }
  for (auto& t : fils) t.join();
  EXPECT_EQ(faits, 2 * k_fils * k_appuis);
  const auto f = fenetre->frappes(2 * k_fils * k_appuis);
  ASSERT_EQ(f.size(), size_t(2 * k_fils * k_appuis));
  std::map<unsigned, bool> enfoncee;
  for (const auto& e : f) {
    EXPECT_GE(e.keycode, 38u);
    EXPECT_LE(e.keycode, 41u);
    EXPECT_NE(enfoncee[e.keycode], e.enfoncee) << "key " << e.keycode;
    enfoncee[e.keycode] = e.enfoncee;
  }
}

TEST(X11SansServeur, Refuse) {
  // A number no test starts a server on: a freed low number could be taken by another test's
  // server meanwhile, which would then receive these keys.
  std::mt19937 hasard(std::random_device{}());
  int numero = 0;
  do {
    numero = std::uniform_int_distribution<int>(45000, 49999)(hasard);
  } while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(numero)));
  ClavierX11 clavier(":" + std::to_string(numero));
  EXPECT_FALSE(clavier.disponible());
  EXPECT_EQ(clavier.touche(k_evdev_c, k_ctrl, true), Poste::refuse);
  EXPECT_EQ(clavier.media(k_evdev_lecture, true), Poste::refuse);
}

// A server that goes away must not end the program, and a new one is used when it comes.
TEST(X11SansServeur, PerteDuServeurPuisRetour) {
  // A high number of our own: servers that other tests start meanwhile take low free ones,
  // so the number is still free when this server comes back.
  std::mt19937 hasard(std::random_device{}());
  std::unique_ptr<ServeurX> s;
  for (int essai = 0; essai < 10 && !(s && s->pret()); ++essai) {
    s = std::make_unique<ServeurX>(std::uniform_int_distribution<int>(2000, 30000)(hasard));
  }
  ASSERT_TRUE(s->pret());
  const int numero = s->numero();
  ClavierX11 clavier(s->nom());
  ASSERT_TRUE(clavier.disponible());
  EXPECT_EQ(clavier.media(k_evdev_lecture, true), Poste::fait);
  EXPECT_EQ(clavier.media(k_evdev_lecture, false), Poste::fait);

  s->arreter();
  EXPECT_EQ(clavier.media(k_evdev_lecture, true), Poste::refuse);
  EXPECT_FALSE(clavier.disponible());
  EXPECT_EQ(clavier.touche(k_evdev_c, k_ctrl, true), Poste::refuse);

  s = std::make_unique<ServeurX>(numero);
  ASSERT_TRUE(s->pret());
  Fenetre f(s->nom());
  ASSERT_TRUE(f.prete());
  EXPECT_TRUE(clavier.disponible());
  EXPECT_EQ(clavier.media(k_evdev_lecture, true), Poste::fait);
  EXPECT_EQ(clavier.media(k_evdev_lecture, false), Poste::fait);
  EXPECT_EQ(f.frappes(2).size(), 2u);
}

}  // namespace
