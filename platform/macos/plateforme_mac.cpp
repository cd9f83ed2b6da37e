#include "platform/macos/plateforme_mac.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/texte.h"
#include "base/utf8.h"
#include "platform/macos/commandes_mac.h"
#include "platform/macos/touches_mac.h"

namespace {

const char* maison_du_processus() { return std::getenv("HOME"); }

// Taller icons are scaled down to this; the menu bar is 24 points high.
constexpr double HAUTEUR_ICONE = 22;

// The side of an app's icon drawn for a key: sharp on a key of a Retina tablet.
constexpr int COTE_ICONE_APPLI = 128;

}  // namespace

std::filesystem::path dossier_mac(const char* maison) {
  return std::filesystem::path(maison ? maison : "") / "Library/Application Support/Quillmarsh";
}

std::filesystem::path dossier_icones_mac(const char* maison) {
  return std::filesystem::path(maison ? maison : "") / "Library/Caches/Quillmarsh/icones";
}

std::filesystem::path fichier_icone_mac(const std::filesystem::path& dossier, const std::string& bundle) {
  return dossier / (en_hex(sha256(bundle)) + ".png");
}

bool icone_a_jour_mac(const std::filesystem::path& fichier, const std::filesystem::path& bundle) {
  std::error_code ec_icone, ec_bundle;
  const auto dessinee = std::filesystem::last_write_time(fichier, ec_icone);
  const auto changee = std::filesystem::last_write_time(bundle, ec_bundle);
  return !ec_icone && !ec_bundle && dessinee >= changee;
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

TexteMac texte_mac(std::string_view utf8) {
  TexteMac r;
  std::u16string courant;
  const auto terminer = [&] {
    if (!courant.empty()) r.morceaux.push_back({0, std::move(courant)});
    courant.clear();
  };
  while (!utf8.empty()) {
    const PointUtf8 p = lire_point(utf8);
    if (p.longueur == 0) return {{Poste::refuse}, {}};
    utf8.remove_prefix(p.longueur);
    char32_t c = p.valeur;
    if (c == U'\r') {
      if (!utf8.empty() && utf8.front() == '\n') utf8.remove_prefix(1);
      c = U'\n';
    }
    if (c == U'\n' || c == U'\t') {
      terminer();
      r.morceaux.push_back({static_cast<uint16_t>(c == U'\n' ? 36 : 48), {}});
      continue;
    }
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return {{Poste::inexistante, c}, {}};
    const std::size_t taille = c > 0xffff ? 2 : 1;
    if (courant.size() + taille > MAC_UNITES_PAR_EVENEMENT) terminer();
    if (taille == 2) {
      courant.push_back(static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
      courant.push_back(static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
    } else {
      courant.push_back(static_cast<char16_t>(c));
    }
  }
  terminer();
  return r;
}

// A few milliseconds between events, so that apps reading the event queue keep up.
TexteTape PlateformeMac::taper_texte(std::string_view utf8) {
  const TexteMac t = texte_mac(utf8);
  if (t.issue.poste != Poste::fait) return t.issue;
  std::lock_guard l(texte_);
  for (const MorceauTexteMac& m : t.morceaux) {
    for (const bool bas : {true, false}) {
      const bool ok = m.unites.empty() ? systeme_.poster_clavier(m.touche, bas, 0) : systeme_.poster_unicode(m.unites, bas);
      if (!ok) return {Poste::refuse};
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  return {Poste::fait};
}

bool PlateformeMac::regler_volume(int pas) { return executeur_.executer(commande_mac_volume(pas)).reussi(); }

bool PlateformeMac::basculer_muet() { return executeur_.executer(commande_mac_muet()).reussi(); }

void PlateformeMac::jouer_son_fin() { executeur_.executer(commande_mac_son_fin()); }

void PlateformeMac::ouvrir(const std::string& adresse) { executeur_.executer(commande_mac_ouvrir(adresse)); }

bool PlateformeMac::ouvrir_adresse(const std::string& adresse) {
  return executeur_.executer(commande_mac_ouvrir(adresse)).reussi();
}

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

std::vector<std::optional<std::filesystem::path>> PlateformeMac::icones_applications(
    const std::vector<std::filesystem::path>& entrees) {
  std::vector<std::optional<std::filesystem::path>> icones(entrees.size());
  const char* maison = maison_du_processus();
  if (!maison || *maison != '/') return icones;
  const std::filesystem::path dossier = dossier_icones_mac(maison);
  std::error_code ec;
  std::filesystem::create_directories(dossier, ec);
  if (ec) return icones;
  for (std::size_t i = 0; i < entrees.size(); ++i) {
    const std::filesystem::path fichier = fichier_icone_mac(dossier, entrees[i].string());
    // Drawn once per bundle version: the workspace's call costs more than reading the file.
    if (icone_a_jour_mac(fichier, entrees[i])) {
      icones[i] = fichier;
      continue;
    }
#if defined(__APPLE__) || defined(QM_VERIFICATION_MAC)
    if (dessiner_icone_mac(entrees[i].string(), fichier.string(), COTE_ICONE_APPLI)) icones[i] = fichier;
#else
    // Built elsewhere only for the tests of the plain logic: nothing draws here.
    (void)COTE_ICONE_APPLI;
#endif
  }
  return icones;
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
