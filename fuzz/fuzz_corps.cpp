// The request bodies, read through the real routes: a press from a paired tablet, a pairing
// attempt, the settings changes, and the records the settings file shares with the API.
//
// The first byte picks the route, the rest is the body. Saves go to a folder that cannot be
// created (its parent is a file), so a body that reads well is answered by a failed save at
// once instead of a disk write; presses reach the recording fake platform, and the only
// Home Assistant key has no connection, so nothing leaves the process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "aides/plateforme_factice.h"
#include "api/appairage.h"
#include "reglages/config.h"
#include "etat/etat.h"
#include "base/json_strict.h"
#include "api/routes.h"

namespace {

constexpr const char* CLE = "cle-des-reglages-de-fuzz";
constexpr const char* JETON = "jeton-de-la-tablette-de-fuzz-000";
constexpr const char* CODE = "424242";

struct Banc {
  PlateformeFactice plateforme;
  std::string fichier;  // the file that stands where the data folder's parent should be
  Partage partage;

  static std::string creer_fichier() {
    char modele[] = "/tmp/qm-fuzz-corps-XXXXXX";
    const int fd = ::mkstemp(modele);
    if (fd < 0) std::abort();
    ::close(fd);
    return modele;
  }

  Banc()
      : fichier(creer_fichier()),
        partage(std::filesystem::path(fichier) / "donnees", CLE, 8080, plateforme) {
    Config c = config_par_defaut();
    c.pages.front().touches.push_back(Touche{"app", 11, "App", "vert", Application{"/usr/share/applications/x.desktop", "X"}});
    Page deuxieme{"Maison", {Touche{"lampe", 0, "Lampe", "ambre", ActionMaison{"light.salon"}}}};
    c.pages.push_back(std::move(deuxieme));
    c.appareils.push_back(Appareil{"tablette0001", "Tablette", empreinte_de(JETON)});
    Modification(partage).etat().config = std::move(c);
  }
  ~Banc() { std::remove(fichier.c_str()); }
};

Banc& banc() {
  static Banc b;
  return b;
}

struct Route {
  const char* chemin;
  bool reglages;  // needs the settings key and the computer as peer
};

constexpr Route ROUTES[] = {
    {"/api/appui", false},
    {"/api/appairer", false},
    {"/api/reglages/pages", true},
    {"/api/reglages/oublier", true},
    {"/api/reglages/langue", true},
};

// The readers of records that the routes above cannot reach without a disk write or a call
// to Home Assistant.
void lire_enregistrements(std::string_view corps) {
  (void)lire_document(corps, lire_maison);
  (void)lire_document(corps, lire_page);
  (void)lire_document(corps, lire_touche);
  (void)lire_document(corps, lire_appareil);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, std::size_t taille) {
  if (taille == 0) return 0;
  Banc& b = banc();
  const std::string corps(reinterpret_cast<const char*>(octets) + 1, taille - 1);
  const std::size_t choix = octets[0] % (std::size(ROUTES) + 1);
  if (choix == std::size(ROUTES)) {
    lire_enregistrements(corps);
    return 0;
  }
  const Route& route = ROUTES[choix];

  b.plateforme.effacer();
  {
    // A fresh code and no lock-out, so every attempt is read as the first one.
    Modification(b.partage).etat().appairage = Appairage{CODE, std::nullopt, 0};
  }

  Requete r;
  r.methode = "POST";
  r.cible = route.chemin;
  r.limite = limite_corps(r.methode, r.cible, r.pair);  // as the transport sets it
  r.pair = route.reglages ? "127.0.0.1" : "192.168.1.20";
  r.entetes = {{"Host", "127.0.0.1:8080"},
               {"Content-Type", "application/json"},
               {"User-Agent", "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)"}};
  if (route.reglages) r.entetes.push_back({"X-Admin", CLE});
  else r.entetes.push_back({"X-Jeton", JETON});
  r.lire = [&corps](std::size_t limite) {
    LectureCorps l;
    l.trop_long = corps.size() > limite;
    l.octets = corps.substr(0, limite);
    return l;
  };

  const ReponseHttp reponse = traiter_requete(b.partage, r, true);
  // An escaped fault turns into 500. The one expected 500 is a pairing whose code matched,
  // then whose save failed.
  const bool sauvegarde = reponse.corps.find("Could not save") != std::string::npos;
  if (reponse.statut == 500 && !(choix == 1 && sauvegarde)) {
    std::fprintf(stderr, "500 from %s: %s\n", route.chemin, reponse.corps.c_str());
    std::abort();
  }
  return 0;
}
