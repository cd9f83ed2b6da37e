/*
 * Polls Home Assistant for the entities placed on keys and publishes their states into the shared
 * Etat. A cycle has three stages: copy the connection and the ids under a Lecture, query the
 * network with no lock held, then take a Modification to compare and publish. Because the settings
 * can change during the middle stage, the last one checks the connection again before it writes.
 */
#include "maison/maison_veille.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "maison/maison_client.h"
#include "maison/maison_domaines.h"

void rafraichir(Partage& p, const Maison& maison, const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, std::optional<EtatMaison>>> lus;
  lus.reserve(ids.size());
  for (const std::string& id : ids) {
    auto etat = lire_etat(maison, id);
    // A failed read is kept as an empty optional, which later removes the entity's old state
    // instead of leaving it on show.
    lus.emplace_back(id, etat ? std::optional(rendre_etat(id, *etat)) : std::nullopt);
  }

  Modification m(p);
  Etat& e = m.etat();
  // Results read with a connection that is no longer the one in force are stale.
  if (e.config.maison.url != maison.url || e.config.maison.jeton != maison.jeton) return;
  // A failed read counts as a change only if a state was stored; a good one only if it is new or
  // its text or lit flag differs. Without a change, changee is not called.
  const bool change = std::any_of(lus.begin(), lus.end(), [&](const auto& lu) {
    auto it = e.etats_maison.find(lu.first);
    if (!lu.second) return it != e.etats_maison.end();
    return it == e.etats_maison.end() || it->second.valeur != lu.second->valeur ||
           it->second.allume != lu.second->allume;
  });
  if (!change) return;
  // Filled aside and swapped in, so a failure half-way changes nothing the view was written from.
  auto etats = e.etats_maison;
  for (auto& [id, etat] : lus) {
    if (etat) {
      etats[id] = std::move(*etat);
    } else {
      etats.erase(id);
    }
  }
  e.etats_maison.swap(etats);
  m.changee();
}

void veiller_une_fois(Partage& p) {
  Maison copie;
  std::vector<std::string> ids;
  {
    const Lecture l(p);
    const Etat& e = l.etat();
    if (!e.derniere_visite || e.config.maison.url.empty()) return;
    const auto ecoule =
        std::chrono::duration_cast<std::chrono::seconds>(Monotone::now() - *e.derniere_visite);
    // The count is cut to whole seconds, so 44.9 s after the last visit still polls and 45 s does
    // not.
    if (ecoule.count() > 44) return;
    copie = e.config.maison;
    for (const Page& page : e.config.pages)
      for (const Touche& t : page.touches)
        if (const auto* a = std::get_if<ActionMaison>(&t.action)) ids.push_back(a->entite);
  }
  // unique drops only neighbouring duplicates, hence the sort; an entity on several keys is then
  // read once per cycle.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (!ids.empty()) rafraichir(p, copie, ids);
}

[[noreturn]] void veiller_maison(Partage& p) {
  for (;;) {
    // Sleeping first means that a cycle that threw is also followed by the pause.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The thread must outlive any one failed cycle.
    try {
      veiller_une_fois(p);
    } catch (const std::exception&) {
    }
  }
}
