// The server core on loopback keep-alive connections: a static asset, and the tablet's view
// (GET /api/etat of a paired tablet, answered at once since its version is stale).
// Prints median and p99 latency in µs and requests per second, one client and eight.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "api/appairage.h"
#include "client_curl.h"
#include "reglages/config.h"
#include "etat/etat.h"
#include "http/serveur.h"

namespace {

using Horloge = std::chrono::steady_clock;

// Untimed exchanges at the start of each client's run; they still count towards the requests per
// second.
constexpr int ECHAUFFEMENT = 200;
constexpr int REQUETES = 5000;                 // per client
constexpr auto DUREE_MAX = std::chrono::seconds(20);  // per run, whatever N is

struct Mesure {
  std::vector<double> us;
  int echecs = 0;
  long connexions = 0;  // opened by the client; 1 when keep-alive held
};

// One client on one keep-alive connection, as a tablet's browser does.
Mesure client(const std::string& url, const std::vector<std::string>& entetes, Horloge::time_point limite) {
  Mesure m;
  ClientCurl c(url, entetes);
  m.us.reserve(REQUETES);
  // The deadline is checked between requests, so one already sent runs to its end. A run cut
  // during warm-up returns no latencies.
  for (int i = 0; i < ECHAUFFEMENT + REQUETES && Horloge::now() < limite; ++i) {
    std::string recu;
    const auto debut = Horloge::now();
    const long statut = c.un(recu);
    const auto fin = Horloge::now();
    m.connexions += c.connexions();
    // Failures are counted during warm-up too; after it, a failed exchange also leaves its latency
    // among the samples.
    if (statut != 200 || recu.empty()) ++m.echecs;
    if (i >= ECHAUFFEMENT) m.us.push_back(std::chrono::duration<double, std::micro>(fin - debut).count());
  }
  return m;
}

void mesurer(const char* nom, const std::string& url, const std::vector<std::string>& entetes, int clients) {
  const auto debut = Horloge::now();
  const auto limite = debut + DUREE_MAX;
  // Sized before the threads start and not resized while they run: each thread writes only its own
  // slot, so no lock is needed, and the slots are read after the joins.
  std::vector<Mesure> mesures(static_cast<std::size_t>(clients));
  std::vector<std::thread> fils;
  for (int i = 0; i < clients; ++i)
    fils.emplace_back([&, i] { mesures[static_cast<std::size_t>(i)] = client(url, entetes, limite); });
  for (auto& f : fils) f.join();
  const double secondes = std::chrono::duration<double>(Horloge::now() - debut).count();
  Mesure tout;
  for (auto& m : mesures) {
    tout.us.insert(tout.us.end(), m.us.begin(), m.us.end());
    tout.echecs += m.echecs;
    tout.connexions += m.connexions;
  }
  // Reached when the deadline fell before any client finished its warm-up; size() - 1 and back()
  // below need at least one sample.
  if (tout.us.empty()) {
    std::printf("%-24s clients=%d  no answers\n", nom, clients);
    return;
  }
  std::sort(tout.us.begin(), tout.us.end());
  // The index is rounded down in the sorted samples: with 40000 of them, p99 computes 0.99 * 39999
  // = 39599.01 and takes element 39599.
  const auto rang = [&](double q) { return tout.us[static_cast<std::size_t>(q * static_cast<double>(tout.us.size() - 1))]; };
  // The elapsed time covers the warm-up, so its requests are added back: eight full clients make
  // 40000 + 1600 = 41600.
  const double total = static_cast<double>(tout.us.size() + static_cast<std::size_t>(ECHAUFFEMENT * clients));
  std::printf("%-24s clients=%d  n=%zu  median %.0f us  p99 %.0f us  max %.0f us  %.0f req/s  connections %ld  failures %d\n",
              nom, clients, tout.us.size(), rang(0.5), rang(0.99), tout.us.back(), total / secondes, tout.connexions,
              tout.echecs);
}

}  // namespace

int main() {
  // Done before any client thread exists, since curl's global set-up is not thread-safe on every
  // build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  DossierTemporaire d;
  PlateformeFactice pf;
  const uint16_t port = port_libre();
  auto p = std::make_unique<Partage>(d.chemin(), *nouveau_jeton(), port, pf);
  const std::string jeton = *nouveau_jeton();
  {
    // Modification holds the state's lock; the block releases it before the server starts.
    Modification m(*p);
    m.etat().config = config_par_defaut();
    // The state keeps only the token's fingerprint; the clients send the token itself in X-Jeton.
    m.etat().config.appareils.push_back(Appareil{"bancdessaiXY", "Browser", empreinte_de(jeton)});
    m.etat().appairage.code = *nouveau_code();
    m.etat().version = 1;
  }
  const int ecoute = ouvrir_ecoute(port);
  if (ecoute < 0) {
    std::puts("bench_serveur: no listener");
    return 1;
  }
  auto serveur = std::make_unique<Serveur>(*p, ecoute);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> hote = {"Host: 192.168.1.20:" + std::to_string(port)};
  const std::vector<std::string> tablette = {hote[0], "X-Jeton: " + jeton};

  for (int clients : {1, 8}) {
    mesurer("GET /tablette.css", base + "/tablette.css", hote, clients);
    mesurer("GET /b612-regular.woff", base + "/b612-regular.woff", hote, clients);
    mesurer("GET /api/etat (view)", base + "/api/etat?version=0", tablette, clients);
  }
  // Ends the server while the state it works on is still alive.
  serveur.reset();
  curl_global_cleanup();
  return 0;
}
