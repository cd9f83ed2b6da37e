/*
 * Answers a tablet's three requests: waiting for a new state, pressing a key and pairing. The
 * first two look up the X-Jeton token among the paired devices before anything else; pairing takes
 * a code instead and gives out a token. Shared state is touched only inside a Modification, kept
 * in short scopes so that reading a body or running an action happens without it.
 */
#include "api_tablette.h"

#include <limits>
#include <optional>

#include "actions.h"
#include "appairage.h"
#include "etat.h"
#include "json_strict.h"
#include "langue.h"

namespace {

constexpr const char* A_APPAIRER = "This tablet needs pairing.";

Reponse illisible() { return Reponse::erreur(400, traduire("Unreadable request.")); }
Reponse non_appairee() { return Reponse::erreur(401, traduire(A_APPAIRER)); }

// long_appui stays false when the request leaves "long" out; a "long" of another type, null
// included, makes the whole request unreadable.
struct Appui {
  std::string id;
  bool long_appui = false;
};

struct Demande {
  std::string code;
};

// A record comes as an object (unknown members ignored) or as an array of its members in
// declaration order, where trailing optional members may be left out.
const nlohmann::json* membre(const nlohmann::json& v, std::string_view nom, std::size_t rang) {
  if (v.is_object()) {
    auto it = v.find(nom);
    return it == v.end() ? nullptr : &*it;
  }
  return rang < v.size() ? &v[rang] : nullptr;
}

// Too long an array is refused, while an object may carry extra members. An empty array passes
// here and fails later, when its first member is missing.
bool forme_record(const nlohmann::json& v, std::size_t membres) {
  return v.is_object() || (v.is_array() && v.size() <= membres);
}

std::optional<Appui> lire_appui(std::string_view corps) {
  auto v = analyser_strict(corps);
  if (!v || !forme_record(*v, 2)) return std::nullopt;
  Appui a;
  const nlohmann::json* id = membre(*v, "id", 0);
  if (!id || !id->is_string()) return std::nullopt;
  a.id = id->get<std::string>();
  if (const nlohmann::json* l = membre(*v, "long", 1)) {
    if (!l->is_boolean()) return std::nullopt;
    a.long_appui = l->get<bool>();
  }
  return a;
}

std::optional<Demande> lire_demande(std::string_view corps) {
  auto v = analyser_strict(corps);
  if (!v || !forme_record(*v, 1)) return std::nullopt;
  const nlohmann::json* code = membre(*v, "code", 0);
  if (!code || !code->is_string()) return std::nullopt;
  return Demande{code->get<std::string>()};
}

}  // namespace

// The first "version=" wins, and one leading plus is dropped: "a=1&version=+12&version=9" gives
// 12. A missing, empty, non-numeric or overflowing value gives 0.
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
  for (char c : valeur) {
    if (c < '0' || c > '9') return 0;
    const auto chiffre = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161, a next digit of 5 just reaches the maximum and 6 returns 0.
    if (n > (std::numeric_limits<uint64_t>::max() - chiffre) / 10) return 0;
    n = n * 10 + chiffre;
  }
  return n;
}

Reponse api_etat(Partage& p, Requete& r, std::string_view query) {
  const std::string jeton = entete(r, "X-Jeton");
  {
    Modification m(p);
    if (!trouver_appareil(m.etat().config.appareils, jeton)) return non_appairee();
    m.etat().derniere_visite = Monotone::now();
  }
  const uint64_t connue = version_demandee(query);
  Modification m(p);
  attendre_changement(m, connue);
  // Stamped again because the first stamp dates from before the wait.
  m.etat().derniere_visite = Monotone::now();
  // The tablet may have been forgotten while it waited.
  if (!trouver_appareil(m.etat().config.appareils, jeton)) return non_appairee();
  // The view is built under the same Modification as the token check above, so both see one state.
  return Reponse::succes(vue_tablette(m.etat()));
}

Reponse api_appui(Partage& p, Requete& r) {
  const std::string jeton = entete(r, "X-Jeton");
  {
    Modification m(p);
    // Checked before the body is read, so a stranger cannot make us read megabytes.
    if (!trouver_appareil(m.etat().config.appareils, jeton)) return non_appairee();
  }
  auto corps = lire_corps(r);
  if (!corps) return corps.erreur();
  const auto appui = lire_appui(*corps);
  if (!appui) return illisible();

  std::optional<Touche> touche;
  Maison maison;
  {
    Modification m(p);
    const Touche* t = trouver_touche(m.etat().config, appui->id);
    if (!t) return Reponse::erreur(404, traduire("This key no longer exists."));
    // The key and the Home Assistant settings are copied because t points into the configuration,
    // which may change once this scope ends.
    touche = *t;
    maison = m.etat().config.maison;
  }
  // No lock held: an action may run a program or call Home Assistant.
  const Resultat res = appuyer(p, *touche, appui->long_appui, maison);
  if (!res.ok()) return Reponse::erreur(502, *res.message);
  return Reponse::succes(nlohmann::json::object());
}

Reponse api_appairer(Partage& p, Requete& r) {
  auto corps = lire_corps(r);
  if (!corps) return corps.erreur();
  // An unreadable body stops here, before tenter_code, so it is never tried as a code.
  const auto demande = lire_demande(*corps);
  if (!demande) return illisible();
  const std::string nom = nom_appareil(entete(r, "User-Agent"));
  switch (tenter_code(p, demande->code)) {
    case Tentative::refusee:
      return Reponse::erreur(403, traduire("This code does not match the one on the computer."));
    case Tentative::bloquee:
      return Reponse::erreur(429, traduire("Too many attempts. Wait a minute, then type the new code."));
    case Tentative::acceptee:
      break;
  }
  const std::string jeton = nouveau_jeton();
  // The tablet receives its token only after appairer succeeds; on failure it gets the translated
  // message instead.
  if (auto a = appairer(p, nom, jeton); !a) return Reponse::erreur(500, a.erreur());
  return Reponse::succes({{"jeton", jeton}});
}
