// A key press round trip on loopback: POST /api/appui of a paired tablet, shortcut posted to a
// recording platform (no real key reaches the desktop). Prints the median and p99 in µs.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "appairage.h"
#include "etat.h"
#include "serveur.h"

namespace {

constexpr int ECHAUFFEMENT = 50;
constexpr int APPUIS = 2000;

size_t garder(char* d, size_t t, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, t * n);
  return t * n;
}

struct Mesure {
  std::vector<double> us;
  int echecs = 0;
};

// `reutiliser`: one keep-alive connection for every press, as a tablet's browser does;
// otherwise a new connection per press.
Mesure mesurer(const std::string& url, const std::string& jeton, bool reutiliser) {
  Mesure m;
  const std::string corps = R"({"id":"copier"})";
  curl_slist* entetes = curl_slist_append(nullptr, ("X-Jeton: " + jeton).c_str());
  entetes = curl_slist_append(entetes, "Content-Type: application/json");
  entetes = curl_slist_append(entetes, "Expect:");
  CURL* c = nullptr;
  for (int i = 0; i < ECHAUFFEMENT + APPUIS; ++i) {
    if (!c) {
      c = curl_easy_init();
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, entetes);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, corps.c_str());
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, garder);
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    }
    std::string recu;
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &recu);
    const auto debut = std::chrono::steady_clock::now();
    long statut = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
    const auto fin = std::chrono::steady_clock::now();
    if (statut != 200 || recu != "{}") ++m.echecs;
    if (i >= ECHAUFFEMENT) m.us.push_back(std::chrono::duration<double, std::micro>(fin - debut).count());
    if (!reutiliser) {
      curl_easy_cleanup(c);
      c = nullptr;
    }
  }
  if (c) curl_easy_cleanup(c);
  curl_slist_free_all(entetes);
  return m;
}

void afficher(const char* nom, Mesure m) {
  std::sort(m.us.begin(), m.us.end());
  const auto rang = [&](double q) { return m.us[static_cast<size_t>(q * static_cast<double>(m.us.size() - 1))]; };
  std::printf("press %-16s n=%zu  median %.0f us  p99 %.0f us  max %.0f us  failures %d\n", nom, m.us.size(),
              rang(0.5), rang(0.99), m.us.back(), m.echecs);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  DossierTemporaire d;
  PlateformeFactice pf;
  const uint16_t port = port_libre();
  auto p = std::make_unique<Partage>(d.chemin(), nouveau_jeton(), port, pf);
  Page page;
  page.nom = "Page 1";
  page.touches = {Touche{"copier", 0, "Copy", "ivoire", Raccourci{"KeyC", {true, false, false, false}, "C"}}};
  p->etat.config.pages = {page};
  p->etat.appairage.code = nouveau_code();
  const int ecoute = ouvrir_ecoute(port);
  if (ecoute < 0) {
    std::puts("bench_appui: no listener");
    return 1;
  }
  auto serveur = std::make_unique<Serveur>(*p, ecoute);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  ReponseTest r = http("POST", base + "/api/appairer", {"Content-Type: application/json"},
                       nlohmann::json{{"code", p->etat.appairage.code}}.dump());
  if (r.statut != 200) {
    std::printf("bench_appui: pairing answered %ld %s\n", r.statut, r.corps.c_str());
    return 1;
  }
  const std::string jeton = nlohmann::json::parse(r.corps).at("jeton").get<std::string>();

  afficher("keep-alive", mesurer(base + "/api/appui", jeton, true));
  afficher("new connection", mesurer(base + "/api/appui", jeton, false));
  serveur.reset();
  curl_global_cleanup();
  return 0;
}
