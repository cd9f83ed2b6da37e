/*
 * Answers for the desktop and its menu bar in tests: requests such as key presses, volume steps
 * and openings become text lines in a journal, and the replies come from fields the test set
 * beforehand. The bar also holds a queue of steps, which executer() plays one by one on the
 * calling thread until a status is set or the queue is empty. Each class guards its journal with a
 * mutex that is not recursive, so noter() must be called with that mutex free.
 */
#include "plateforme_factice.h"

#include <cstdio>

#include "platform/linux/touches_linux.h"
#include "platform/macos/evenements_mac.h"
#include "platform/macos/touches_mac.h"

namespace {
std::string hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}
}  // namespace

Poste PlateformeFactice::poster_touche(const EvenementTouche& e) {
  {
    // The lock ends with this block because noter() takes the same mutex; holding it until then
    // would deadlock.
    std::lock_guard l(m_);
    touches_.push_back({e, code_mac(e.touche), code_evdev(e.touche).value_or(0)});
  }
  // Written as a Mac would post it: one line holds the key and all its modifiers.
  const std::optional<uint16_t> mac = code_mac(e.touche);
  // A key without a Mac code is written "-", and its flags are still computed, from the empty
  // code.
  noter("touche " + (mac ? std::to_string(*mac) : std::string("-")) + " " +
        hex(drapeaux_mac(mac, e.modificateurs)) + (e.enfoncee ? " bas" : " haut"));
  return reponse_poste_;
}

Poste PlateformeFactice::poster_media(const EvenementMedia& e) {
  {
    std::lock_guard l(m_);
    medias_.push_back(e);
  }
  const EvenementMediaMac mac = evenement_media_mac(e);
  noter("media " + hex(mac.data1) + " " + hex(mac.drapeaux));
  return reponse_poste_;
}

bool PlateformeFactice::regler_volume(int pas) {
  // std::to_string writes the minus itself, so only a positive step needs a sign: 6 gives "+6", -6
  // gives "-6" and 0 gives "0".
  noter("volume " + std::string(pas > 0 ? "+" : "") + std::to_string(pas));
  return volume_ok_;
}

bool PlateformeFactice::basculer_muet() {
  noter("muet");
  return volume_ok_;
}

TexteTape PlateformeFactice::taper_texte(std::string_view utf8) {
  // Noted before the lock below is taken, since noter() locks the same mutex for itself.
  noter("texte " + std::string(utf8));
  std::lock_guard l(m_);
  textes_.emplace_back(utf8);
  return reponse_texte_;
}

bool PlateformeFactice::ouvrir_application(const std::string& chemin) {
  noter("application " + chemin);
  return application_ok_;
}

bool PlateformeFactice::ouvrir_adresse(const std::string& adresse) {
  noter("adresse " + adresse);
  return adresse_ok_;
}

std::optional<std::string> PlateformeFactice::nom_application(const std::filesystem::path&,
                                                              std::string_view nom) {
  // Same rule as a Mac bundle: "<name>.app".
  auto point = nom.rfind('.');
  // The last dot decides: "Notes.app" gives "Notes" and "a.b.app" gives "a.b". A bare ".app" has
  // its dot at 0 and no name before it, so it gives nothing, as does "Notes.APP", because case
  // counts.
  if (point == std::string_view::npos || point == 0 || nom.substr(point + 1) != "app") return std::nullopt;
  return std::string(nom.substr(0, point));
}

std::vector<std::optional<std::filesystem::path>> PlateformeFactice::icones_applications(
    const std::vector<std::filesystem::path>& entrees) {
  std::vector<std::optional<std::filesystem::path>> r;
  for (const auto& e : entrees) {
    auto it = icones_apps_.find(e);
    // One answer per entry, at the same index, so an entry without an icon still takes its place
    // as nullopt.
    r.push_back(it == icones_apps_.end() ? std::nullopt : std::optional(it->second));
  }
  return r;
}

const char* PlateformeFactice::message_clavier_bloque() const {
  return "Shortcuts need a desktop session on this computer.";
}
const char* PlateformeFactice::message_touche_absente() const {
  return "This key does not exist on this keyboard.";
}
const char* PlateformeFactice::message_volume() const {
  return "The volume of this audio output cannot be set from this computer.";
}

std::unique_ptr<Barre> PlateformeFactice::creer_barre() { return std::make_unique<BarreFactice>(); }

void BarreFactice::noter(std::string s) {
  std::lock_guard l(m_);
  appels_.push_back(std::move(s));
}

void BarreFactice::choisir(const std::string& identifiant) {
  // The identifier is copied, and choix_ is looked up when the step is played, so a test may queue
  // a choice before the handler is installed. Without a handler the step does nothing.
  plus_tard([this, identifiant] {
    if (choix_) choix_(identifiant);
  });
}

void BarreFactice::reouvrir() {
  std::lock_guard l(m_);
  script_.push_back({EvenementBarre{EvenementBarre::Type::reouverture, std::nullopt}, {}});
}

void BarreFactice::plus_tard(std::function<void()> action) {
  std::lock_guard l(m_);
  script_.push_back({std::nullopt, std::move(action)});
}

std::vector<std::string> BarreFactice::appels() const {
  std::lock_guard l(m_);
  return appels_;
}

std::optional<IconeRvba> BarreFactice::icone() const {
  std::lock_guard l(m_);
  return icone_;
}

std::optional<std::string> BarreFactice::ajouter_entree(const std::string& titre) {
  // A refusal comes before the counter moves: no identifier is used up and nothing is noted.
  if (refuser_entrees_) return std::nullopt;
  std::string id = "e";  // appended: g++ 12 flags a literal + std::string&& with a false -Wrestrict
  id.append(std::to_string(++entrees_));
  noter("entree " + id + " " + titre);
  return id;
}

bool BarreFactice::ajouter_separateur() {
  // Separators draw from the same counter as entries, so entry, separator, entry are numbered e1,
  // e2, e3.
  noter("separateur e" + std::to_string(++entrees_));
  return true;
}

void BarreFactice::sur_choix(std::function<void(const std::string&)> gestionnaire) {
  // Set without the mutex and read without it when a choice is played: install the handler before
  // executer() runs, or from the thread that runs it.
  choix_ = std::move(gestionnaire);
}

void BarreFactice::poster(std::optional<std::string> identifiant) {
  std::lock_guard l(m_);
  script_.push_back({EvenementBarre{EvenementBarre::Type::utilisateur, std::move(identifiant)}, {}});
}

int BarreFactice::executer(const std::function<void(const EvenementBarre&)>& traiter) {
  {
    std::lock_guard l(m_);
    // Put at the front because the test has usually queued its steps already, and the start event
    // must precede them.
    script_.push_front({EvenementBarre{EvenementBarre::Type::demarrage, std::nullopt}, {}});
  }
  for (;;) {
    Pas pas;
    {
      std::lock_guard l(m_);
      // Looked at before the queue, so steps left after terminer() are not played. The status is
      // kept: a later call returns it at once, without even the start event.
      if (statut_) return *statut_;
      if (script_.empty()) return -1;
      // Taken out under the lock but played after it is released, because handlers call back into
      // methods that lock, such as poster() or titrer().
      pas = std::move(script_.front());
      script_.pop_front();
    }
    if (pas.evenement) traiter(*pas.evenement);
    if (pas.action) pas.action();
  }
}

CreationElement BarreFactice::creer_element(const IconeRvba& icone, const std::string& infobulle) {
  {
    std::lock_guard l(m_);
    icone_ = icone;
  }
  // The icon is kept and the call noted whatever creation_ answers, so a test of a refused element
  // still sees what was asked.
  noter("element " + std::to_string(icone.largeur) + "x" + std::to_string(icone.hauteur) + " " + infobulle);
  return creation_;
}

void BarreFactice::titrer(const std::string& identifiant, const std::string& titre) {
  noter("titrer " + identifiant + " " + titre);
}

void BarreFactice::retirer_element() { noter("retirer"); }

void BarreFactice::terminer(int statut) {
  noter("terminer " + std::to_string(statut));
  std::lock_guard l(m_);
  // Does not interrupt the step being played; executer() sees the status when its loop comes round
  // again.
  statut_ = statut;
}
