#include "platform/macos/plateforme_mac.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/macos/commandes_mac.h"
#include "platform/macos/touches_mac.h"

namespace {

const char* maison_du_processus() { return std::getenv("HOME"); }

// Taller icons are scaled down to this; the menu bar is 24 points high.
constexpr double HAUTEUR_ICONE = 22;

}  // namespace

std::filesystem::path dossier_mac(const char* maison) {
  return std::filesystem::path(maison ? maison : "") / "Library/Application Support/Quillmarsh";
}

std::vector<std::filesystem::path> dossiers_applications_mac(const char* maison) {
  // Joined as text: an empty home must give "/Applications", not a relative path.
  return {"/Applications", "/Applications/Utilities", "/System/Applications",
          "/System/Applications/Utilities", std::string(maison ? maison : "") + "/Applications"};
}

std::optional<std::string> nom_bundle_mac(std::string_view nom) {
  const size_t point = nom.rfind('.');
  if (point == std::string_view::npos || point == 0 || nom.substr(point + 1) != "app") return std::nullopt;
  return std::string(nom.substr(0, point));
}

TaillePoints taille_icone_mac(uint32_t largeur, uint32_t hauteur) {
  if (largeur == 0 || hauteur == 0) return {};
  const double h = std::min<double>(hauteur, HAUTEUR_ICONE);
  return {std::round(h * largeur / hauteur * 100) / 100, h};
}

bool icone_valide_mac(const IconeRvba& icone) {
  return icone.largeur > 0 && icone.hauteur > 0 &&
         icone.pixels.size() == static_cast<std::size_t>(icone.largeur) * icone.hauteur * 4;
}

bool synchroniser_par(int fd, AppelSynchro complete, AppelSynchro simple) {
  while (complete(fd) == -1) {
    if (errno == EINTR) continue;
    // Network and FAT-style file systems refuse the full sync; a plain one is then all there is.
    if (errno != ENOTSUP && errno != EINVAL && errno != ENOTTY) return false;
    while (simple(fd) == -1) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  return true;
}

PlateformeMac::PlateformeMac(SystemeMac& systeme, Executeur& executeur)
    : systeme_(systeme), executeur_(executeur) {}

std::string PlateformeMac::langue_systeme() {
  // The exit status is not looked at; a command that does not start gives no output.
  const Issue i = executeur_.executer(commande_mac_langues());
  return langue_depuis_defaults(i.demarre ? std::string_view(i.sortie) : std::string_view());
}

std::filesystem::path PlateformeMac::dossier_par_defaut() { return dossier_mac(maison_du_processus()); }

std::optional<std::string> PlateformeMac::nom_local() {
  Issue i = executeur_.executer(commande_mac_nom_local());
  if (!i.demarre) return std::nullopt;
  return std::move(i.sortie);
}

bool PlateformeMac::acces_clavier() { return systeme_.acces_evenements(); }

void PlateformeMac::demander_acces_clavier() {
  // The system shows its own prompt once; after that only the settings pane grants access.
  if (auto c = commande_mac_acces_clavier(systeme_.demander_evenements())) executeur_.executer(*c);
}

// The caller asks acces_clavier() once before a shortcut's events, so it is not asked again here.
Poste PlateformeMac::poster_touche(const EvenementTouche& e) {
  const std::optional<uint16_t> code = code_mac(e.touche);
  if (!code) return Poste::inexistante;
  return systeme_.poster_clavier(*code, e.enfoncee, drapeaux_mac(*code, e.modificateurs)) ? Poste::fait
                                                                                         : Poste::refuse;
}

Poste PlateformeMac::poster_media(const EvenementMedia& e) {
  return systeme_.poster_media(evenement_media_mac(e)) ? Poste::fait : Poste::refuse;
}

bool PlateformeMac::regler_volume(int pas) { return executeur_.executer(commande_mac_volume(pas)).reussi(); }

bool PlateformeMac::basculer_muet() { return executeur_.executer(commande_mac_muet()).reussi(); }

void PlateformeMac::jouer_son_fin() { executeur_.executer(commande_mac_son_fin()); }

void PlateformeMac::ouvrir(const std::string& adresse) { executeur_.executer(commande_mac_ouvrir(adresse)); }

bool PlateformeMac::ouvrir_application(const std::string& chemin) {
  return executeur_.executer(commande_mac_ouvrir_application(chemin)).reussi();
}

std::vector<std::filesystem::path> PlateformeMac::dossiers_applications() {
  return dossiers_applications_mac(maison_du_processus());
}

std::optional<std::string> PlateformeMac::nom_application(const std::filesystem::path&, std::string_view nom) {
  // A bundle is known by its name alone: it is not looked into, and a link is not followed.
  return nom_bundle_mac(nom);
}

std::vector<std::pair<std::string, std::string>> PlateformeMac::applications_integrees() {
  // Finder lives outside the scanned folders.
  return {{"Finder", "/System/Library/CoreServices/Finder.app"}};
}

std::optional<std::filesystem::path> PlateformeMac::entree_connexion() { return std::nullopt; }

const char* PlateformeMac::message_clavier_bloque() const {
  return "macOS is blocking shortcuts: allow Quillmarsh in System Settings, under Accessibility.";
}

const char* PlateformeMac::message_touche_absente() const { return "This key does not exist on a Mac."; }

const char* PlateformeMac::message_volume() const {
  return "The volume of this audio output cannot be set from the Mac.";
}

std::unique_ptr<Barre> PlateformeMac::creer_barre() { return systeme_.creer_barre(); }
