// Denial-of-service attempts from several LAN addresses at once, each attacker an address of
// its own in a network namespace of the test's own (see aides/reseau.h): while an attack runs,
// the computer and a paired tablet must still be answered. Every attack is bounded in
// connections and time, and all its sockets are closed at the end. Skipped unless root with
// iproute2's `ip netns`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aides/aides.h"
#include "aides/brut.h"
#include "aides/plateforme_factice.h"
#include "aides/reseau.h"
#include "api/appairage.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "base/ressources.h"
#include "api/routes.h"
#include "http/serveur.h"

using namespace std::chrono_literals;
using namespace reseau;
using Horloge = std::chrono::steady_clock;

namespace {

// No attack outlives this, whatever happens to the test around it.
constexpr auto DUREE_MAX_ATTAQUE = 25s;

// One attacking address: up to `n` connections, each opened with `ouverture` and then sent
// `goutte` (when not empty) every 5 s. A connection the server closes (or answers, which it
// only does to close it) is opened again at once when it lived a second or more, else a second
// after it opened, so that the attack keeps its connections without spinning. A `muet` one
// never reads, with a receive buffer as small as can be: only a reset or an end of stream
// tells it that the server closed.
class Assaillant {
 public:
  Assaillant(int ns, std::string source, int n, std::string ouverture, std::string goutte, bool muet = false)
      : fil_([this, ns, source = std::move(source), n, ouverture = std::move(ouverture), goutte = std::move(goutte),
              muet] {
          if (entrer(ns)) attaquer(source, n, ouverture, goutte, muet);
          fini_ = true;
        }) {}
  ~Assaillant() { arreter(); }
  Assaillant(const Assaillant&) = delete;

  void arreter() {
    arret_ = true;
    if (fil_.joinable()) fil_.join();
  }
  int ouvertes() const { return ouvertes_; }
  int connexions() const { return connexions_; }

 private:
  struct Prise {
    int fd = -1;
    Horloge::time_point ouverte{};
    Horloge::time_point goutte{};
  };

  void attaquer(const std::string& source, int n, const std::string& ouverture, const std::string& goutte,
                bool muet) {
    const auto fin = Horloge::now() + DUREE_MAX_ATTAQUE;
    std::vector<Prise> prises(static_cast<std::size_t>(n));
    auto fermer = [&](Prise& p) {
      close(p.fd);
      p.fd = -1;
      --ouvertes_;
    };
    while (!arret_ && Horloge::now() < fin) {
      const auto maintenant = Horloge::now();
      for (Prise& p : prises) {
        if (p.fd >= 0) {
          if (!goutte.empty() && maintenant >= p.goutte) {
            p.goutte = maintenant + 5s;
            if (send(p.fd, goutte.data(), goutte.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
              fermer(p);
          }
          continue;
        }
        if (p.ouverte != Horloge::time_point{} && maintenant < p.ouverte + 1s) continue;
        p.ouverte = maintenant;
        p.fd = connecter_vite(source, muet);
        if (p.fd < 0) continue;
        ++ouvertes_;
        ++connexions_;
        p.goutte = maintenant + 5s;
        if (send(p.fd, ouverture.data(), ouverture.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ouverture.size()))
          fermer(p);
      }
      std::vector<pollfd> attente;
      std::vector<Prise*> qui;
      for (Prise& p : prises)
        if (p.fd >= 0) {
          attente.push_back({p.fd, static_cast<short>(muet ? POLLRDHUP : POLLIN), 0});
          qui.push_back(&p);
        }
      if (poll(attente.data(), attente.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < attente.size(); ++i) {
        if (attente[i].revents == 0) continue;
        Prise& p = *qui[i];
        char poubelle[4096];
        if (!muet && recv(p.fd, poubelle, sizeof poubelle, MSG_DONTWAIT) < 0 && errno == EAGAIN) continue;
        // An answer, an end of stream or a reset: the server is done with it.
        const bool vecu = Horloge::now() >= p.ouverte + 1s;
        fermer(p);
        if (vecu) p.ouverte = {};
      }
    }
    for (Prise& p : prises)
      if (p.fd >= 0) fermer(p);
  }

  // A connect that gives up after a second rather than stall the whole attacker.
  static int connecter_vite(const std::string& source, bool muet) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const timeval une{1, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &une, sizeof une);
    const int petit = 1;  // the kernel's least
    if (muet) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &petit, sizeof petit);
    const sockaddr_in a = adresse_ip(source, 0);
    const sockaddr_in b = adresse_ip(SERVEUR, PORT);
    if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        connect(s, reinterpret_cast<const sockaddr*>(&b), sizeof b) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  std::atomic<bool> arret_{false};
  std::atomic<bool> fini_{false};
  std::atomic<int> ouvertes_{0};
  std::atomic<int> connexions_{0};
  std::thread fil_;
};

class Attaques : public ::testing::Test {
 protected:
  void SetUp() override {
    definir_langue(false);
    if (!reseau_.indisponible().empty()) GTEST_SKIP() << reseau_.indisponible();
    // Both ends of every connection live in this process.
    ASSERT_TRUE(descripteurs(8192)) << "the descriptor limit cannot be raised to 8192";
    {
      Modification m(p_);
      m.etat().config.appareils.push_back(Appareil{"tablette0001", "iPad", empreinte_de(jeton_)});
      m.etat().config.pages = {Page{"Page", {Touche{"plus", 0, "Louder", "vert", Son{CommandeSon::plus}}}}};
    }
    const int ecoute = dans(reseau_.serveur(), -1, [] { return ouvrir_ecoute(PORT); });
    ASSERT_GE(ecoute, 0);
    // The real routes; "/?tenir" is the tablet page, answered once the barrier lets it go.
    auto barriere = barriere_;
    serveur_ = std::make_unique<Serveur>(p_, ecoute, [barriere](Partage& p, Requete& r, bool admise) {
      if (admise && r.cible == "/?tenir") barriere->attendre();
      return traiter_requete(p, r, admise);
    });
  }
  void TearDown() override {
    barriere_->ouvrir(100000);  // nothing stays held for the server's end
    assaillants_.clear();
    serveur_.reset();
  }

  void attaquer(int premier, int dernier, int n, const std::string& ouverture, const std::string& goutte,
               bool muet = false) {
    for (int i = premier; i <= dernier; ++i)
      assaillants_.push_back(
          std::make_unique<Assaillant>(reseau_.clients(), Reseau::adresse(i), n, ouverture, goutte, muet));
  }
  int ouvertes() const {
    int n = 0;
    for (const auto& a : assaillants_) n += a->ouvertes();
    return n;
  }
  // Waits (bounded) until the attackers hold `n` connections; how many they hold then.
  int tenues(int n) {
    for (int i = 0; i < 500 && ouvertes() < n; ++i) std::this_thread::sleep_for(10ms);
    return ouvertes();
  }

  // A press of the paired tablet from `source`, on a connection of its own: whether it worked.
  bool appui(const std::string& source) {
    try {
      Client c(reseau_.clients(), source, SERVEUR);
      const std::string corps = R"({"id":"plus"})";
      if (!c.envoyer("POST /api/appui HTTP/1.1\r\n" + HOTE + "\r\nX-Jeton: " + jeton_ +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corps.size()) +
                     "\r\n\r\n" + corps))
        return false;
      const Recu r = c.lire(10s);
      return r.statut == 200 && r.corps == "{}";
    } catch (const std::exception&) {
      return false;
    }
  }
  // Attackers from `premier` to `dernier` of `n` connections each that ask for the bold font
  // again and again on every connection and read nothing; meanwhile `n_appuis` presses of the
  // tablet from `tablette`, one every 200 ms: how many worked.
  int appuis_pendant_polices_non_lues(int premier, int dernier, int n, const std::string& tablette, int n_appuis,
                                      const char* nom) {
    std::string ouverture;
    for (int i = 0; i < 200; ++i) ouverture += "GET /b612-bold.woff HTTP/1.1\r\n" + HOTE + "\r\n\r\n";
    const long avant = resident_ko();
    attaquer(premier, dernier, n, ouverture, "", true);
    const int voulues = (dernier - premier + 1) * n;
    // Past the connection cap, the attack's own connections push each other out.
    EXPECT_GE(tenues(voulues), voulues / 2) << "the attack did not take hold";
    std::this_thread::sleep_for(1s);  // every answer the sockets could take is written
    long pic = resident_ko();
    // The attack's own churn past the caps can empty it for an instant: what it held on the
    // whole is what tells that it stayed on.
    int appuis = 0, tenues_total = 0;
    for (int i = 0; i < n_appuis; ++i) {
      appuis += appui(tablette);
      tenues_total += ouvertes();
      pic = std::max(pic, resident_ko());
      std::this_thread::sleep_for(200ms);
    }
    int connexions = 0;
    for (const auto& a : assaillants_) connexions += a->connexions();
    assaillants_.clear();
    const int tenues_moyenne = tenues_total / n_appuis;
    std::printf("%s: %d of %d presses answered; attackers held %d connections on average (%d opened in all); "
                "resident size %ld KiB before, %ld KiB at most during the attack\n",
                nom, appuis, n_appuis, tenues_moyenne, connexions, avant, pic);
    // Still on while the presses went: held by the server's side, not given up.
    EXPECT_GE(tenues_moyenne, voulues / 4);
    return appuis;
  }
  static long resident_ko() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char ligne[256];
    long ko = -1;
    while (std::fgets(ligne, sizeof ligne, f))
      if (std::sscanf(ligne, "VmRSS: %ld kB", &ko) == 1) break;
    std::fclose(f);
    return ko;
  }
  // The stylesheet fetched from the computer itself.
  bool depuis_l_ordinateur() {
    try {
      Client c(reseau_.serveur(), "127.0.0.1", "127.0.0.1");
      if (!c.envoyer("GET /tablette.css HTTP/1.1\r\nHost: 127.0.0.1:4280\r\n\r\n")) return false;
      const Recu r = c.lire(10s);
      return r.statut == 200 && r.corps == ressource("tablette.css");
    } catch (const std::exception&) {
      return false;
    }
  }

  Reseau reseau_;
  DossierTemporaire dossier_;
  PlateformeFactice pf_;
  Partage p_{dossier_.chemin(), "AbCdEfGhIjKlMnOpQrStUvWxYz012345", PORT, pf_};
  const std::string jeton_ = *nouveau_jeton();
  std::shared_ptr<Barriere> barriere_ = std::make_shared<Barriere>();
  std::unique_ptr<Serveur> serveur_;
  std::vector<std::unique_ptr<Assaillant>> assaillants_;
};

TEST_F(Attaques, TricklingHeadsFromEightAddressesLeaveRoomForTheComputerAndTablets) {
  // Eight addresses of 64 connections each, as many as the connection cap: a request line at
  // once, then a header line every 5 s, and back at once when the head's time limit closes one.
  attaquer(2, 9, 64, "GET / HTTP/1.1\r\n" + HOTE + "\r\n", "X-Goutte: 1\r\n");
  EXPECT_GE(tenues(440), 400) << "the attack did not take hold";
  const std::string tablette = Reseau::adresse(13);
  int locales = 0, appuis = 0;
  constexpr int n = 20;
  for (int i = 0; i < n; ++i) {
    locales += depuis_l_ordinateur();
    appuis += appui(tablette);
    std::this_thread::sleep_for(500ms);
  }
  const int tenues_apres = ouvertes();
  assaillants_.clear();
  std::printf("trickling heads: %d of %d loopback requests and %d of %d presses answered; "
              "attackers held %d connections\n",
              locales, n, appuis, n, tenues_apres);
  EXPECT_EQ(locales, n);
  EXPECT_EQ(appuis, n);
  // Once the attack is over, everyone is served as usual.
  EXPECT_TRUE(appui(tablette));
  EXPECT_TRUE(depuis_l_ordinateur());
}

TEST_F(Attaques, SlowPairingBodiesFromSixAddressesLeaveRoomForOtherTablets) {
  // Six addresses of 24 requests each, more than all the admission slots of the network
  // together: each announces a pairing body as long as the route takes and sends one byte of
  // it every 5 s.
  attaquer(2, 7, 24,
           "POST /api/appairer HTTP/1.1\r\n" + HOTE + "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(limite_corps("POST", "/api/appairer")) + "\r\n\r\n{",
           " ");
  EXPECT_GE(tenues(144), 128) << "the attack did not take hold";
  std::this_thread::sleep_for(1s);  // for the server to have taken in every head
  const std::string tablette = Reseau::adresse(8);
  int appuis = 0;
  constexpr int n = 20;
  for (int i = 0; i < n; ++i) {
    appuis += appui(tablette);
    std::this_thread::sleep_for(500ms);
  }
  const int tenues_apres = ouvertes();
  assaillants_.clear();
  std::printf("slow pairing bodies: %d of %d presses answered; attackers held %d connections\n", appuis, n,
              tenues_apres);
  EXPECT_EQ(appuis, n);
  EXPECT_GE(tenues_apres, 128);  // the attack was still on when the last press went
  EXPECT_TRUE(appui(tablette));
}

TEST_F(Attaques, UnreadFontsFromSixAddressesLeaveRoomForATablet) {
  // Six addresses of 24 connections each, more than all the admission slots of the network
  // together: each asks for the bold font 200 times at once and never reads an answer.
  constexpr int n = 50;
  EXPECT_EQ(appuis_pendant_polices_non_lues(2, 7, 24, Reseau::adresse(8), n, "unread fonts, 6 x 24"), n);
  EXPECT_TRUE(appui(Reseau::adresse(8)));
}

TEST_F(Attaques, UnreadFontsFromEightAddressesOnEveryConnectionLeaveRoomForATablet) {
  // The same from eight addresses of 64 connections each, as many as the connection cap: a
  // connection whose answer waits for a reader that never comes gives way to a newcomer.
  constexpr int n = 50;
  EXPECT_EQ(appuis_pendant_polices_non_lues(2, 9, 64, Reseau::adresse(13), n, "unread fonts, 8 x 64"), n);
  EXPECT_TRUE(appui(Reseau::adresse(13)));
  EXPECT_TRUE(depuis_l_ordinateur());
}

TEST_F(Attaques, ConnectionsInTheMiddleOfARequestAreNeverCutToMakeRoom) {
  // Four loopback addresses of 128 requests each, all in their handler: the whole connection
  // cap is in use by request threads. A newcomer is turned away, from the computer or not,
  // rather than one of them cut off.
  std::vector<std::unique_ptr<Client>> tenues;
  for (int a = 2; a <= 5; ++a)
    for (int i = 0; i < 128; ++i) {
      tenues.push_back(std::make_unique<Client>(reseau_.serveur(), "127.0.0." + std::to_string(a), "127.0.0.1"));
      ASSERT_TRUE(tenues.back()->get("/?tenir"));
    }
  ASSERT_TRUE(barriere_->dedans(512, 30s));
  Client locale(reseau_.serveur(), "127.0.0.6", "127.0.0.1");
  locale.get("/");
  EXPECT_EQ(locale.lire(5s).statut, 0);
  EXPECT_TRUE(locale.fermee(10s));
  Client tablette(reseau_.clients(), Reseau::adresse(2), SERVEUR);
  tablette.get("/");
  EXPECT_EQ(tablette.lire(5s).statut, 0);
  EXPECT_TRUE(tablette.fermee(10s));
  barriere_->ouvrir(512);
  int servies = 0;
  for (auto& t : tenues) servies += t->lire().statut == 200;
  EXPECT_EQ(servies, 512);
  tenues.clear();
  EXPECT_TRUE(appui(Reseau::adresse(2)));
  EXPECT_TRUE(depuis_l_ordinateur());
}

}  // namespace
