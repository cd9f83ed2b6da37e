#include "remise.h"

#include <thread>

#include "etat.h"
#include "langue.h"
#include "platform/plateforme.h"

ReponseHttp repondre_ouvrir(Partage& p, const Requete& r) {
  if (entete(r, "X-Quillmarsh") != "1") return reponse_json(Reponse::erreur(404, traduire("Page not found.")));
  // The copy that asked waits 2 s for this answer, and xdg-open can keep a newly started
  // browser in the foreground: open on a thread of its own and answer at once.
  std::thread([&pf = p.plateforme, adresse = adresse_reglages(p)] {
    pf.ouvrir(adresse);
  }).detach();
  return reponse_json(Reponse::succes({{"application", "quillmarsh"}}));
}
