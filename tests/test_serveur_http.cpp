// The transport over real loopback sockets: framing, bodies, keep-alive, deadlines, limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "aides/aides.h"
#include "aides/brut.h"
#include "aides/plateforme_factice.h"
#include "api/appairage.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "base/ressources.h"
#include "api/routes.h"
#include "http/serveur.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> entetes_communs = {
    "Content-Type", "Cache-Control", "X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy",
    "Content-Security-Policy"};

// A listener on a loopback address and a free port; -1 when that address is not there.
int ecoute_bouclage(bool ipv6 = false) {
  const int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int r;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    r = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Deeper than the program's 128, so that hundreds of test connections get in at once.
  if (r != 0 || listen(s, 1024) != 0) {
    close(s);
    return -1;
  }
  return s;
}

uint16_t port_de(int s) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// One raw TCP connection to the loopback server, to send exactly the bytes a test wants.
class Connexion : public ConnexionBrute {
 public:
  explicit Connexion(uint16_t port, bool ipv6 = false) {
    s_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int r;
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(port);
      r = connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      r = connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (r != 0) throw std::runtime_error("connect");
  }
};

std::string get(std::string_view chemin, std::string_view plus = {}) {
  return "GET " + std::string(chemin) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(plus) + "\r\n";
}

int fils_du_processus() {
  std::ifstream f("/proc/self/status");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.rfind("Threads:", 0) == 0) return std::stoi(ligne.substr(8));
  return -1;
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override { definir_langue(false); }
  void TearDown() override {
    if (barriere_) barriere_->ouvrir(100000);  // nothing stays stuck for the server's end
    serveur_.reset();
  }

  // The real routes, or a test handler; "/lent" holds its thread at the barrier,
  // "/echo" sends back the body it read, "/panne" throws.
  void demarrer(bool routes_reelles = true, bool ipv6 = false) {
    const int s = ecoute_bouclage(ipv6);
    ASSERT_GE(s, 0);
    port_ = port_de(s);
    if (routes_reelles) {
      serveur_ = std::make_unique<Serveur>(p_, s);
      return;
    }
    barriere_ = std::make_shared<Barriere>();
    auto barriere = barriere_;
    auto appels = appels_;
    auto dedans = dedans_;
    serveur_ = std::make_unique<Serveur>(p_, s, [barriere, appels, dedans](Partage&, Requete& r, bool admise) {
      ++*appels;
      ++*dedans;
      struct Sortie {
        std::atomic<int>& n;
        ~Sortie() { --n; }
      } sortie{*dedans};
      if (!admise) return reponse_json(Reponse::erreur(503, "Too many requests."));
      if (r.cible == "/lent") barriere->attendre();
      if (r.cible == "/panne") throw std::runtime_error("panne");
      if (r.cible == "/echo") {
        auto corps = lire_corps(r);
        if (!corps) return reponse_json(corps.erreur());
        return reponse_brute(200, "application/octet-stream", *corps);
      }
      return reponse_json(Reponse::succes({{"cible", r.cible}, {"pair", r.pair.value_or("")}}));
    }, [](std::string_view, std::string_view, const std::optional<std::string>&) { return TAILLE_CORPS_MAX; });
  }
  std::string url(std::string_view chemin) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(chemin); }

  DossierTemporaire dossier_;
  PlateformeFactice pf_;
  Partage p_{dossier_.chemin(), "AbCdEfGhIjKlMnOpQrStUvWxYz012345", 4280, pf_};
  std::shared_ptr<Barriere> barriere_;
  std::shared_ptr<std::atomic<int>> appels_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> dedans_ = std::make_shared<std::atomic<int>>(0);  // handlers running
  std::unique_ptr<Serveur> serveur_;
  uint16_t port_ = 0;
};

std::vector<std::string> noms_en_tete(const ReponseTest& r) {
  std::vector<std::string> n;
  for (std::size_t i = 0; i < r.entetes.size() && i < 6; ++i) n.push_back(r.entetes[i].first);
  return n;
}

TEST_F(Transport, EveryAnswerStartsWithTheSixCommonHeaders) {
  demarrer();
  struct Cas {
    const char* methode;
    const char* chemin;
    long statut;
  };
  const Cas cas[] = {{"GET", "/b612-regular.woff", 200}, {"GET", "/inconnu", 404}, {"GET", "/", 200},
                     {"POST", "/api/appui", 401},         {"HEAD", "/", 404}};
  for (const Cas& c : cas) {
    ReponseTest r = http(c.methode, url(c.chemin), {"Host: localhost:4280"});
    SCOPED_TRACE(std::string(c.methode) + " " + c.chemin);
    EXPECT_EQ(r.statut, c.statut);
    EXPECT_EQ(noms_en_tete(r), entetes_communs);
  }
  ReponseTest police = http("GET", url("/b612-bold.woff"), {"Host: 192.168.1.20:4280"});
  EXPECT_EQ(police.corps, ressource("b612-bold.woff"));
  EXPECT_EQ(police.entete("Content-Type"), "font/woff");
  EXPECT_EQ(police.entete("Content-Length"), std::to_string(ressource("b612-bold.woff").size()));
  // A refused host is refused over the wire too.
  ReponseTest refus = http("GET", url("/"), {"Host: [::1]:4280"});
  EXPECT_EQ(refus.statut, 403);
  EXPECT_EQ(noms_en_tete(refus), entetes_communs);
}

TEST_F(Transport, KeepAliveAndPipelining) {
  demarrer();
  Connexion c(port_);
  ASSERT_TRUE(c.envoyer(get("/")));
  Brute a = c.lire();
  EXPECT_EQ(a.statut, 200);
  EXPECT_EQ(a.corps, ressource("tablette.html"));
  ASSERT_TRUE(c.envoyer(get("/tablette.css")));
  EXPECT_EQ(c.lire().statut, 200);
  // Two heads at once are answered in turn.
  ASSERT_TRUE(c.envoyer(get("/icone.png") + get("/inconnu")));
  Brute b = c.lire();
  Brute d = c.lire();
  EXPECT_EQ(b.statut, 200);
  EXPECT_EQ(b.corps, ressource("icone.png"));
  EXPECT_EQ(d.statut, 404);
  // HEAD gets the length without the body, and the connection goes on.
  ASSERT_TRUE(c.envoyer("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  Brute h = c.lire(15s, true);
  EXPECT_EQ(h.statut, 404);
  EXPECT_EQ(h.entete("Content-Length"), std::to_string(json_compact({{"erreur", "Page not found."}}).size()));
  ASSERT_TRUE(c.envoyer(get("/favicon.ico")));
  Brute f = c.lire();
  EXPECT_EQ(f.statut, 200);
  EXPECT_EQ(f.entete("Content-Type"), "image/png");
  EXPECT_FALSE(c.fermee(200ms));
  // A client that asks to close gets its answer, then the end of the stream.
  ASSERT_TRUE(c.envoyer(get("/", "Connection: close\r\n")));
  Brute fin = c.lire();
  EXPECT_EQ(fin.statut, 200);
  EXPECT_TRUE(c.fermee());
}

TEST_F(Transport, Http10ClosesUnlessAskedToKeepAlive) {
  demarrer();
  Connexion a(port_);
  ASSERT_TRUE(a.envoyer("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n"));
  EXPECT_EQ(a.lire().statut, 200);
  EXPECT_TRUE(a.fermee());
  Connexion b(port_);
  ASSERT_TRUE(b.envoyer("GET / HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n"));
  Brute premiere = b.lire();
  EXPECT_EQ(premiere.statut, 200);
  EXPECT_EQ(premiere.entete("Connection"), "keep-alive");
  ASSERT_TRUE(b.envoyer("GET /tablette.js HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_EQ(b.lire().statut, 200);
}

TEST_F(Transport, BodyLimitOnARealRoute) {
  demarrer();
  // The pairing route reads its body first: the limit decides before the JSON does.
  const std::size_t plafond = limite_corps("POST", "/api/appairer");
  const std::string juste(plafond, ' ');
  ReponseTest lu = http("POST", url("/api/appairer"), {"Host: localhost"}, juste);
  EXPECT_EQ(lu.statut, 400);
  EXPECT_EQ(nlohmann::json::parse(lu.corps)["erreur"], "Unreadable request.");
  ReponseTest trop = http("POST", url("/api/appairer"), {"Host: localhost"}, juste + " ");
  EXPECT_EQ(trop.statut, 413);
  EXPECT_EQ(nlohmann::json::parse(trop.corps)["erreur"], "Request too large.");

  // Chunked, the same two sizes.
  for (const auto& [taille, statut] : {std::pair{plafond, 400}, std::pair{plafond + 1, 413}}) {
    Connexion c(port_);
    ASSERT_TRUE(c.envoyer("POST /api/appairer HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
    c.envoyer(en_morceaux(std::string(taille, ' '), 1000));
    EXPECT_EQ(c.lire().statut, statut) << taille;
  }

  // A huge announced length is refused without waiting for any of it.
  Connexion c(port_);
  ASSERT_TRUE(c.envoyer("POST /api/appairer HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 10000000000\r\n\r\n"));
  Brute b = c.lire();
  EXPECT_EQ(b.statut, 413);
  EXPECT_EQ(b.erreur(), "Request too large.");
  EXPECT_TRUE(c.fermee());
}

TEST_F(Transport, DeeplyNestedBodiesFitTheRequestThreadStack) {
  const std::string jeton = *nouveau_jeton();
  Modification(p_).etat().config.appareils.push_back(Appareil{"tablette0001", "iPad", empreinte_de(jeton)});
  demarrer();
  // As deep as each route's cap allows, alone or as a member's value: anything that recursed
  // per level, even by a few bytes, would run off a request thread's stack.
  const auto profond = [](const char* chemin) {
    const std::size_t n = (limite_corps("POST", chemin) - 16) / 2;
    return std::string(n, '[') + std::string(n, ']');
  };
  const struct {
    const char* chemin;
    std::string corps;
  } cas[] = {
      {"/api/appairer", "{\"code\":" + profond("/api/appairer") + "}"},
      {"/api/appui", profond("/api/appui")},
      {"/api/appui", "{\"id\":" + profond("/api/appui") + "}"},
      {"/api/reglages/pages", "{\"pages\":" + profond("/api/reglages/pages") + "}"},
      {"/api/reglages/langue", "{\"langue\":" + profond("/api/reglages/langue") + "}"},
      {"/api/reglages/maison", profond("/api/reglages/maison")},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.chemin) + " " + c.corps.substr(0, 12));
    ReponseTest r = http("POST", url(c.chemin), {"Host: localhost", "X-Jeton: " + jeton, "X-Admin: " + p_.cle}, c.corps);
    EXPECT_EQ(r.statut, 400);
    EXPECT_EQ(r.corps, R"({"erreur":"Unreadable request."})");
  }
  EXPECT_EQ(http("GET", url("/"), {"Host: localhost"}).statut, 200);
}

TEST_F(Transport, UnreadBodyIsNeverReadAsTheNextRequest) {
  demarrer();
  // An unpaired press is refused before its body is read; the connection then closes, so
  // the body cannot pass for a request.
  Connexion c(port_);
  const std::string cache = get("/api/ouvrir");
  ASSERT_TRUE(c.envoyer("POST /api/appui HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                        std::to_string(cache.size()) + "\r\n\r\n" + cache));
  Brute b = c.lire();
  EXPECT_EQ(b.statut, 401);
  EXPECT_EQ(b.entete("Connection"), "close");
  EXPECT_TRUE(c.fermee());
  EXPECT_EQ(c.lire(100ms).statut, 0);
}

TEST_F(Transport, ChunkedBodiesAndContinue) {
  demarrer(false);
  const std::string corps = R"({"code":"123456","rembourrage":")" + std::string(70000, 'x') + "\"}";
  Connexion c(port_);
  // Chunk extensions and a trailer are part of the framing, not of the body.
  ASSERT_TRUE(c.envoyer("POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: Chunked\r\n\r\n"
                        "5;ext=1\r\n" + corps.substr(0, 5) + "\r\n" + en_morceaux(corps.substr(5), 4096)));
  Brute b = c.lire();
  EXPECT_EQ(b.statut, 200);
  EXPECT_EQ(b.corps, corps);
  ASSERT_TRUE(c.envoyer("POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3\r\nabc\r\n0\r\nX-Fin: 1\r\n\r\n"));
  Brute t = c.lire();
  EXPECT_EQ(t.statut, 200);
  EXPECT_EQ(t.corps, "abc");
  // A client that waits for 100 Continue gets it, then its body is read.
  ASSERT_TRUE(c.envoyer("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  Brute continuer = c.lire();
  EXPECT_EQ(continuer.statut, 100);
  ASSERT_TRUE(c.envoyer("wxyz"));
  Brute fin = c.lire();
  EXPECT_EQ(fin.statut, 200);
  EXPECT_EQ(fin.corps, "wxyz");
}

TEST_F(Transport, BadFramingsAreRefusedAndClosed) {
  demarrer(false);
  const char* cas[] = {
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: identity\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked, identity\r\n\r\n",
      "POST /echo HTTP/1.0\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nX-Plie: a\r\n b\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: localhost\r\nX-Plie: a\r\n\tb\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: local\r\n host\r\n\r\n",
      "GET / HTTP/2.0\r\nHost: localhost\r\n\r\n",
      "BONJOUR\r\n\r\n",
      "GET / HTTP/1.1\r\nHost localhost\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: -1\r\n\r\n",
  };
  for (const char* requete : cas) {
    SCOPED_TRACE(requete);
    Connexion c(port_);
    ASSERT_TRUE(c.envoyer(requete));
    Brute b = c.lire();
    EXPECT_EQ(b.statut, 400);
    EXPECT_EQ(b.erreur(), "Unreadable request.");
    EXPECT_EQ(b.entete("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(b.entete("X-Frame-Options"), "DENY");
    EXPECT_TRUE(c.fermee());
  }
  EXPECT_EQ(*appels_, 0);  // none of them reached a handler
  // An oversized head.
  Connexion c(port_);
  ASSERT_TRUE(c.envoyer("GET / HTTP/1.1\r\nHost: localhost\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n"));
  EXPECT_EQ(c.lire().statut, 400);
  EXPECT_TRUE(c.fermee());
}

// Sends a request head one byte a second from its own thread, until told to stop.
class Goutte {
 public:
  explicit Goutte(Connexion& c, std::string octets) : fil_([this, &c, octets] {
    std::unique_lock l(m_);
    for (std::size_t i = 0; i < octets.size() && !arret_; ++i) {
      if (!c.envoyer(octets.substr(i, 1))) break;
      cv_.wait_for(l, 1s, [this] { return arret_; });
    }
  }) {}
  ~Goutte() { arreter(); }
  void arreter() {
    {
      std::lock_guard l(m_);
      arret_ = true;
    }
    cv_.notify_all();
    if (fil_.joinable()) fil_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool arret_ = false;
  std::thread fil_;
};

TEST_F(Transport, SlowAndSilentClientsTimeOutWithoutAThread) {
  if (!descripteurs(1536)) GTEST_SKIP() << "the descriptor limit cannot be raised to 1536";
  demarrer(false);
  const int fils_au_repos = fils_du_processus();
  // More silent connections than the connection cap.
  std::vector<std::unique_ptr<Connexion>> muettes;
  for (int i = 0; i < 600; ++i) muettes.push_back(std::make_unique<Connexion>(port_));
  Connexion tete(port_);
  ASSERT_TRUE(tete.envoyer("GET / HTTP/1.1\r\nHost: loc"));
  Connexion corps(port_);
  ASSERT_TRUE(corps.envoyer("POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n0123456789"));
  Connexion lente(port_);
  Goutte goutte(lente, get("/goutte"));
  // Meanwhile the server answers others at once: the oldest silent connections give way.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(http("GET", url("/rapide"), {"Host: localhost"}).statut, 200) << i;
  EXPECT_EQ(*appels_, 20);  // the twenty: a body still coming has no thread yet
  EXPECT_TRUE(muettes.front()->fermee());
  EXPECT_FALSE(muettes.back()->fermee(100ms));
  // A partial head gets an answer before the close, however slowly it comes; so does a body
  // that stopped coming.
  Brute t = tete.lire(30s);
  EXPECT_EQ(t.statut, 400);
  EXPECT_EQ(t.erreur(), "Unreadable request.");
  EXPECT_TRUE(tete.fermee());
  Brute l = lente.lire(30s);
  EXPECT_EQ(l.statut, 400);
  EXPECT_EQ(l.erreur(), "Unreadable request.");
  goutte.arreter();
  EXPECT_TRUE(lente.fermee());
  Brute c = corps.lire(30s);
  EXPECT_EQ(c.statut, 400);
  EXPECT_EQ(c.erreur(), "Request interrupted.");
  EXPECT_TRUE(corps.fermee());
  // Silent connections close after the head's time limit, without a byte.
  int ouvertes = 0;
  for (auto& m : muettes) {
    ouvertes += !m->fermee();
    EXPECT_EQ(m->reste(), "");
  }
  EXPECT_EQ(ouvertes, 0);
  EXPECT_EQ(*appels_, 21);
  // No request thread is left waiting on any of them (threads of an earlier test in this process
  // may still have been ending when the count was taken).
  EXPECT_EQ(*dedans_, 0);
  for (int i = 0; i < 3000 && fils_du_processus() > fils_au_repos; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_LE(fils_du_processus(), fils_au_repos);
}

TEST_F(Transport, LoopbackAdmissionLimitOverTheWire) {
  demarrer(false);
  std::vector<std::unique_ptr<Connexion>> lentes;
  for (int i = 0; i < 128; ++i) {
    lentes.push_back(std::make_unique<Connexion>(port_));
    ASSERT_TRUE(lentes.back()->envoyer(get("/lent")));
  }
  ASSERT_TRUE(barriere_->dedans(128));
  Connexion refusee(port_);
  ASSERT_TRUE(refusee.envoyer(get("/lent")));
  Brute b = refusee.lire();
  EXPECT_EQ(b.statut, 503);
  EXPECT_EQ(b.erreur(), "Too many requests.");
  // Once one is answered there is room for one more, here on the refused connection. The count
  // falls just after the answer is written, so the client may be a moment early: retry.
  barriere_->ouvrir(1);
  std::size_t liberee = lentes.size();
  for (int tour = 0; tour < 1000 && liberee == lentes.size(); ++tour) {
    for (std::size_t i = 0; i < lentes.size() && liberee == lentes.size(); ++i)
      if (lentes[i]->lire(0ms).statut == 200) liberee = i;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_LT(liberee, lentes.size());
  bool admise = false;
  for (int essai = 0; essai < 100 && !admise; ++essai) {
    ASSERT_TRUE(refusee.envoyer(get("/lent")));
    if (barriere_->dedans(128, 100ms)) admise = true;
    else EXPECT_EQ(refusee.lire().statut, 503);
  }
  ASSERT_TRUE(admise);
  barriere_->ouvrir(128);
  int servies = 0;
  for (std::size_t i = 0; i < lentes.size(); ++i)
    if (i != liberee) servies += lentes[i]->lire().statut == 200;
  EXPECT_EQ(servies, 127);
  EXPECT_EQ(refusee.lire().statut, 200);
}

TEST_F(Transport, HandlerFaultIsAnAnswerNotACrash) {
  demarrer(false);
  ReponseTest r = http("GET", url("/panne"), {"Host: localhost"});
  EXPECT_EQ(r.statut, 500);
  EXPECT_EQ(nlohmann::json::parse(r.corps)["erreur"], "Internal error.");
  EXPECT_EQ(noms_en_tete(r), entetes_communs);
  EXPECT_EQ(http("GET", url("/apres"), {"Host: localhost"}).statut, 200);
}

TEST_F(Transport, PeerAddressReachesTheHandler) {
  demarrer(false);
  ReponseTest r = http("GET", url("/qui"), {"Host: localhost"});
  EXPECT_EQ(nlohmann::json::parse(r.corps)["pair"], "127.0.0.1");
}

TEST_F(Transport, Ipv6LoopbackPeerIsLocal) {
  const int essai = ecoute_bouclage(true);
  if (essai < 0) GTEST_SKIP() << "no IPv6 loopback here";
  close(essai);
  demarrer(true, true);
  Connexion c(port_, true);
  ASSERT_TRUE(c.envoyer(get("/reglages")));
  Brute b = c.lire();
  EXPECT_EQ(b.statut, 200);
  EXPECT_EQ(b.corps, ressource("reglages.html"));
}

TEST_F(Transport, ConnectionCapClosesTheLongestIdleFirst) {
  if (!descripteurs(1536)) GTEST_SKIP() << "the descriptor limit cannot be raised to 1536";
  demarrer(false);
  std::vector<std::unique_ptr<Connexion>> inactives;
  for (int i = 0; i < 512; ++i) {
    inactives.push_back(std::make_unique<Connexion>(port_));
    ASSERT_TRUE(inactives.back()->envoyer(get("/")));
    ASSERT_EQ(inactives.back()->lire().statut, 200) << i;
  }
  Connexion nouvelle(port_);
  ASSERT_TRUE(nouvelle.envoyer(get("/")));
  EXPECT_EQ(nouvelle.lire().statut, 200);
  EXPECT_TRUE(inactives.front()->fermee(10s));
  EXPECT_FALSE(inactives.back()->fermee(100ms));
}

TEST_F(Transport, ConnectionCapGivesWayToTheOldestUnfinishedHead) {
  if (!descripteurs(1536)) GTEST_SKIP() << "the descriptor limit cannot be raised to 1536";
  demarrer(false);
  // With no connection idle, the one whose head has been coming in for longest gives way; one
  // whose request is in its handler never does.
  std::vector<std::unique_ptr<Connexion>> occupees;
  for (int i = 0; i < 511; ++i) {
    occupees.push_back(std::make_unique<Connexion>(port_));
    ASSERT_TRUE(occupees.back()->envoyer("GET / HTTP/1.1\r\nHost: loc"));
  }
  // The server reads ready connections in the order their bytes came, so once this last head
  // is in its handler, every partial head before it has been seen.
  occupees.push_back(std::make_unique<Connexion>(port_));
  ASSERT_TRUE(occupees.back()->envoyer(get("/lent")));
  ASSERT_TRUE(barriere_->dedans(1));
  Connexion nouvelle(port_);
  ASSERT_TRUE(nouvelle.envoyer(get("/")));
  EXPECT_EQ(nouvelle.lire().statut, 200);
  EXPECT_TRUE(occupees.front()->fermee(10s));
  EXPECT_EQ(occupees.front()->reste(), "");
  EXPECT_FALSE(occupees[510]->fermee(100ms));
  barriere_->ouvrir(1);
  EXPECT_EQ(occupees.back()->lire().statut, 200);
}

TEST(Ecoute, AllInterfacesWithAddressReuse) {
  const uint16_t port = port_libre();
  const int s = ouvrir_ecoute(port);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &n), 0);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(ntohs(a.sin_port), port);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
  int reutilise = 0;
  socklen_t t = sizeof reutilise;
  getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reutilise, &t);
  EXPECT_NE(reutilise, 0);
  EXPECT_EQ(ouvrir_ecoute(port), -1);  // taken
  close(s);
}

TEST(Programme, RealBinaryServesWithTheCommonHeaders) {
  DossierTemporaire dossier;
  Programme prog({"QUILLMARSH_PORT=" + std::to_string(port_libre()), "QUILLMARSH_DOSSIER=" + dossier.chemin().string()});
  ASSERT_FALSE(prog.ligne().empty());
  ReponseTest r = http("GET", prog.base() + "/", {"Host: localhost"});
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(noms_en_tete(r), entetes_communs);
  ReponseTest n = http("GET", prog.base() + "/inconnu", {"Host: localhost"});
  EXPECT_EQ(n.statut, 404);
}

}  // namespace
