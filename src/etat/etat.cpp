/*
 * Keeps the shared state consistent when the config changes, lets callers wait for a new version,
 * and produces the JSON text of that state. The text is built in two steps: vue makes a JSON tree
 * with placeholders for running timers, and ecrire cuts it into pieces at those placeholders.
 * vue_texte caches the pieces per version and language, and VueTexte::texte joins them with the
 * times left at a given moment. One cached view thus serves many requests while the timers run
 * down.
 */
#include "etat/etat.h"

#include <unordered_set>

#include "base/json_strict.h"
#include "langue/langue.h"

void publier(Modification& m, Config nouvelle) {
  Etat& e = m.etat();
  e.config = std::move(nouvelle);
  // Both sets below hold views into e.config, not copies; filling them before the move could leave
  // them pointing at moved-out strings.
  std::unordered_set<std::string_view> ids;
  for (const Page& page : e.config.pages)
    for (const Touche& t : page.touches) ids.insert(t.id);
  std::erase_if(e.minuteurs, [&](const auto& entree) { return !ids.contains(entree.first); });
  std::unordered_set<std::string_view> tablettes;
  for (const Appareil& a : e.config.appareils) tablettes.insert(a.id);
  // A tablet that is no longer in the config loses its entry here, as a removed key loses its
  // timer above.
  std::erase_if(e.vus, [&](const auto& entree) { return !tablettes.contains(entree.first); });
  // Comes last, once the config and both maps agree.
  m.changee();
}

void attendre_changement(Modification& m, uint64_t connue) {
  const auto fin = Monotone::now() + std::chrono::seconds(20);
  // Tested for equality, not order: a caller whose known version is higher than the current one
  // also returns at once.
  while (m.lue().version == connue) {
    // Waiting gives up the lock, so the state may have changed in between and the loop reads the
    // version again.
    if (m.partage().reveil.wait_until(m.verrou(), fin) == std::cv_status::timeout) return;
  }
}

namespace {

// The pages tablets see and presses are looked up in.
const std::vector<Page>& pages_visibles(const Config& c) { return c.pages; }

}  // namespace

// The result points into c, so it is valid only as long as that config is neither replaced nor
// destroyed.
const Touche* trouver_touche(const Config& c, std::string_view id) {
  for (const Page& page : pages_visibles(c))
    for (const Touche& t : page.touches)
      if (t.id == id) return &t;
  return nullptr;
}

namespace {
// Truncates toward zero: 1,999,999 ns gives 1 ms.
int64_t millisecondes(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Running timers are written as binary values (never otherwise in a view) whose subtype is
// their index in `fins`, and are cut out when the text is written.
nlohmann::json vue(const Etat& e, std::vector<Murale::time_point>& fins) {
  nlohmann::json pages = nlohmann::json::array();
  for (const Page& page : pages_visibles(e.config)) {
    nlohmann::json touches = nlohmann::json::array();
    for (const Touche& t : page.touches) {
      nlohmann::json k = {{"id", t.id},
                          {"place", t.place},
                          {"libelle", t.libelle},
                          {"couleur", t.couleur},
                          {"type", type_action(t.action)}};
      // Without a picture the member is absent rather than empty.
      if (!t.image.empty()) k["image"] = t.image;
      if (const auto* son = std::get_if<Son>(&t.action)) {
        k["commande"] = nom_commande(son->commande);
      } else if (const auto* mn = std::get_if<Minuteur>(&t.action)) {
        auto it = e.minuteurs.find(t.id);
        if (it == e.minuteurs.end()) {
          k["phase"] = "arret";
          k["reste"] = static_cast<uint64_t>(mn->secondes) * 1000;
        } else {
          const EtatMinuteur& m = it->second;
          switch (m.phase) {
            case EtatMinuteur::Phase::marche:
              k["phase"] = "marche";
              // The index is taken before the push, so the first running timer gets 0 and its end
              // lands in fins[0].
              k["reste"] = nlohmann::json::binary({}, fins.size());
              fins.push_back(m.fin);
              break;
            case EtatMinuteur::Phase::pause:
              k["phase"] = "pause";
              k["reste"] = millisecondes(m.reste);
              break;
            case EtatMinuteur::Phase::fini:
              k["phase"] = "fini";
              k["reste"] = 0;
              break;
          }
        }
      } else if (const auto* ma = std::get_if<ActionMaison>(&t.action)) {
        auto it = e.etats_maison.find(ma->entite);
        if (it == e.etats_maison.end()) {
          // For an entity with no known state, "allume" is left out as well.
          k["valeur"] = traduire("Unavailable");
        } else {
          k["valeur"] = it->second.valeur;
          k["allume"] = it->second.allume;
        }
      }
      touches.push_back(std::move(k));
    }
    pages.push_back({{"nom", page.nom}, {"touches", std::move(touches)}});
  }
  return {{"version", e.version}, {"langue", code_langue()}, {"pages", std::move(pages)}};
}

// Compact JSON as json_compact writes it: members in the map's (byte) order, no spaces.
void ecrire(const nlohmann::json& v, const std::vector<Murale::time_point>& fins, VueTexte& t) {
  if (v.is_object()) {
    t.morceaux.back() += '{';
    bool premier = true;
    for (const auto& [nom, valeur] : v.items()) {
      if (!premier) t.morceaux.back() += ',';
      premier = false;
      t.morceaux.back() += json_compact(nom);
      t.morceaux.back() += ':';
      ecrire(valeur, fins, t);
    }
    t.morceaux.back() += '}';
  } else if (v.is_array()) {
    t.morceaux.back() += '[';
    bool premier = true;
    for (const auto& valeur : v) {
      if (!premier) t.morceaux.back() += ',';
      premier = false;
      ecrire(valeur, fins, t);
    }
    t.morceaux.back() += ']';
  } else if (v.is_binary()) {
    // Ends are stored again in the order the text meets them, and each opens a new piece. This
    // keeps one more piece than ends, with fins[i] falling between morceaux[i] and morceaux[i +
    // 1].
    t.fins.push_back(fins.at(v.get_binary().subtype()));
    t.morceaux.emplace_back();
  } else {
    t.morceaux.back() += json_compact(v);
  }
}

}  // namespace

// Two timers give three pieces: with 1500 ms left on the first and the second already over, the
// text is piece 0, "1500", piece 1, "0", piece 2. It reads just this object and its argument, so
// it needs no Modification.
std::string VueTexte::texte(Murale::time_point maintenant) const {
  std::string s = morceaux.front();
  for (std::size_t i = 0; i < fins.size(); ++i) {
    s += std::to_string(fins[i] > maintenant ? millisecondes(fins[i] - maintenant) : 0);
    s += morceaux[i + 1];
  }
  return s;
}

std::shared_ptr<const VueTexte> vue_texte(Modification& m) {
  const Etat& e = m.lue();
  const std::string langue = code_langue();
  auto& cache = m.texte_en_cache();
  // The language is part of the test because the view contains translated words and the language
  // code. The times left are not, as texte fills them in later.
  if (cache && cache->version == e.version && cache->langue == langue) return cache;
  std::vector<Murale::time_point> fins;
  const nlohmann::json v = vue(e, fins);
  auto t = std::make_shared<VueTexte>();
  t->version = e.version;
  t->langue = langue;
  // ecrire appends to the last piece, so one must exist before it starts.
  t->morceaux.emplace_back();
  ecrire(v, fins, *t);
  // Replaces the cached pointer only; a caller still holding the previous view keeps it alive.
  cache = t;
  return t;
}

uint64_t version_initiale() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Murale::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string adresse_reglages(const Partage& p) {
  // The key sits after the "#", a part of the address that browsers do not send in the request.
  return "http://127.0.0.1:" + std::to_string(p.port) + "/reglages#cle=" + p.cle;
}
