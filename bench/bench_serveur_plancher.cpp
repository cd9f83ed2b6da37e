// The server core against the floor of the machine, side by side in one process:
//  - floor: a blocking echo thread on a loopback TCP connection, moving the same byte counts as
//    each HTTP exchange below (the request's bytes one way, the answer's bytes back);
//  - a keep-alive GET of a static asset (real routes), and a keep-alive POST whose route reads
//    the body and answers {};
//  - one change fanned out to 128 and 256 waiting long polls, GET /api/etat of a paired tablet:
//    the time from the change until the last answer has arrived; and the same fan-out through a
//    route that waits the same way but answers {} instead of the view, which separates the
//    transport and the wake-up from the handler's work under the Etat lock; and /api/etat again
//    with a timer running on the deck, whose view changes with the moment.
// Clients are raw sockets; the fan-out's are read by one thread with epoll, so that neither a
// client library nor a client thread per poll sits in the figures. The series alternate in
// blocks so that a drift of the machine's load touches the floor and the server alike.
// Prints medians, the ratio of each to its floor, and this process's peak resident memory
// (VmHWM) with 256 waiting polls, its clients and test libraries included (bench_repos gives
// the program's own). Run with "echanges" or "diffusion" for one part alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "api/appairage.h"
#include "reglages/config.h"
#include "etat/etat.h"
#include "plancher.h"
#include "api/routes.h"
#include "http/serveur.h"

namespace {

using namespace plancher;

using Horloge = std::chrono::steady_clock;

constexpr int ECHAUFFEMENT = 500;
constexpr int BLOCS = 8;
constexpr int PAR_BLOC = 2500;                  // exchanges per block and series
constexpr auto DUREE_MAX = std::chrono::seconds(5);  // per block, whatever the count
constexpr int TOURS_DIFFUSION = 30;

double ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }


// One keep-alive HTTP connection.
class Client {
 public:
  explicit Client(uint16_t port) : s_(connecter(port)) {}
  ~Client() {
    if (s_ >= 0) ::close(s_);
  }
  // The size of the answer; 0 when the exchange failed or was not a 200.
  std::size_t un(const std::string& requete) {
    if (s_ < 0 || !envoyer(s_, requete)) return 0;
    char b[65536];
    for (;;) {
      int statut = 0;
      if (const std::size_t n = reponse_complete(recu_, statut)) {
        recu_.erase(0, n);
        return statut == 200 ? n : 0;
      }
      const ssize_t n = ::recv(s_, b, sizeof b, 0);
      if (n <= 0) return 0;
      recu_.append(b, static_cast<std::size_t>(n));
    }
  }

 private:
  int s_;
  std::string recu_;
};

template <class F>
void bloc(Serie& s, F&& un, int n) {
  plancher::bloc(s, un, n, DUREE_MAX);
}

// What the design's hand-offs cost on this machine: a new thread reaching its first line, and
// a sleeping thread woken by another. Each request pays one of the first and a few of the second.
Serie demarrages(int n) {
  Serie s;
  for (int i = 0; i < n; ++i) {
    std::atomic<int64_t> debut_fil{0};
    const auto debut = Horloge::now();
    std::thread([&] { debut_fil = Horloge::now().time_since_epoch().count(); }).join();
    s.us.push_back(us(Horloge::time_point(Horloge::duration(debut_fil.load())) - debut));
  }
  return s;
}

Serie reveils(int n) {
  Serie s;
  for (int i = 0; i < n; ++i) {
    std::mutex m;
    std::condition_variable cv;
    bool pret = false;
    Horloge::time_point reveil;
    std::thread fil([&] {
      std::unique_lock l(m);
      cv.wait(l, [&] { return pret; });
      reveil = Horloge::now();
    });
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // asleep by now
    const auto debut = Horloge::now();
    {
      std::lock_guard l(m);
      pret = true;
    }
    cv.notify_one();
    fil.join();
    s.us.push_back(us(reveil - debut));
  }
  return s;
}

std::string champ_status(const std::string& nom) {
  std::ifstream f("/proc/self/status");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.rfind(nom + ":", 0) == 0) {
      const auto debut = ligne.find_first_not_of(" \t", nom.size() + 1);
      return debut == std::string::npos ? "?" : ligne.substr(debut);
    }
  return "?";
}

// What the bench's handler records about the polls.
struct Sondes {
  std::atomic<int> entrees{0};  // polls that reached their handler
  std::atomic<std::size_t> retours{0};
  std::array<Horloge::time_point, 512> fins{};  // when each handler returned
};

struct Diffusion {
  std::vector<double> derniere_ms;  // per round, from the change: the last answer
  std::vector<double> mediane_ms;   // the median answer
  std::vector<double> handlers_ms;  // the last handler's return
  int echecs = 0;
  std::string hwm, rss, fils;       // with every poll waiting, in the last round
};

// `n` polls wait on their keep-alive connections, then one change, then every answer is read;
// `tours` rounds on the same connections. `cible(version)` is the request's target and headers.
template <class Cible>
Diffusion diffuser(Partage& p, uint16_t port, Sondes& sondes, int n, int tours, Cible&& cible) {
  Diffusion d;
  // One loopback address is admitted 128 requests at a time and a count falls only after its
  // answer has gone out, so the next round may come before the last is released: stay below.
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<int> prises;
  for (int i = 0; i < n; ++i) {
    const int s = connecter(port, sources[i % 4]);
    if (s < 0) {
      ++d.echecs;
      break;
    }
    prises.push_back(s);
  }
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < prises.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, prises[i], &e);
  }
  std::vector<std::string> recus(prises.size());
  for (int tour = 0; tour < tours && d.echecs == 0; ++tour) {
    uint64_t version;
    {
      Modification m(p);
      version = m.etat().version;
    }
    sondes.entrees = 0;
    const std::string requete = cible(version);
    for (int s : prises)
      if (!envoyer(s, requete)) ++d.echecs;
    // Every poll has reached its handler; a little more lets each settle into its wait.
    const auto limite = Horloge::now() + std::chrono::seconds(10);
    while (sondes.entrees < n && Horloge::now() < limite) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (sondes.entrees < n) {
      ++d.echecs;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (tour == tours - 1) {
      d.hwm = champ_status("VmHWM");
      d.rss = champ_status("VmRSS");
      d.fils = champ_status("Threads");
    }
    sondes.retours = 0;
    const auto debut = Horloge::now();
    {
      Modification m(p);
      m.changee();
    }
    std::vector<double> arrivees;
    std::vector<bool> fait(prises.size(), false);
    epoll_event evs[256];
    char tampon[65536];
    while (arrivees.size() < prises.size() && Horloge::now() < debut + std::chrono::seconds(30)) {
      const int k = ::epoll_wait(ep, evs, 256, 1000);
      const auto maintenant = Horloge::now();
      for (int j = 0; j < k; ++j) {
        const std::size_t i = evs[j].data.u64;
        const ssize_t r = ::recv(prises[i], tampon, sizeof tampon, MSG_DONTWAIT);
        if (r <= 0) continue;
        recus[i].append(tampon, static_cast<std::size_t>(r));
        int statut = 0;
        if (const std::size_t t = reponse_complete(recus[i], statut); t && !fait[i]) {
          recus[i].erase(0, t);
          fait[i] = true;
          if (statut != 200) ++d.echecs;
          arrivees.push_back(ms(maintenant - debut));
        }
      }
    }
    if (arrivees.size() < prises.size()) {
      ++d.echecs;
      break;
    }
    d.derniere_ms.push_back(*std::max_element(arrivees.begin(), arrivees.end()));
    d.mediane_ms.push_back(rang(arrivees, 0.5));
    const std::size_t k = std::min(sondes.retours.load(), sondes.fins.size());
    const auto* fins = sondes.fins.data();
    d.handlers_ms.push_back(k ? ms(*std::max_element(fins, fins + k) - debut) : 0.0);
  }
  ::close(ep);
  for (int s : prises) ::close(s);
  return d;
}

void ligne(const char* nom, const Serie& s, double plancher_us) {
  const double m = rang(s.us, 0.5);
  std::printf("%-34s n=%-6zu median %7.1f us  p99 %7.1f us  x%.2f of its floor  failures %d\n", nom, s.us.size(), m,
              rang(s.us, 0.99), plancher_us > 0 ? m / plancher_us : 0.0, s.echecs);
}

void ligne(const char* nom, int n, const Diffusion& d) {
  std::printf("fan-out to %3d %-16s last answer median %6.2f ms (max %6.2f)  median answer %6.2f ms  "
              "last handler returned %6.2f ms  rounds %zu  failures %d\n",
              n, nom, rang(d.derniere_ms, 0.5), rang(d.derniere_ms, 1.0), rang(d.mediane_ms, 0.5),
              rang(d.handlers_ms, 0.5), d.derniere_ms.size(), d.echecs);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seule = argc > 1 ? argv[1] : "";
  DossierTemporaire dossier;
  PlateformeFactice plateforme;
  const uint16_t port = port_libre();
  Partage p(dossier.chemin(), *nouveau_jeton(), port, plateforme);
  const std::string jeton = *nouveau_jeton();
  {
    Modification m(p);
    m.etat().config = config_par_defaut();
    m.etat().config.appareils.push_back(Appareil{"bancdessaiXY", "Browser", empreinte_de(jeton)});
    m.etat().appairage.code = *nouveau_code();
    m.etat().version = 1;
  }
  const int ecoute = ouvrir_ecoute(port);
  if (ecoute < 0) {
    std::puts("bench_serveur_plancher: no listener");
    return 1;
  }
  std::printf("before serving: VmRSS %s, VmHWM %s, threads %s\n", champ_status("VmRSS").c_str(),
              champ_status("VmHWM").c_str(), champ_status("Threads").c_str());

  Sondes sondes;
  // The real routes, plus "/banc" (reads the body, answers {}) and "/banc/attente" (the long
  // poll's wait, then {}). Polls of both kinds are counted in and timed out of their handler.
  Serveur serveur(p, ecoute, [&sondes](Partage& p, Requete& r, bool admise) {
    if (admise && r.methode == "POST" && r.cible == "/banc") {
      auto corps = lire_corps(r);
      return reponse_json(corps ? Reponse::succes(nlohmann::json::object()) : corps.erreur());
    }
    const bool attente = admise && r.cible.starts_with("/banc/attente?version=");
    if (!attente && !r.cible.starts_with("/api/etat")) return traiter_requete(p, r, admise);
    ++sondes.entrees;
    ReponseHttp rep;
    if (attente) {
      const uint64_t connue = std::stoull(r.cible.substr(r.cible.find('=') + 1));
      Modification m(p);
      attendre_changement(m, connue);
      m.verrou().unlock();
      rep = reponse_json(Reponse::succes(nlohmann::json::object()));
    } else {
      rep = traiter_requete(p, r, admise);
    }
    const std::size_t i = sondes.retours++;
    if (i < sondes.fins.size()) sondes.fins[i] = Horloge::now();
    return rep;
  }, [](std::string_view methode, std::string_view cible, const std::optional<std::string>& pair) {
    // "/banc" reads a press-sized body; the real routes keep their own limits.
    return cible == "/banc" ? std::size_t{4096} : limite_corps(methode, cible, pair);
  });

  // What a tablet's browser sends.
  const std::string navigateur =
      "Host: 192.168.1.20:4280\r\n"
      "User-Agent: Mozilla/5.0 (iPad; CPU OS 9_3_5 like Mac OS X) AppleWebKit/601.1.46 (KHTML, like Gecko) "
      "Version/9.0 Mobile/13G36 Safari/601.1\r\n"
      "Accept-Language: fr-fr\r\nAccept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n";
  const std::string get = "GET /tablette.css HTTP/1.1\r\n" + navigateur + "Accept: text/css,*/*;q=0.1\r\n\r\n";
  const std::string corps = R"({"id":"copier","long":false})";
  const std::string post = "POST /banc HTTP/1.1\r\n" + navigateur + "Accept: */*\r\nX-Jeton: " + jeton +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corps.size()) +
                           "\r\n\r\n" + corps;

  if (seule != "diffusion") {
    Client c_get(port), c_post(port);
    const std::size_t r_get = c_get.un(get), r_post = c_post.un(post);
    Echo e_get(get.size(), r_get), e_post(post.size(), r_post);
    Serie s_get, s_post, f_get, f_post, jetee;
    bloc(jetee, [&] { return c_get.un(get) > 0; }, ECHAUFFEMENT);
    bloc(jetee, [&] { return c_post.un(post) > 0; }, ECHAUFFEMENT);
    bloc(jetee, [&] { return e_get.un(); }, ECHAUFFEMENT);
    bloc(jetee, [&] { return e_post.un(); }, ECHAUFFEMENT);
    for (int i = 0; i < BLOCS; ++i) {
      bloc(f_get, [&] { return e_get.un(); }, PAR_BLOC);
      bloc(s_get, [&] { return c_get.un(get) > 0; }, PAR_BLOC);
      bloc(f_post, [&] { return e_post.un(); }, PAR_BLOC);
      bloc(s_post, [&] { return c_post.un(post) > 0; }, PAR_BLOC);
    }
    std::printf("sizes: GET %zu B out, %zu B back; POST %zu B out, %zu B back\n", get.size(), r_get, post.size(), r_post);
    const double m_get = rang(f_get.us, 0.5), m_post = rang(f_post.us, 0.5);
    ligne("floor, echo of the GET's sizes", f_get, m_get);
    ligne("keep-alive GET /tablette.css", s_get, m_get);
    ligne("floor, echo of the POST's sizes", f_post, m_post);
    ligne("keep-alive POST, trivial route", s_post, m_post);
    ligne("thread start, create to running", demarrages(2000), m_get);
    ligne("wake of a sleeping thread", reveils(2000), m_get);
  }
  if (seule == "echanges") return 0;

  const auto vue = [&](uint64_t v) {
    return "GET /api/etat?version=" + std::to_string(v) + " HTTP/1.1\r\nHost: 192.168.1.20:4280\r\nX-Jeton: " + jeton +
           "\r\n\r\n";
  };
  const auto simple = [&](uint64_t v) {
    return "GET /banc/attente?version=" + std::to_string(v) + " HTTP/1.1\r\nHost: 192.168.1.20:4280\r\n\r\n";
  };
  // The default deck's timer key, running for an hour: its "reste" changes with the moment.
  const auto minuteur = [&](bool marche) {
    Modification m(p);
    for (const Page& page : m.etat().config.pages)
      for (const Touche& t : page.touches)
        if (std::holds_alternative<Minuteur>(t.action)) {
          if (marche) m.etat().minuteurs[t.id] = EtatMinuteur{EtatMinuteur::Phase::marche, Murale::now() + std::chrono::hours(1), {}};
          else m.etat().minuteurs.erase(t.id);
          m.changee();
          return true;
        }
    return false;
  };
  for (int n : {128, 256}) {
    ligne("trivial waits", n, diffuser(p, port, sondes, n, TOURS_DIFFUSION, simple));
    const Diffusion d = diffuser(p, port, sondes, n, TOURS_DIFFUSION, vue);
    ligne("/api/etat", n, d);
    if (minuteur(true)) {
      ligne("/api/etat, timer", n, diffuser(p, port, sondes, n, TOURS_DIFFUSION, vue));
      minuteur(false);
    } else {
      std::puts("the default deck has no timer key: the fan-out with a running timer is skipped");
    }
    if (n == 256)
      std::printf("with 256 waiting polls of /api/etat, this bench's process: VmHWM %s, VmRSS %s, threads %s\n", d.hwm.c_str(), d.rss.c_str(),
                  d.fils.c_str());
  }
  return 0;
}
