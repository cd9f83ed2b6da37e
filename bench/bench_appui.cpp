// A key press round trip on loopback, beside the floor of the machine, in one process:
//  - floor: a blocking echo over a loopback TCP connection that moves the same byte counts as
//    one press (the request a tablet's browser sends one way, the server's answer back);
//  - POST /api/appui of a paired tablet on a raw keep-alive socket, for a shortcut key whose
//    events go to a recording platform (nothing reaches a desktop), and the ratio to the floor;
//  - the same press through libcurl, on a keep-alive connection and on a new one per press;
//  - on a private Xvfb with the Linux platform: envoyer_raccourci alone, and the whole press
//    over HTTP (skipped with a message when Xvfb is missing).
// Prints medians, p99 and max in microseconds; the raw press and its floor alternate in blocks.
// Target: a press within 4x its floor.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/actions.h"
#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/x11.h"
#include "api/appairage.h"
#include "client_curl.h"
#include "etat/etat.h"
#include "plancher.h"
#include "platform/linux/plateforme_linux.h"
#include "http/serveur.h"

namespace {

using namespace plancher;

using Horloge = std::chrono::steady_clock;

constexpr int ECHAUFFEMENT = 200;
constexpr int APPUIS = 5000;
constexpr int BLOCS = 10;
constexpr int APPUIS_CURL = 2000;
constexpr auto DUREE_MAX = std::chrono::seconds(10);  // per block or series, whatever the count

void ligne(const char* nom, const Serie& s, double plancher_us = 0) {
  const double m = rang(s.us, 0.5);
  std::printf("%-40s n=%-5zu median %7.1f us  p99 %7.1f us  max %8.1f us", nom, s.us.size(), m, rang(s.us, 0.99),
              rang(s.us, 1.0));
  if (plancher_us > 0) std::printf("  x%.2f of the floor", m / plancher_us);
  std::printf("  failures %d\n", s.echecs);
}

// ---- Raw sockets ----


// One keep-alive connection that sends the same press again and again.
class Appuis {
 public:
  Appuis(uint16_t port, std::string requete) : c_(connecter(port)), requete_(std::move(requete)) {}
  ~Appuis() {
    if (c_ >= 0) ::close(c_);
  }
  Appuis(const Appuis&) = delete;
  Appuis& operator=(const Appuis&) = delete;

  // One press and its whole answer; false when it failed or was not a success.
  bool un() {
    if (c_ < 0 || !envoyer(c_, requete_)) return false;
    int statut = 0;
    std::string corps;
    std::size_t n = 0;
    while ((n = reponse_complete(tampon_, statut, &corps)) == 0) {
      const ssize_t r = ::recv(c_, b_, sizeof b_, 0);
      if (r <= 0) return false;
      tampon_.append(b_, static_cast<std::size_t>(r));
    }
    tampon_.erase(0, n);
    taille_reponse = n;
    return statut == 200 && corps == "{}";
  }

  std::size_t taille_reponse = 0;

 private:
  int c_;
  std::string requete_;
  std::string tampon_;
  char b_[65536];
};

template <class F>
void bloc(Serie& s, F&& un, int n) {
  plancher::bloc(s, un, n, DUREE_MAX);
}

Serie echanges(uint16_t port, const std::string& requete) {
  Appuis appuis(port, requete);
  Serie jetee, serie;
  bloc(jetee, [&] { return appuis.un(); }, ECHAUFFEMENT);
  bloc(serie, [&] { return appuis.un(); }, APPUIS);
  return serie;
}

// ---- libcurl ----

// `reutiliser`: one keep-alive connection for every press, as a tablet's browser does;
// otherwise a new connection per press.
Serie par_curl(const std::string& url, const std::string& jeton, bool reutiliser) {
  Serie m;
  const std::string corps = R"({"id":"copier"})";
  const std::vector<std::string> entetes = {"X-Jeton: " + jeton, "Content-Type: application/json", "Expect:"};
  std::unique_ptr<ClientCurl> c;
  const auto limite = Horloge::now() + DUREE_MAX;
  for (int i = 0; i < ECHAUFFEMENT + APPUIS_CURL && Horloge::now() < limite; ++i) {
    if (!c) c = std::make_unique<ClientCurl>(url, entetes, &corps);
    std::string recu;
    const auto debut = Horloge::now();
    const long statut = c->un(recu);
    const auto fin = Horloge::now();
    if (statut != 200 || recu != "{}") ++m.echecs;
    if (i >= ECHAUFFEMENT) m.us.push_back(us(fin - debut));
    if (!reutiliser) c.reset();
  }
  return m;
}

// ---- The program ----

// A server of the program on a free loopback port, with one shortcut key "copier" (Ctrl+C)
// and one paired tablet.
struct Banc {
  explicit Banc(Plateforme& pf) {
    port = port_libre();
    p = std::make_unique<Partage>(dossier.chemin(), *nouveau_jeton(), port, pf);
    Page page;
    page.nom = "Page 1";
    page.touches = {Touche{"copier", 0, "Copy", "ivoire", Raccourci{"KeyC", {true, false, false, false}, "C"}}};
    std::string code = *nouveau_code();
    {
      Modification m(*p);
      m.etat().config.pages = {page};
      m.etat().appairage.code = code;
    }
    const int ecoute = ouvrir_ecoute(port);
    if (ecoute < 0) return;
    serveur = std::make_unique<Serveur>(*p, ecoute);
    ReponseTest r = http("POST", base() + "/api/appairer", {"Content-Type: application/json"},
                         nlohmann::json{{"code", code}}.dump());
    if (r.statut == 200) jeton = nlohmann::json::parse(r.corps).at("jeton").get<std::string>();
    else std::printf("pairing answered %ld %s\n", r.statut, r.corps.c_str());
  }
  bool pret() const { return serveur && !jeton.empty(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  // What a tablet's browser sends for a short press.
  std::string requete() const {
    const std::string corps = R"({"id":"copier","long":false})";
    return "POST /api/appui HTTP/1.1\r\n"
           "Host: 192.168.1.20:" + std::to_string(port) + "\r\n"
           "User-Agent: Mozilla/5.0 (iPad; CPU OS 9_3_5 like Mac OS X) AppleWebKit/601.1.46 (KHTML, like Gecko) "
           "Version/9.0 Mobile/13G36 Safari/601.1\r\n"
           "Accept: */*\r\nAccept-Language: fr-fr\r\nAccept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n"
           "X-Jeton: " + jeton + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(corps.size()) + "\r\n\r\n" + corps;
  }

  DossierTemporaire dossier;
  uint16_t port = 0;
  std::unique_ptr<Partage> p;
  std::unique_ptr<Serveur> serveur;
  std::string jeton;
};

// ---- Xvfb ----

Serie raccourcis(Plateforme& pf) {
  Serie serie;
  const Modificateurs ctrl{true, false, false, false};
  const auto limite = Horloge::now() + DUREE_MAX;
  for (int i = 0; i < ECHAUFFEMENT + APPUIS && Horloge::now() < limite; ++i) {
    const auto debut = Horloge::now();
    const Resultat r = envoyer_raccourci(pf, "KeyC", ctrl);
    const auto fin = Horloge::now();
    if (!r.ok()) ++serie.echecs;
    if (i >= ECHAUFFEMENT) serie.us.push_back(us(fin - debut));
  }
  return serie;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  double plancher_us = 0;
  {
    PlateformeFactice pf;
    Banc b(pf);
    if (!b.pret()) {
      std::puts("bench_appui: no server");
      return 1;
    }
    // The presses and the floor alternate in blocks, so that a drift of the machine's load
    // touches both alike; the floor's echo moves the bytes of one press each way.
    const std::string requete = b.requete();
    Appuis c(b.port, requete);
    Serie jetee, appuis, sol;
    bloc(jetee, [&] { return c.un(); }, ECHAUFFEMENT);
    Echo echo(requete.size(), c.taille_reponse);
    bloc(jetee, [&] { return echo.un(); }, ECHAUFFEMENT);
    for (int i = 0; i < BLOCS; ++i) {
      bloc(sol, [&] { return echo.un(); }, APPUIS / BLOCS);
      bloc(appuis, [&] { return c.un(); }, APPUIS / BLOCS);
    }
    plancher_us = rang(sol.us, 0.5);
    std::printf("sizes: press %zu B out, %zu B back\n", requete.size(), c.taille_reponse);
    ligne("floor, echo of the press's sizes", sol);
    ligne("press, raw keep-alive, fake platform", appuis, plancher_us);
    ligne("press, curl keep-alive, fake platform", par_curl(b.base() + "/api/appui", b.jeton, true), plancher_us);
    ligne("press, curl new connection, fake", par_curl(b.base() + "/api/appui", b.jeton, false), plancher_us);
    std::printf("fake platform recorded %zu key events\n", pf.touches().size());
  }

  // A high display number, so that this server never meets the tests' own.
  const std::unique_ptr<ServeurX> x = serveur_entre(40000, 49999);
  if (!x->pret()) {
    std::printf("Xvfb %s: the X11 figures are skipped\n", x->absent() ? "is missing" : "did not start");
  } else {
    ExecuteurFactice ex;
    PlateformeLinux pf(ex, x->nom());
    ligne("envoyer_raccourci Ctrl+C, Xvfb", raccourcis(pf));
    Banc b(pf);
    if (b.pret()) {
      ligne("press, raw keep-alive, Xvfb", echanges(b.port, b.requete()), plancher_us);
    }
  }
  curl_global_cleanup();
  return 0;
}
