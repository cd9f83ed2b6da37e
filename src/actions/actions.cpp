#include "actions/actions.h"

#include <system_error>
#include <type_traits>

#include "etat/etat.h"
#include "langue/langue.h"
#include "maison/maison.h"
#include "actions/minuteur.h"
#include "platform/plateforme.h"
#include "reglages/touches_clavier.h"
#include "base/utf8.h"

namespace {

Resultat clavier_bloque(Plateforme& pf) { return echec(traduire(pf.message_clavier_bloque())); }

Resultat touche_media(Plateforme& pf, ToucheMedia touche) {
  if (!pf.acces_clavier()) return clavier_bloque(pf);
  for (bool enfoncee : {true, false}) {
    if (pf.poster_media({touche, enfoncee}) != Poste::fait) return clavier_bloque(pf);
  }
  return {};
}

}  // namespace

Resultat appuyer(Partage& p, const Touche& touche, bool long_appui, const Maison& maison) {
  Plateforme& pf = p.plateforme;
  return std::visit(
      [&](const auto& a) -> Resultat {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Raccourci>) {
          return envoyer_raccourci(pf, a.code, a.modificateurs);
        } else if constexpr (std::is_same_v<A, Application>) {
          return ouvrir_application(pf, a.chemin);
        } else if constexpr (std::is_same_v<A, Son>) {
          return commande_son(pf, a.commande);
        } else if constexpr (std::is_same_v<A, Minuteur>) {
          return appuyer_minuteur(p, touche.id, a.secondes, long_appui);
        } else {
          static_assert(std::is_same_v<A, ActionMaison>);
          return appuyer_maison(p, maison, a.entite);
        }
      },
      touche.action);
}

Resultat envoyer_raccourci(Plateforme& pf, std::string_view nom, const Modificateurs& m) {
  // The permission comes first, so a blocked keyboard is reported even for an unknown name.
  if (!pf.acces_clavier()) return clavier_bloque(pf);
  if (!chercher_touche_clavier(nom)) return echec(traduire(pf.message_touche_absente()));
  EvenementTouche e;
  e.touche = std::string(nom);
  e.modificateurs = {m.ctrl, m.alt, m.maj, m.meta};
  for (bool enfoncee : {true, false}) {
    e.enfoncee = enfoncee;
    switch (pf.poster_touche(e)) {
      case Poste::fait:
        break;
      case Poste::inexistante:
        return echec(traduire(pf.message_touche_absente()));
      case Poste::refuse:
        return clavier_bloque(pf);
    }
  }
  return {};
}

Resultat commande_son(Plateforme& pf, CommandeSon c) {
  switch (c) {
    case CommandeSon::plus:
    case CommandeSon::moins:
    case CommandeSon::muet: {
      const bool fait = c == CommandeSon::muet ? pf.basculer_muet() : pf.regler_volume(c == CommandeSon::plus ? 6 : -6);
      if (!fait) return echec(traduire(pf.message_volume()));
      return {};
    }
    case CommandeSon::lecture:
      return touche_media(pf, ToucheMedia::lecture);
    case CommandeSon::suivant:
      return touche_media(pf, ToucheMedia::suivant);
    case CommandeSon::precedent:
      return touche_media(pf, ToucheMedia::precedent);
  }
  return {};
}

Resultat ouvrir_application(Plateforme& pf, const std::string& chemin) {
  if (!pf.ouvrir_application(chemin)) return echec(traduire("This app does not open."));
  return {};
}

void chercher_applications(Plateforme& pf, const std::filesystem::path& dossier, std::vector<Appli>& liste,
                           bool sous_dossiers) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dossier, ec);
  if (ec) return;
  std::string base = dossier.string();
  if (base.empty() || base.back() != '/') base += '/';
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string nom = it->path().filename().string();
    const std::string chemin = base + nom;
    if (auto appli = pf.nom_application(chemin, nom)) {
      // The list travels as JSON and the path comes back to open the app: both must be text.
      if (utf8_valide(*appli) && utf8_valide(chemin)) liste.push_back({std::move(*appli), chemin});
      continue;
    }
    std::error_code ec_dossier;
    if (sous_dossiers && std::filesystem::is_directory(chemin, ec_dossier))
      chercher_applications(pf, chemin, liste, false);
  }
}
