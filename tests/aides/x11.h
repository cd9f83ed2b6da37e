// A private Xvfb and a focused window that writes down the keys it gets, for the X11 tests and
// the press benchmark. Plain types only: Xlib's macros (Status, Bool, True, None…) stay in the .cpp.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A private X server (Xvfb, one 320x240 screen, no TCP). Without a number it takes the lowest
// free one; with a number it fails when that one is taken.
class ServeurX {
 public:
  explicit ServeurX(int numero = -1);
  ~ServeurX();
  ServeurX(const ServeurX&) = delete;
  ServeurX& operator=(const ServeurX&) = delete;

  bool pret() const { return numero_ >= 0; }
  // Xvfb could not be run at all (not installed).
  bool absent() const { return absent_; }
  int numero() const { return numero_; }
  // Built by append: g++ 12 takes ":" + std::string for an overlapping copy (-Wrestrict).
  std::string nom() const { return std::string(":").append(std::to_string(numero_)); }

  // Stops the server now; a second call does nothing.
  void arreter();

 private:
  pid_t pid_ = -1;
  int numero_ = -1;
  bool absent_ = false;
};

// A server on a random number from `premier` to `dernier`, trying a few numbers; never null.
// Callers keep ranges apart, so that a number one test frees is not taken by another's server.
std::unique_ptr<ServeurX> serveur_entre(int premier, int dernier);

// ":n" with n from `premier` to `dernier`, a number no server uses now (no socket, no lock).
std::string affichage_inexistant(int premier, int dernier);

struct Frappe {
  bool enfoncee;  // KeyPress rather than KeyRelease
  unsigned keycode;
  unsigned etat;  // modifier state of the event
  // What XLookupString makes of a key press with the mapping of that moment, as an
  // application reads it: the keysym and its character (U'\r' for Return, 0 for none).
  unsigned long keysym = 0;
  char32_t caractere = 0;
};

// The characters of the key presses, Return as U'\n', as UTF-8.
std::string texte_des_frappes(const std::vector<Frappe>& frappes);

// A mapped window with the input focus that writes down the keys it receives.
class Fenetre {
 public:
  explicit Fenetre(const std::string& affichage);
  ~Fenetre();
  Fenetre(const Fenetre&) = delete;
  Fenetre& operator=(const Fenetre&) = delete;

  bool prete() const { return prete_; }
  // The keycode of a keysym (XK_… values) on this display, 0 without one.
  unsigned code(unsigned long keysym) const;

  // The key events received, until `nombre` came or 5 s went by. A mapping change that comes
  // meanwhile is taken in at once, as toolkits do.
  std::vector<Frappe> frappes(std::size_t nombre);
  // The same, until `fini` says the list is complete or `limite_s` seconds went by.
  std::vector<Frappe> frappes_jusqu_a(const std::function<bool(const std::vector<Frappe>&)>& fini, int limite_s);
  // The keyboard mapping now, every keycode's keysyms (XGetKeyboardMapping).
  std::vector<unsigned long> carte_clavier() const;

 private:
  struct Connexion;
  std::unique_ptr<Connexion> c_;
  bool prete_ = false;
};
