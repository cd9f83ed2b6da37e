#include "platform/linux/clavier_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/sequence_touches.h"
#include "platform/linux/texte_touches.h"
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

// The keysym a spare keycode gets for a character: Latin-1 keysyms are their own code point,
// the others take the Unicode range.
KeySym keysym_caractere(char32_t c) {
  if (c == U'\n') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if (c < 0x100) return c;
  return 0x01000000 + c;
}

bool pave_numerique(KeySym s) { return s >= XK_KP_Space && s <= XK_KP_Equal; }

void attendre(std::chrono::microseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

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

  std::chrono::microseconds pause_evenement = PAUSE_TEXTE;
  // Under Xvfb a small Xlib client needs some 10 ms; toolkits that fetch the keymap on its
  // change notice take longer.
  std::chrono::milliseconds pause_liaison{25};

  // What the current layout and group type with Shift and ISO_Level3_Shift, by code point,
  // with X11 keycodes: the fewest levels, the main block before the keypad.
  TableCaracteres disposition(KeyCode altgr) {
    TableCaracteres table;
    XkbDescPtr kb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!kb) return table;
    XkbStateRec etat{};
    XkbGetState(d, XkbUseCoreKbd, &etat);
    const unsigned masque_altgr = altgr != 0 && kb->map && kb->map->modmap ? kb->map->modmap[altgr] : 0;
    std::unordered_map<char32_t, int> couts;
    for (int niveau = 0; niveau < 4; ++niveau) {
      const bool maj = niveau & 1;
      const bool ag = niveau & 2;
      if (ag && masque_altgr == 0) continue;
      // With the locks as they are (Caps Lock, Num Lock), which the typed keys go through too.
      const unsigned mods = (maj ? ShiftMask : 0) | (ag ? masque_altgr : 0) | etat.locked_mods;
      for (int k = code_min; k <= code_max && k <= 255; ++k) {
        unsigned consommes = 0;
        KeySym s = NoSymbol;
        if (!XkbTranslateKeyCode(kb, static_cast<KeyCode>(k), XkbBuildCoreState(mods, etat.group), &consommes, &s) ||
            s == NoSymbol)
          continue;
        char32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(s));
        if (c == U'\r' && s == XK_Return) c = U'\n';
        if (c == 0 || !caractere_tapable(c)) continue;
        const int cout = niveau + (pave_numerique(s) ? 4 : 0);
        auto [it, nouveau] = couts.try_emplace(c, cout);
        if (!nouveau && cout >= it->second) continue;
        it->second = cout;
        table[c] = FrappeCaractere{static_cast<uint16_t>(k), maj, ag};
      }
    }
    XkbFreeKeyboard(kb, 0, True);
    return table;
  }

  // One event, then the text's pause.
  bool frapper(KeyCode code, bool bas) {
    const bool ok = XTestFakeKeyEvent(d, code, bas ? True : False, CurrentTime);
    XFlush(d);
    attendre(pause_evenement);
    return ok && !rompu;
  }

  TexteTape taper(std::u32string_view caracteres) {
    Portee p(d);
    const KeyCode maj = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode altgr = XKeysymToKeycode(d, XK_ISO_Level3_Shift);
    const TableCaracteres table = disposition(altgr);

    // The spare keycodes, from the top: the low ones are the likeliest to get a key later.
    int par_code = 0;
    KeySym* carte = XGetKeyboardMapping(d, static_cast<KeyCode>(code_min), code_max - code_min + 1, &par_code);
    if (!carte || par_code <= 0) {
      if (carte) XFree(carte);
      return {Poste::refuse};
    }
    std::vector<KeyCode> libres;
    for (int k = std::min(code_max, 255); k >= code_min; --k) {
      const KeySym* ligne = carte + static_cast<std::ptrdiff_t>(k - code_min) * par_code;
      if (std::all_of(ligne, ligne + par_code, [](KeySym s) { return s == NoSymbol; }))
        libres.push_back(static_cast<KeyCode>(k));
    }
    XFree(carte);

    // The layout's key of a character, when this display has the level keys it needs.
    const auto touche_de = [&](char32_t c) -> const FrappeCaractere* {
      const auto it = table.find(c);
      if (it == table.end() || (it->second.maj && maj == 0) || (it->second.altgr && altgr == 0)) return nullptr;
      return &it->second;
    };
    for (char32_t c : caracteres) {
      if (!caractere_tapable(c) || (!touche_de(c) && libres.empty())) return {Poste::inexistante, c};
    }

    // Spare keycodes in use, by keysym; taken round the list, the oldest binding given up first.
    std::vector<std::pair<KeyCode, KeySym>> liees;
    std::size_t suivante = 0;
    const std::vector<KeySym> vide(static_cast<std::size_t>(par_code), NoSymbol);
    const auto lier = [&](KeyCode code, KeySym s) {
      // Both levels, so that a held Shift does not change it.
      std::vector<KeySym> ligne = vide;
      ligne[0] = s;
      if (par_code > 1) ligne[1] = s;
      XChangeKeyboardMapping(d, code, par_code, ligne.data(), 1);
    };
    // As many characters as there are spare keycodes are bound before the first event. Xlib
    // fetches a client's keymap at its first key and asks for change notices only after: a
    // binding made in between would never reach a client that had not read a key before.
    for (char32_t c : caracteres) {
      if (liees.size() == libres.size()) break;
      const KeySym s = keysym_caractere(c);
      if (touche_de(c) || std::any_of(liees.begin(), liees.end(), [&](const auto& l) { return l.second == s; }))
        continue;
      liees.emplace_back(libres[liees.size()], s);
      lier(liees.back().first, s);
    }
    // The mapping is in place before the first press.
    XSync(d, False);
    bool ok = t_erreur == 0 && !rompu;
    for (char32_t c : caracteres) {
      if (!ok) break;
      std::vector<std::pair<uint16_t, bool>> evenements;
      if (const FrappeCaractere* f = touche_de(c)) {
        evenements = evenements_caractere(*f, maj, altgr);
      } else {
        const KeySym s = keysym_caractere(c);
        auto lien = std::find_if(liees.begin(), liees.end(), [&](const auto& l) { return l.second == s; });
        if (lien == liees.end()) {
          // Every spare keycode is bound: clients look a keycode up when they read its event,
          // so give them time before taking the oldest one back.
          XSync(d, False);
          attendre(pause_liaison);
          lien = liees.begin() + static_cast<std::ptrdiff_t>(suivante);
          lien->second = s;
          suivante = (suivante + 1) % liees.size();
          lier(lien->first, s);
          // The mapping is in place before the press.
          XSync(d, False);
          if (t_erreur != 0 || rompu) {
            ok = false;
            break;
          }
        }
        evenements = {{lien->first, true}, {lien->first, false}};
      }
      for (const auto& [code, bas] : evenements) ok = frapper(static_cast<KeyCode>(code), bas) && ok;
    }
    XSync(d, False);
    if (!liees.empty() && !rompu) {
      attendre(pause_liaison);
      for (const auto& l : liees) XChangeKeyboardMapping(d, l.first, par_code, const_cast<KeySym*>(vide.data()), 1);
      XSync(d, False);
    }
    if (!ok || t_erreur != 0 || rompu) return {Poste::refuse};
    return {Poste::fait};
  }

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

TexteTape ClavierX11::texte(std::u32string_view caracteres) {
  std::lock_guard l(i_->m);
  if (!i_->ouvrir()) return {Poste::refuse};
  return i_->taper(caracteres);
}

void ClavierX11::regler_pauses(std::chrono::microseconds evenement, std::chrono::milliseconds liaison) {
  std::lock_guard l(i_->m);
  i_->pause_evenement = evenement;
  i_->pause_liaison = liaison;
}
