#include "api/api_tablette.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "actions/actions.h"
#include "api/appairage.h"
#include "etat/etat.h"
#include "base/json_strict.h"
#include "base/texte.h"
#include "langue/langue.h"

namespace {

constexpr const char* A_APPAIRER = "This tablet needs pairing.";

Reponse illisible() { return Reponse::erreur(400, traduire("Unreadable request.")); }
Reponse non_appairee() { return Reponse::erreur(401, traduire(A_APPAIRER)); }

struct Appui {
  std::string id;
  bool long_appui = false;
};

struct Demande {
  std::string code;
};

// Whether a Content-Type names JSON: the media type without its parameters, any case.
bool type_json(std::string_view type) {
  type = type.substr(0, type.find(';'));
  return egal_sans_casse(rogner(type, " \t"), "application/json");
}

Attendu<Appui> lire_appui(const nlohmann::json& v) {
  LecteurJson l(v, {"id", "long"});
  Appui a;
  l.texte("id", a.id);
  l.booleen("long", a.long_appui, Presence::facultatif);
  return l.fin(std::move(a));
}

Attendu<Demande> lire_demande(const nlohmann::json& v) {
  LecteurJson l(v, {"code"});
  Demande d;
  l.texte("code", d.code);
  return l.fin(std::move(d));
}

}  // namespace

uint64_t version_demandee(std::string_view query) {
  std::string_view valeur;
  bool trouvee = false;
  while (!trouvee) {
    const auto et = query.find('&');
    const std::string_view morceau = query.substr(0, et);
    if (morceau.starts_with("version=")) {
      valeur = morceau.substr(8);
      trouvee = true;
    }
    if (et == std::string_view::npos) break;
    query.remove_prefix(et + 1);
  }
  if (!trouvee) return 0;
  if (valeur.starts_with('+')) valeur.remove_prefix(1);
  if (valeur.empty()) return 0;
  uint64_t n = 0;
  const char* fin = valeur.data() + valeur.size();
  const auto [arret, erreur] = std::from_chars(valeur.data(), fin, n);
  if (erreur != std::errc{} || arret != fin) return 0;  // not digits alone, or too large
  return n;
}

Reponse api_etat(Partage& p, Requete& r, std::string_view query) {
  const std::string jeton = entete(r, "X-Jeton");
  // Its fingerprint once, outside the lock: every poll of a change passes through it.
  const std::string empreinte = empreinte_de(jeton);
  const auto appairee = [&](const Etat& e) -> const Appareil* {
    for (const Appareil& a : e.config.appareils)
      if (a.empreinte == empreinte) return &a;
    return nullptr;
  };
  {
    Modification m(p);
    const Appareil* a = appairee(m.lue());
    if (!a) return non_appairee();
    m.visite();
    m.vu(*a);
  }
  const uint64_t connue = version_demandee(query);
  std::shared_ptr<const VueTexte> vue;
  Murale::time_point maintenant;
  bool ecran_allume = false;
  {
    Modification m(p);
    attendre_changement(m, connue);
    m.visite();
    // The tablet may have been forgotten while it waited.
    const Appareil* a = appairee(m.lue());
    if (!a) return non_appairee();
    m.vu(*a);
    ecran_allume = a->ecran_allume;
    vue = vue_texte(m);
    maintenant = Murale::now();
  }
  std::string texte = vue->texte(maintenant);
  // The written view is shared by every tablet; this tablet's own member goes in per answer,
  // first as it sorts before "langue".
  if (ecran_allume && texte.starts_with('{')) texte.insert(1, "\"ecran_allume\":true,");
  return Reponse::texte(std::move(texte));
}

Reponse api_appui(Partage& p, Requete& r) {
  const std::string jeton = entete(r, "X-Jeton");
  {
    Modification m(p);
    // Checked before the body is read, so a stranger cannot make us read megabytes.
    const Appareil* a = trouver_appareil(m.lue().config.appareils, jeton);
    if (!a) return non_appairee();
    // A contact for the settings view's list; the tablet view stays as it is.
    m.vu(*a);
  }
  auto corps = lire_corps(r);
  if (!corps) return corps.erreur();
  const auto appui = lire_document(*corps, lire_appui);
  if (!appui) return illisible();

  std::optional<Touche> touche;
  Maison maison;
  {
    const Lecture l(p);
    const Touche* t = trouver_touche(l.etat().config, appui->id);
    if (!t) return Reponse::erreur(404, traduire("This key no longer exists."));
    touche = *t;
    maison = l.etat().config.maison;
  }
  // No lock held: an action may run a program or call Home Assistant.
  const Resultat res = appuyer(p, *touche, appui->long_appui, maison);
  if (!res) return Reponse::erreur(502, res.erreur());
  return Reponse::succes(nlohmann::json::object());
}

Reponse api_appairer(Partage& p, Requete& r) {
  // The tablet page always sends JSON, which a page of another site cannot send here without
  // a preflight that is never granted. Refused before any attempt is counted, so such pages
  // cannot use up the attempts and keep pairing locked.
  if (!type_json(entete(r, "Content-Type"))) return illisible();
  auto corps = lire_corps(r);
  if (!corps) return corps.erreur();
  const auto demande = lire_document(*corps, lire_demande);
  if (!demande) return illisible();
  const std::string nom = nom_appareil(entete(r, "User-Agent"));
  switch (tenter_code(p, demande->code)) {
    case Tentative::refusee:
      return Reponse::erreur(403, traduire("This code does not match the one on the computer."));
    case Tentative::bloquee:
      return Reponse::erreur(429, traduire("Too many attempts. Wait a minute, then type the new code."));
    case Tentative::panne:
      return Reponse::erreur(500, traduire("Internal error."));
    case Tentative::acceptee:
      break;
  }
  const auto jeton = nouveau_jeton();
  if (!jeton) return Reponse::erreur(500, traduire("Internal error."));
  if (auto a = appairer(p, nom, *jeton); !a) return Reponse::erreur(500, a.erreur());
  return Reponse::succes({{"jeton", *jeton}});
}
