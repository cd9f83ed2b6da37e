#include "platform/linux/clavier_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/linux/sequence_touches.h"
#include "platform/linux/touches_linux.h"

namespace {

// Xlib's handlers are process-wide. Ours only look at errors of the connection that the
// current thread is using under its lock; any other display keeps its previous handler.
thread_local Display* t_affichage = nullptr;
thread_local int t_erreur = 0;

XErrorHandler g_erreur_precedente = nullptr;
XIOErrorHandler g_rupture_precedente = nullptr;

int sur_erreur(Display* d, XErrorEvent* e) {
  if (d == t_affichage) {
    t_erreur = e->error_code;
    return 0;
  }
  return g_erreur_precedente ? g_erreur_precedente(d, e) : 0;
}

// Without this, Xlib prints to standard error when our connection breaks.
int sur_rupture(Display* d) {
  if (d == t_affichage) return 0;
  return g_rupture_precedente ? g_rupture_precedente(d) : 0;
}

void installer_gestionnaires() {
  static std::once_flag fait;
  std::call_once(fait, [] {
    g_erreur_precedente = XSetErrorHandler(sur_erreur);
    g_rupture_precedente = XSetIOErrorHandler(sur_rupture);
  });
}

class Portee {
 public:
  explicit Portee(Display* d) : precedent_(std::exchange(t_affichage, d)) { t_erreur = 0; }
  ~Portee() { t_affichage = precedent_; }
  Portee(const Portee&) = delete;
  Portee& operator=(const Portee&) = delete;

 private:
  Display* precedent_;
};

KeySym touche_x11(Modificateur m) {
  switch (m) {
    case Modificateur::ctrl:
      return XK_Control_L;
    case Modificateur::alt:
      return XK_Alt_L;
    case Modificateur::maj:
      return XK_Shift_L;
    case Modificateur::meta:
      return XK_Super_L;
  }
  return NoSymbol;
}

constexpr int DECALAGE_EVDEV = 8;

}  // namespace

struct ClavierX11::Interne {
  std::optional<std::string> nom;

  std::mutex m;
  // Below: guarded by m.
  Display* d = nullptr;
  bool rompu = false;  // set by Xlib through sur_sortie when the connection was lost
  int code_min = 0;
  int code_max = 0;

  static void sur_sortie(Display*, void* moi) { static_cast<Interne*>(moi)->rompu = true; }

  void fermer() {
    if (!d) return;
    {
      Portee p(d);
      XCloseDisplay(d);
    }
    d = nullptr;
    rompu = false;
  }

  bool ouvrir() {
    if (d && !rompu) return true;
    fermer();
    installer_gestionnaires();
    // A null name makes Xlib read DISPLAY.
    Display* n = XOpenDisplay(nom ? nom->c_str() : nullptr);
    if (!n) return false;
    Portee p(n);
    // Instead of exit(): a lost server must not end the program.
    XSetIOErrorExitHandler(n, &Interne::sur_sortie, this);
    int evenement = 0, erreur = 0, majeure = 0, mineure = 0;
    if (!XTestQueryExtension(n, &evenement, &erreur, &majeure, &mineure)) {
      XCloseDisplay(n);
      return false;
    }
    XDisplayKeycodes(n, &code_min, &code_max);
    d = n;
    rompu = false;
    return true;
  }

  bool vivant() {
    if (!ouvrir()) return false;
    {
      Portee p(d);
      XSync(d, False);
    }
    if (!rompu) return true;
    return ouvrir();
  }

  bool code_valide(int code) const { return code >= code_min && code <= code_max && code <= 255; }

  // Sends the events, then one round trip so that errors and a lost server show up here.
  Poste envoyer(const std::vector<std::pair<KeyCode, bool>>& evenements) {
    Portee p(d);
    bool ok = true;
    for (const auto& [code, bas] : evenements) {
      if (!XTestFakeKeyEvent(d, code, bas ? True : False, CurrentTime)) ok = false;
    }
    XSync(d, False);
    if (!ok || t_erreur != 0 || rompu) return Poste::refuse;
    return Poste::fait;
  }
};

ClavierX11::ClavierX11(std::optional<std::string> affichage) : i_(std::make_unique<Interne>()) {
  i_->nom = std::move(affichage);
}

ClavierX11::~ClavierX11() {
  std::lock_guard l(i_->m);
  i_->fermer();
}

bool ClavierX11::disponible() {
  std::lock_guard l(i_->m);
  return i_->vivant();
}

void ClavierX11::rouvrir() {
  std::lock_guard l(i_->m);
  i_->fermer();
  i_->ouvrir();
}

uint16_t code_evdev_media(ToucheMedia t) {
  switch (t) {
    case ToucheMedia::lecture:
      return 164;
    case ToucheMedia::suivant:
      return 163;
    case ToucheMedia::precedent:
      return 165;
  }
  return 0;
}

Poste ClavierX11::touche(const EvenementTouche& e) {
  std::lock_guard l(i_->m);
  if (!i_->ouvrir()) return Poste::refuse;
  const uint16_t evdev = code_evdev(e.touche).value_or(0);
  const int code = evdev + DECALAGE_EVDEV;
  if (evdev == 0 || !i_->code_valide(code)) return Poste::inexistante;

  std::vector<std::pair<KeyCode, bool>> evenements;
  {
    Portee p(i_->d);
    for (const Etape& f : sequence_touche(e)) {
      KeyCode c = static_cast<KeyCode>(code);
      if (f.modificateur) {
        c = XKeysymToKeycode(i_->d, touche_x11(*f.modificateur));
        if (c == 0) return Poste::inexistante;
      }
      evenements.emplace_back(c, f.enfoncee);
    }
  }
  return i_->envoyer(evenements);
}

Poste ClavierX11::media(uint16_t code_evdev, bool enfoncee) {
  std::lock_guard l(i_->m);
  if (!i_->ouvrir()) return Poste::refuse;
  const int code = code_evdev + DECALAGE_EVDEV;
  if (code_evdev == 0 || !i_->code_valide(code)) return Poste::inexistante;
  return i_->envoyer({{static_cast<KeyCode>(code), enfoncee}});
}
