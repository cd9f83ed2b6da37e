/*
 * Keeps the countdown timers started by keys. A press moves a timer between absent, running,
 * paused and finished, while a polling loop marks the running ones whose end has passed and plays
 * the sound. Both sides change the same map, keyed by the key's id, through a Modification; a
 * timer without an entry is idle.
 */
#include "actions/minuteur.h"

#include <chrono>
#include <thread>

#include "etat/etat.h"
#include "platform/plateforme.h"

Resultat appuyer_minuteur(Partage& p, const std::string& id, uint32_t secondes, bool long_appui) {
  Modification m(p);
  auto& minuteurs = m.etat().minuteurs;
  if (long_appui) {
    // Erasing an id that has no entry leaves the map unchanged.
    minuteurs.erase(id);
  } else {
    const auto maintenant = Murale::now();
    auto it = minuteurs.find(id);
    if (it == minuteurs.end()) {
      EtatMinuteur e;
      e.phase = EtatMinuteur::Phase::marche;
      e.fin = maintenant + std::chrono::seconds(secondes);
      minuteurs.emplace(id, e);
    } else {
      EtatMinuteur& e = it->second;
      switch (e.phase) {
        case EtatMinuteur::Phase::marche:
          if (e.fin > maintenant) {
            e.phase = EtatMinuteur::Phase::pause;
            // A 60-second timer pressed after 20 seconds keeps 40 here, and the next press sets
            // its end 40 seconds ahead.
            e.reste = std::chrono::duration_cast<std::chrono::nanoseconds>(e.fin - maintenant);
          } else {
            // Its end has come but the watcher has not rung yet: stop it, silently.
            minuteurs.erase(it);
          }
          break;
        case EtatMinuteur::Phase::pause:
          e.phase = EtatMinuteur::Phase::marche;
          e.fin = maintenant + std::chrono::duration_cast<Murale::duration>(e.reste);
          break;
        case EtatMinuteur::Phase::fini:
          minuteurs.erase(it);
          break;
      }
    }
  }
  // Tablets redraw after every press, even one that changed nothing.
  m.changee();
  return {};
}

bool verifier_minuteurs(Partage& p) {
  const auto maintenant = Murale::now();
  bool fini = false;
  {
    Modification m(p);
    for (auto& [id, e] : m.etat().minuteurs) {
      // The phase must be tested too, since a paused timer still holds its old end time.
      if (e.phase == EtatMinuteur::Phase::marche && e.fin <= maintenant) {
        e.phase = EtatMinuteur::Phase::fini;
        fini = true;
      }
    }
    if (fini) m.changee();
  }
  // One sound per check, played with nothing locked.
  if (fini) p.plateforme.jouer_son_fin();
  return fini;
}

// Does not return, so it needs its own thread.
void veiller_minuteurs(Partage& p) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    verifier_minuteurs(p);
  }
}
