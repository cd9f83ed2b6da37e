/*
 * Changes the state held by a Modification, waits on it, and turns it into the JSON that describes
 * the keys. publier swaps in a config and drops the timers it orphans; attendre_changement sleeps
 * until the version differs from the one the caller knows, and vue_tablette then describes the
 * state with that version in it. Remaining times are worked out when the view is built, so a view
 * ages from that moment.
 */
#include "etat.h"

#include <unordered_set>

#include "langue.h"

void publier(Modification& m, Config nouvelle) {
  Etat& e = m.etat();
  e.config = std::move(nouvelle);
  // The set holds views into the strings of e.config, so it is filled after the move and must not
  // outlive this config.
  std::unordered_set<std::string_view> ids;
  for (const Page& page : e.config.pages)
    for (const Touche& t : page.touches) ids.insert(t.id);
  std::erase_if(e.minuteurs, [&](const auto& entree) { return !ids.contains(entree.first); });
  m.changee();
}

void attendre_changement(Modification& m, uint64_t connue) {
  // The deadline is set once: a wake-up that leaves the version unchanged does not restart the 20
  // seconds.
  const auto fin = Monotone::now() + std::chrono::seconds(20);
  while (m.etat().version == connue) {
    // The lock is released during the wait and held again on return. A timeout returns like a
    // change does, so the caller compares versions to tell them apart.
    if (m.partage().reveil.wait_until(m.verrou(), fin) == std::cv_status::timeout) return;
  }
}

const std::vector<Page>& pages_visibles(const Config& c) { return c.pages; }

// The first match wins. The pointer leads into c and dies when its pages are replaced; an unknown
// id gives nullptr.
const Touche* trouver_touche(const Config& c, std::string_view id) {
  for (const Page& page : pages_visibles(c))
    for (const Touche& t : page.touches)
      if (t.id == id) return &t;
  return nullptr;
}

namespace {
int64_t millisecondes(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
}  // namespace

nlohmann::json vue_tablette(const Etat& e) {
  const auto maintenant = Murale::now();
  nlohmann::json pages = nlohmann::json::array();
  for (const Page& page : pages_visibles(e.config)) {
    nlohmann::json touches = nlohmann::json::array();
    for (const Touche& t : page.touches) {
      nlohmann::json k = {{"id", t.id},
                          {"place", t.place},
                          {"libelle", t.libelle},
                          {"couleur", t.couleur},
                          {"type", type_action(t.action)}};
      if (const auto* son = std::get_if<Son>(&t.action)) {
        k["commande"] = nom_commande(son->commande);
      } else if (const auto* mn = std::get_if<Minuteur>(&t.action)) {
        auto it = e.minuteurs.find(t.id);
        if (it == e.minuteurs.end()) {
          k["phase"] = "arret";
          // Widened before the product: 5,000,000 s makes 5,000,000,000 ms, more than 32 bits
          // hold.
          k["reste"] = static_cast<uint64_t>(mn->secondes) * 1000;
        } else {
          const EtatMinuteur& m = it->second;
          switch (m.phase) {
            case EtatMinuteur::Phase::marche:
              k["phase"] = "marche";
              // A timer can be past its end while its phase is still marche; it then shows 0, not
              // a negative time.
              k["reste"] = m.fin > maintenant ? millisecondes(m.fin - maintenant) : 0;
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

uint64_t version_initiale() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Murale::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge version.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string adresse_reglages(const Partage& p) {
  return "http://127.0.0.1:" + std::to_string(p.port) + "/reglages#cle=" + p.cle;
}
