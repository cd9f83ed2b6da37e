#include "api/connexion.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "etat/etat.h"
#include "reglages/fichier_atomique.h"
#include "base/json_strict.h"
#include "langue/langue.h"
#include "platform/plateforme.h"

using nlohmann::json;

// data/org.quillmarsh.Quillmarsh.desktop, compiled in.
extern const char qm_entree_bureau[];
extern const std::size_t qm_entree_bureau_taille;

namespace {

// Two pages flipping the switch at once must not interleave a write and a removal.
std::mutex serie;

struct Demande {
  bool active = false;
};
Attendu<Demande> lire_demande(const json& v) {
  LecteurJson l(v, {"active"});
  Demande d;
  l.booleen("active", d.active);
  return l.fin(std::move(d));
}

// Only a regular file is an entry the session starts: a link, a folder or a FIFO planted
// there is not.
bool presente(const std::filesystem::path& entree) {
  std::error_code e;
  return std::filesystem::symlink_status(entree, e).type() == std::filesystem::file_type::regular && !e;
}

Reponse etat(const std::optional<std::filesystem::path>& entree) {
  return Reponse::succes({{"active", entree && presente(*entree)}, {"disponible", entree.has_value()}});
}

}  // namespace

std::string texte_entree_connexion() {
  // The menu entry's own keys (its TryExec makes a session skip the entry once the program is
  // removed); the mark makes this start wait for a tray that comes up after
  // the session's programs, and the last key asks GNOME to start it.
  const std::string_view menu(qm_entree_bureau, qm_entree_bureau_taille);
  std::string texte;
  for (std::string_view reste = menu; !reste.empty();) {
    const std::size_t fin = reste.find('\n');
    const std::string_view ligne = reste.substr(0, fin == std::string_view::npos ? reste.size() : fin + 1);
    reste.remove_prefix(ligne.size());
    if (ligne.starts_with("Exec=")) {
      texte += "Exec=env QUILLMARSH_CONNEXION=1 ";
      texte += ligne.substr(5);
    } else {
      texte += ligne;
    }
  }
  if (!texte.empty() && texte.back() != '\n') texte += '\n';
  texte += "X-GNOME-Autostart-enabled=true\n";
  return texte;
}

bool ecrire_atomiquement(const std::filesystem::path& cible, std::string_view texte) {
  std::error_code e;
  std::filesystem::create_directories(cible.parent_path(), e);
  if (e) return false;
  // An autostart entry is as readable as any other desktop entry.
  std::string nom = ".";
  nom += cible.filename().string();
  nom += ".tmp";
  const std::filesystem::path temporaire = cible.parent_path() / nom;
  return ecrire_fichier_atomique(cible, temporaire, texte, 0644).ok();
}

Reponse api_connexion(Partage& p, Requete& r) {
  if (r.methode != "GET" && r.methode != "POST") return Reponse::erreur(404, traduire("Page not found."));
  const std::optional<std::filesystem::path> entree = p.plateforme.entree_connexion();
  if (r.methode == "GET") return etat(entree);

  auto corps = lire_corps(r);
  if (!corps) return corps.erreur();
  auto demande = lire_document(*corps, lire_demande);
  if (!demande) return Reponse::erreur(400, traduire("Unreadable request."));
  if (!entree) return Reponse::erreur(409, traduire("Start at login is not available on this system."));

  std::lock_guard l(serie);
  if (demande->active) {
    if (!ecrire_atomiquement(*entree, texte_entree_connexion())) {
      return Reponse::erreur(
          422, traduire_avec("Could not turn on start at login: {} cannot be written.", entree->parent_path().string()));
    }
  } else {
    std::error_code e;
    std::filesystem::remove(*entree, e);
    if (e) {
      return Reponse::erreur(
          422, traduire_avec("Could not turn off start at login: {} cannot be removed.", entree->string()));
    }
    synchroniser_dossier(entree->parent_path());
  }
  return etat(entree);
}
