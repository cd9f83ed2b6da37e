// Peers that are not loopback, for real: the server listens in a network namespace of this
// test's own and its clients connect from a second one, through a veth pair with private
// addresses. Nothing is added to the machine's own namespace, so parallel runs cannot collide.
// Needs root and iproute2's `ip netns`; skipped otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "etat.h"
#include "langue.h"
#include "ressources.h"
#include "routes.h"
#include "serveur.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

constexpr uint16_t PORT = 4280;  // the namespace is ours: the program's own first port is free
const std::string SERVEUR = "10.201.0.1";
const std::string HOTE = "Host: 10.201.0.1:4280";
const std::string PREFIXE = "qm-reseau-";

// `ip` with these arguments: nullopt when it succeeded, else what it printed on error.
std::optional<std::string> ip(const std::vector<std::string>& arguments) {
  int tube[2];
  if (pipe2(tube, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, tube[1], 2);
  std::vector<char*> argv;
  std::string nom = "ip";
  argv.push_back(nom.data());
  std::vector<std::string> copie = arguments;
  for (auto& a : copie) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int r = ENOENT;
  for (const char* chemin : {"ip", "/usr/sbin/ip", "/sbin/ip"}) {
    r = posix_spawnp(&pid, chemin, &actions, nullptr, argv.data(), environ);
    if (r != ENOENT) break;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(tube[1]);
  if (r != 0) {
    close(tube[0]);
    return "ip cannot be started: " + std::string(strerror(r));
  }
  std::string erreur;
  char b[512];
  ssize_t n;
  while ((n = read(tube[0], b, sizeof b)) > 0) erreur.append(b, static_cast<std::size_t>(n));
  close(tube[0]);
  int statut = 0;
  waitpid(pid, &statut, 0);
  if (WIFEXITED(statut) && WEXITSTATUS(statut) == 0) return std::nullopt;
  while (!erreur.empty() && erreur.back() == '\n') erreur.pop_back();
  return erreur.empty() ? "ip failed" : erreur;
}

// Namespaces of test processes that died before cleaning up (their names carry the pid).
void ramasser_orphelins() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string nom = e.path().filename().string();
    if (nom.rfind(PREFIXE, 0) != 0) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(nom.c_str() + PREFIXE.size()));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) ip({"netns", "del", nom});
  }
}

// Two namespaces joined by a veth pair: the server's, 10.201.0.1/28 (and loopback), and the
// clients', 10.201.0.2 to 10.201.0.9 on the same link.
class Reseau {
 public:
  Reseau() {
    if (geteuid() != 0) {
      pourquoi_ = "network namespaces need root";
      return;
    }
    ramasser_orphelins();
    static std::atomic<int> suivant{0};
    const std::string base = PREFIXE + std::to_string(getpid()) + "-" + std::to_string(suivant++);
    noms_ = {base + "-s", base + "-c"};
    for (const std::string& n : noms_) {
      if (auto e = ip({"netns", "add", n})) {
        pourquoi_ = "`ip netns` is unavailable: " + *e;
        return;
      }
      crees_.push_back(n);
    }
    const std::string& s = noms_[0];
    const std::string& c = noms_[1];
    std::vector<std::vector<std::string>> commandes = {
        {"link", "add", "qm0", "netns", s, "type", "veth", "peer", "name", "qm1", "netns", c},
        {"-n", s, "addr", "add", SERVEUR + "/28", "dev", "qm0"},
        {"-n", s, "link", "set", "qm0", "up"},
        {"-n", s, "link", "set", "lo", "up"},
    };
    for (int i = 2; i <= 9; ++i) commandes.push_back({"-n", c, "addr", "add", adresse(i) + "/28", "dev", "qm1"});
    commandes.push_back({"-n", c, "link", "set", "qm1", "up"});
    for (const auto& commande : commandes)
      if (auto e = ip(commande)) {
        std::string texte;
        for (const auto& a : commande) texte += " " + a;
        pourquoi_ = "the test network cannot be made (ip" + texte + "): " + *e;
        return;
      }
    for (const std::string& n : noms_) {
      fds_.push_back(open(("/run/netns/" + n).c_str(), O_RDONLY | O_CLOEXEC));
      if (fds_.back() < 0) pourquoi_ = "cannot open /run/netns/" + n;
    }
  }
  ~Reseau() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    // The veth pair goes with the namespaces.
    for (const std::string& n : crees_) ip({"netns", "del", n});
  }
  Reseau(const Reseau&) = delete;

  // Empty when the network is ready.
  const std::string& indisponible() const { return pourquoi_; }
  int serveur() const { return fds_[0]; }
  int clients() const { return fds_[1]; }
  // A client address, i from 2 to 9.
  static std::string adresse(int i) { return "10.201.0." + std::to_string(i); }

 private:
  std::vector<std::string> noms_, crees_;
  std::vector<int> fds_;
  std::string pourquoi_;
};

// Runs f on a thread of its own that has entered the namespace; the sockets f opens belong to
// that namespace for good. `sinon` when the namespace cannot be entered.
template <class T, class F>
T dans(int ns, T sinon, F f) {
  T r = sinon;
  std::thread([&] {
    if (setns(ns, CLONE_NEWNET) == 0) r = f();
  }).join();
  return r;
}

sockaddr_in adresse_ip(const std::string& texte, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, texte.c_str(), &a.sin_addr);
  return a;
}

struct Recu {
  int statut = 0;  // 0: no complete answer
  std::string corps;
  std::string erreur() const {
    auto v = nlohmann::json::parse(corps, nullptr, false);
    return v.is_object() && v.contains("erreur") ? v["erreur"].get<std::string>() : "(none) " + corps;
  }
};

// One connection, opened inside a namespace from a given source address.
class Client {
 public:
  Client(int ns, const std::string& source, const std::string& vers) {
    s_ = dans(ns, -1, [&] {
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in a = adresse_ip(source, 0);
      if (s >= 0 && bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return s;
      if (s >= 0) close(s);
      return -1;
    });
    const sockaddr_in b = adresse_ip(vers, PORT);
    if (s_ < 0 || connect(s_, reinterpret_cast<const sockaddr*>(&b), sizeof b) != 0)
      throw std::runtime_error("no connection from " + source + " to " + vers);
  }
  ~Client() {
    if (s_ >= 0) close(s_);
  }
  Client(const Client&) = delete;

  bool envoyer(std::string_view octets) {
    while (!octets.empty()) {
      const ssize_t n = send(s_, octets.data(), octets.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      octets.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool get(std::string_view cible) { return envoyer("GET " + std::string(cible) + " HTTP/1.1\r\n" + HOTE + "\r\n\r\n"); }

  // The next answer, status and Content-Length body.
  Recu lire(std::chrono::milliseconds delai = 15s) {
    const auto fin = std::chrono::steady_clock::now() + delai;
    Recu r;
    std::size_t bout;
    while ((bout = recu_.find("\r\n\r\n")) == std::string::npos)
      if (!recevoir(fin)) return r;
    const std::string tete = recu_.substr(0, bout);
    recu_.erase(0, bout + 4);
    std::size_t longueur = 0;
    if (auto i = tete.find("\r\nContent-Length: "); i != std::string::npos) longueur = std::stoul(tete.substr(i + 18));
    while (recu_.size() < longueur)
      if (!recevoir(fin)) return r;
    r.statut = tete.size() >= 12 ? std::stoi(tete.substr(9, 3)) : 0;
    r.corps = recu_.substr(0, longueur);
    recu_.erase(0, longueur);
    return r;
  }

  // Whether the server closed the connection within the delay.
  bool fermee(std::chrono::milliseconds delai) {
    const auto fin = std::chrono::steady_clock::now() + delai;
    do {
      pollfd p{s_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char c[4096];
      const ssize_t n = recv(s_, c, sizeof c, 0);
      if (n <= 0) return true;
      recu_.append(c, static_cast<std::size_t>(n));
    } while (std::chrono::steady_clock::now() < fin);
    return false;
  }

 private:
  bool recevoir(std::chrono::steady_clock::time_point fin) {
    const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    pollfd p{s_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<int64_t>(0, reste.count()))) <= 0) return false;
    char c[65536];
    const ssize_t n = recv(s_, c, sizeof c, 0);
    if (n <= 0) return false;
    recu_.append(c, static_cast<std::size_t>(n));
    return true;
  }

  int s_ = -1;
  std::string recu_;
};

// Holds request threads inside their handler and counts them.
class Barriere {
 public:
  void attendre() {
    std::unique_lock l(m_);
    ++dedans_;
    cv_.notify_all();
    cv_.wait(l, [&] { return ouvertes_ > 0; });
    --ouvertes_;
    --dedans_;
  }
  bool dedans(int n, std::chrono::milliseconds delai = 20s) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, delai, [&] { return dedans_ == n; });
  }
  void ouvrir(int n) {
    std::lock_guard l(m_);
    ouvertes_ += n;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int dedans_ = 0;
  int ouvertes_ = 0;
};

class Reseaux : public ::testing::Test {
 protected:
  // The real routes; "/?tenir" is the tablet page, answered once the barrier lets it go, and
  // "/pair" answers the peer address the handler was given.
  void SetUp() override {
    definir_langue(false);
    if (!reseau_.indisponible().empty()) GTEST_SKIP() << reseau_.indisponible();
    const int ecoute = dans(reseau_.serveur(), -1, [] { return ouvrir_ecoute(PORT); });
    ASSERT_GE(ecoute, 0);
    auto barriere = barriere_;
    serveur_ = std::make_unique<Serveur>(p_, ecoute, [barriere](Partage& p, Requete& r, bool admise) {
      if (admise && r.cible == "/?tenir") barriere->attendre();
      if (admise && r.cible == "/pair") return reponse_json(Reponse::succes({{"pair", r.pair.value_or("")}}));
      return traiter_requete(p, r, admise);
    });
  }
  void TearDown() override {
    barriere_->ouvrir(100000);  // nothing stays held for the server's end
    serveur_.reset();
  }

  // From the clients' namespace, or, with "127.0.0.1", from the server's own.
  std::unique_ptr<Client> client(const std::string& source) {
    if (source == "127.0.0.1") return std::make_unique<Client>(reseau_.serveur(), source, source);
    return std::make_unique<Client>(reseau_.clients(), source, SERVEUR);
  }
  // `n` requests held in progress from `source`.
  void tenir(std::vector<std::unique_ptr<Client>>& tenues, const std::string& source, int n) {
    for (int i = 0; i < n; ++i) {
      tenues.push_back(client(source));
      ASSERT_TRUE(tenues.back()->get("/?tenir"));
    }
  }
  // One request from `source`; the count of an answered request falls just after its answer is
  // written, so a client may come a moment early: retry a refusal a bounded number of times.
  int admise_apres_attente(const std::string& source) {
    int statut = 0;
    for (int essai = 0; essai < 200; ++essai) {
      auto c = client(source);
      c->get("/");
      statut = c->lire().statut;
      if (statut != 503) return statut;
      std::this_thread::sleep_for(10ms);
    }
    return statut;
  }

  Reseau reseau_;
  DossierTemporaire dossier_;
  PlateformeFactice pf_;
  Partage p_{dossier_.chemin(), "AbCdEfGhIjKlMnOpQrStUvWxYz012345", PORT, pf_};
  std::shared_ptr<Barriere> barriere_ = std::make_shared<Barriere>();
  std::unique_ptr<Serveur> serveur_;
};

TEST_F(Reseaux, TwentyFifthRequestFromOneAddressWaitsForOneToEnd) {
  const std::string tablette = Reseau::adresse(2);
  std::vector<std::unique_ptr<Client>> tenues;
  tenir(tenues, tablette, 24);
  ASSERT_TRUE(barriere_->dedans(24));
  auto refusee = client(tablette);
  ASSERT_TRUE(refusee->get("/"));
  Recu r = refusee->lire();
  EXPECT_EQ(r.statut, 503);
  EXPECT_EQ(r.erreur(), "Too many requests.");
  // The limit is per address: another tablet is served meanwhile.
  auto autre = client(Reseau::adresse(3));
  ASSERT_TRUE(autre->get("/"));
  EXPECT_EQ(autre->lire().statut, 200);
  // Once one of the 24 is answered, one more from that address is admitted.
  barriere_->ouvrir(1);
  std::size_t servie = tenues.size();
  for (int tour = 0; tour < 100 && servie == tenues.size(); ++tour)
    for (std::size_t i = 0; i < tenues.size() && servie == tenues.size(); ++i)
      if (tenues[i]->lire(10ms).statut == 200) servie = i;
  ASSERT_LT(servie, tenues.size());
  EXPECT_EQ(admise_apres_attente(tablette), 200);
  barriere_->ouvrir(23);
  int servies = 1;
  for (std::size_t i = 0; i < tenues.size(); ++i)
    if (i != servie) servies += tenues[i]->lire().statut == 200;
  EXPECT_EQ(servies, 24);
}

TEST_F(Reseaux, HundredTwentyEightFromTheNetworkWhileTheComputerStillGetsIn) {
  // 24 from each of five addresses, 8 from a sixth.
  std::vector<std::unique_ptr<Client>> tenues;
  for (int i = 2; i <= 6; ++i) tenir(tenues, Reseau::adresse(i), 24);
  tenir(tenues, Reseau::adresse(7), 8);
  ASSERT_TRUE(barriere_->dedans(128));
  for (const std::string& source : {Reseau::adresse(8), Reseau::adresse(7)}) {
    auto c = client(source);
    ASSERT_TRUE(c->get("/"));
    Recu r = c->lire();
    EXPECT_EQ(r.statut, 503) << source;
    EXPECT_EQ(r.erreur(), "Too many requests.") << source;
  }
  auto local = client("127.0.0.1");
  ASSERT_TRUE(local->envoyer("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  Recu l = local->lire();
  EXPECT_EQ(l.statut, 200);
  EXPECT_EQ(l.corps, ressource("tablette.html"));
  barriere_->ouvrir(128);
  int servies = 0;
  for (auto& t : tenues) servies += t->lire().statut == 200;
  EXPECT_EQ(servies, 128);
  EXPECT_EQ(admise_apres_attente(Reseau::adresse(8)), 200);
}

TEST_F(Reseaux, SettingsOpenFromTheComputerOnly) {
  const std::string tablette = Reseau::adresse(5);
  {
    auto c = client(tablette);
    ASSERT_TRUE(c->get("/pair"));
    EXPECT_EQ(nlohmann::json::parse(c->lire().corps)["pair"], tablette);
  }
  const std::string admin = "X-Admin: " + p_.cle + "\r\nX-Quillmarsh: 1\r\n";
  const std::pair<const char*, const char*> refusees[] = {
      {"GET", "/reglages"},     {"GET", "/reglages.css"},       {"GET", "/reglages.js"},
      {"GET", "/api/reglages"}, {"POST", "/api/reglages/pages"}, {"POST", "/api/ouvrir"},
  };
  for (const auto& [methode, chemin] : refusees) {
    auto c = client(tablette);
    ASSERT_TRUE(c->envoyer(std::string(methode) + " " + chemin + " HTTP/1.1\r\n" + HOTE + "\r\n" + admin +
                           "Content-Length: 0\r\n\r\n"));
    Recu r = c->lire();
    EXPECT_EQ(r.statut, 403) << methode << " " << chemin;
    EXPECT_EQ(r.erreur(), "Settings open from the computer.") << methode << " " << chemin;
  }
  EXPECT_TRUE(pf_.appels().empty());
  // The tablet's own page, from the same peer; the settings page from the computer itself.
  auto page = client(tablette);
  ASSERT_TRUE(page->get("/"));
  EXPECT_EQ(page->lire().corps, ressource("tablette.html"));
  auto local = client("127.0.0.1");
  ASSERT_TRUE(local->envoyer("GET /reglages HTTP/1.1\r\nHost: 127.0.0.1:4280\r\n\r\n"));
  Recu l = local->lire();
  EXPECT_EQ(l.statut, 200);
  EXPECT_EQ(l.corps, ressource("reglages.html"));
}

TEST_F(Reseaux, AFloodOfConnectionsFromOneAddressLeavesRoomForEveryone) {
  // One address holds 64 connections at most: each new one past that closes its oldest silent one.
  const std::string inondeur = Reseau::adresse(2);
  std::vector<std::unique_ptr<Client>> muettes;
  for (int i = 0; i < 100; ++i) muettes.push_back(client(inondeur));
  auto autre = client(Reseau::adresse(3));
  ASSERT_TRUE(autre->get("/"));
  EXPECT_EQ(autre->lire().statut, 200);
  for (int i = 0; i < 36; ++i) EXPECT_TRUE(muettes[i]->fermee(10s)) << i;
  EXPECT_FALSE(muettes[36]->fermee(100ms));
  EXPECT_FALSE(muettes.back()->fermee(100ms));
  // The flooding address itself still gets an answer, at the cost of its oldest silent one.
  auto elle = client(inondeur);
  ASSERT_TRUE(elle->get("/"));
  EXPECT_EQ(elle->lire().statut, 200);
  EXPECT_TRUE(muettes[36]->fermee(10s));
  EXPECT_FALSE(muettes[37]->fermee(100ms));
}

}  // namespace
