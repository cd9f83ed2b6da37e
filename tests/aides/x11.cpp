#include "aides/x11.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

#include "base/utf8.h"

using namespace std::chrono_literals;

ServeurX::ServeurX(int numero) {
  int tube[2];
  if (pipe2(tube, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {"Xvfb"};
  // Built by append: g++ 12 takes ":" + std::string for an overlapping copy (-Wrestrict).
  if (numero >= 0) args.push_back(std::string(":").append(std::to_string(numero)));
  for (const char* a : {"-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "320x240x24"})
    args.emplace_back(a);
  // Built before fork: the child of a threaded process may only make async-signal-safe calls.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // dup2 onto itself keeps close-on-exec, which would shut the pipe at exec.
    if (tube[1] == 3) fcntl(3, F_SETFD, 0);
    else dup2(tube[1], 3);
    const int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 1);
    dup2(nul, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(tube[1]);
  // Xvfb writes its number once it accepts connections; the pipe ends early when it exits.
  std::string lu;
  const auto limite = std::chrono::steady_clock::now() + 10s;
  while (pid > 0 && lu.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limite) {
    pollfd p{tube[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char b[32];
    const ssize_t n = read(tube[0], b, sizeof b);
    if (n <= 0) break;
    lu.append(b, static_cast<size_t>(n));
  }
  close(tube[0]);
  if (pid <= 0) return;
  if (lu.find('\n') != std::string::npos) {
    pid_ = pid;
    numero_ = std::atoi(lu.c_str());
    return;
  }
  kill(pid, SIGKILL);
  int statut = 0;
  waitpid(pid, &statut, 0);
  if (WIFEXITED(statut) && WEXITSTATUS(statut) == 127) absent_ = true;
}

ServeurX::~ServeurX() { arreter(); }

void ServeurX::arreter() {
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

std::unique_ptr<ServeurX> serveur_entre(int premier, int dernier) {
  std::mt19937 hasard(std::random_device{}());
  std::unique_ptr<ServeurX> s;
  for (int essai = 0; essai < 10 && !(s && (s->pret() || s->absent())); ++essai)
    s = std::make_unique<ServeurX>(std::uniform_int_distribution<int>(premier, dernier)(hasard));
  return s;
}

std::string affichage_inexistant(int premier, int dernier) {
  std::mt19937 hasard(std::random_device{}());
  for (int essai = 0; essai < 100; ++essai) {
    const std::string n = std::to_string(std::uniform_int_distribution<int>(premier, dernier)(hasard));
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) && !std::filesystem::exists("/tmp/.X" + n + "-lock"))
      return ":" + n;
  }
  return std::string(":").append(std::to_string(dernier));
}

struct Fenetre::Connexion {
  Display* d = nullptr;
  Window w = 0;

  // True when an event is waiting, after at most `ms` ms.
  bool attendre_evenement(int ms) {
    if (XPending(d)) return true;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    return poll(&p, 1, ms) > 0 && XPending(d);
  }
};

Fenetre::Fenetre(const std::string& affichage) : c_(std::make_unique<Connexion>()) {
  Display* d = c_->d = XOpenDisplay(affichage.c_str());
  if (!d) return;
  c_->w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(d, c_->w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(d, c_->w);
  // Focus can only go to a window once it is mapped.
  const auto limite = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < limite) {
    if (!c_->attendre_evenement(100)) continue;
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) {
      XSetInputFocus(d, c_->w, RevertToParent, CurrentTime);
      // Xlib fetches its keymap at the first lookup and only then asks for change notices: a
      // keycode bound in between would stay unknown to it. Applications have looked keys up long
      // before a text comes; so does this window, before any is typed.
      XKeysymToKeycode(d, XK_space);
      XSync(d, False);
      prete_ = true;
      break;
    }
  }
}

Fenetre::~Fenetre() {
  if (c_->d) XCloseDisplay(c_->d);
}

unsigned Fenetre::code(unsigned long keysym) const {
  return c_->d ? XKeysymToKeycode(c_->d, static_cast<KeySym>(keysym)) : 0;
}

std::vector<Frappe> Fenetre::frappes(std::size_t nombre) {
  return frappes_jusqu_a([nombre](const std::vector<Frappe>& r) { return r.size() >= nombre; }, 5);
}

std::vector<Frappe> Fenetre::frappes_jusqu_a(const std::function<bool(const std::vector<Frappe>&)>& fini,
                                             int limite_s) {
  std::vector<Frappe> r;
  if (!c_->d) return r;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(limite_s);
  while (!fini(r) && std::chrono::steady_clock::now() < limite) {
    if (!c_->attendre_evenement(100)) continue;
    XEvent e;
    XNextEvent(c_->d, &e);
    if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
      continue;
    }
    if (e.type != KeyPress && e.type != KeyRelease) continue;
    Frappe f{e.type == KeyPress, e.xkey.keycode, e.xkey.state};
    if (f.enfoncee) {
      char octets[16];
      KeySym s = NoSymbol;
      XLookupString(&e.xkey, octets, sizeof octets, &s, nullptr);
      f.keysym = s;
      f.caractere = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(s));
    }
    r.push_back(f);
  }
  return r;
}

std::vector<unsigned long> Fenetre::carte_clavier() const {
  std::vector<unsigned long> r;
  if (!c_->d) return r;
  int min = 0, max = 0, par_code = 0;
  XDisplayKeycodes(c_->d, &min, &max);
  KeySym* carte = XGetKeyboardMapping(c_->d, static_cast<KeyCode>(min), max - min + 1, &par_code);
  if (!carte) return r;
  r.assign(carte, carte + static_cast<std::ptrdiff_t>(max - min + 1) * par_code);
  XFree(carte);
  return r;
}

std::string texte_des_frappes(const std::vector<Frappe>& frappes) {
  std::string r;
  for (const Frappe& f : frappes) {
    if (!f.enfoncee || f.caractere == 0) continue;
    ecrire_point(r, f.caractere == U'\r' ? U'\n' : f.caractere);
  }
  return r;
}
