// Peers that read their answers slowly or not at all: what they leave unread holds no admission
// slot, and is bounded per address, for the network together and in all, by closing the oldest
// stuck answers. Readers with a small receive buffer, from loopback addresses and from network
// peers of the test's own namespaces (see aides/reseau.h). Skipped unless root with iproute2's
// `ip netns`.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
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

bool bouclage(const std::string& source) { return source.rfind("127.", 0) == 0; }

// A connection whose receive buffer is small, so that what the server writes stays on its side
// until the test reads.
class Lent : public ConnexionBrute {
 public:
  Lent(int ns, const std::string& source, const std::string& vers) {
    s_ = dans(ns, -1, [&] { return connecter(source, vers, 4096); });
    if (s_ < 0) throw std::runtime_error("no connection from " + source);
  }

  bool get(std::string_view cible, std::string_view plus = {}) {
    return envoyer("GET " + std::string(cible) + " HTTP/1.1\r\n" + HOTE + "\r\n" + std::string(plus) + "\r\n");
  }
  // Waits (bounded) for the first bytes of the answer: by then the server has handed it to the
  // connection and written what the socket took. A moment more for the rest to be counted.
  bool commencee() {
    pollfd p{s_, POLLIN, 0};
    const bool lue = poll(&p, 1, 10000) == 1;
    std::this_thread::sleep_for(100ms);
    return lue;
  }
  // Up to n bytes of the answer, without waiting; false once it is complete (statut() and
  // corps() then tell it) or the connection ended.
  bool un_peu(std::size_t n) {
    if (fini_) return false;
    std::string morceau(n, '\0');
    const ssize_t lu = recv(s_, morceau.data(), n, MSG_DONTWAIT);
    if (lu == 0 || (lu < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) fini_ = true;
    if (lu > 0) brut_.append(morceau.data(), static_cast<std::size_t>(lu));
    const auto bout = brut_.find("\r\n\r\n");
    const auto l = brut_.find("Content-Length: ");
    if (fini_ || bout == std::string::npos) return !fini_;
    if (l == std::string::npos || l > bout) {
      fini_ = true;
      return false;
    }
    const std::size_t longueur = std::stoul(brut_.substr(l + 16));
    if (brut_.size() < bout + 4 + longueur) return true;
    statut_ = std::stoi(brut_.substr(9, 3));
    corps_ = brut_.substr(bout + 4, longueur);
    fini_ = true;
    return false;
  }
  int statut() const { return statut_; }
  const std::string& corps() const { return corps_; }

 private:
  std::string brut_, corps_;
  int statut_ = 0;
  bool fini_ = false;
};

// Bytes that tell a cut or shuffled answer from a whole one.
const std::string& motif() {
  static const std::string m = [] {
    std::string s(std::size_t{40} << 20, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return s;
  }();
  return m;
}

// Whether the answer came whole: a 200 with the first `taille` bytes of motif().
bool entiere(ConnexionBrute& c, std::size_t taille) {
  const Brute r = c.lire(60s);
  return r.statut == 200 && r.corps.size() == taille && motif().compare(0, taille, r.corps) == 0;
}

class Lecteurs : public ::testing::Test {
 protected:
  // "/gros?n" answers the first n bytes of motif(); "/?tenir" is the tablet page, answered once
  // the barrier lets it go; everything else takes the real routes.
  void SetUp() override {
    definir_langue(false);
    if (!reseau_.indisponible().empty()) GTEST_SKIP() << reseau_.indisponible();
    ASSERT_TRUE(descripteurs(4096));
    motif();
    const int ecoute = dans(reseau_.serveur(), -1, [] { return ouvrir_ecoute(PORT); });
    ASSERT_GE(ecoute, 0);
    auto barriere = barriere_;
    serveur_ = std::make_unique<Serveur>(p_, ecoute, [barriere](Partage& p, Requete& r, bool admise) {
      if (admise && r.cible == "/?tenir") barriere->attendre();
      if (admise && r.cible.starts_with("/gros?"))
        return reponse_brute(200, "font/woff", motif().substr(0, std::stoul(r.cible.substr(6))));
      return traiter_requete(p, r, admise);
    });
  }
  void TearDown() override {
    barriere_->ouvrir(100000);
    serveur_.reset();
  }

  // From the server's own namespace for a loopback source, else from the clients'.
  template <class C = Client>
  std::unique_ptr<C> client(const std::string& source) {
    if (bouclage(source)) return std::make_unique<C>(reseau_.serveur(), source, "127.0.0.1");
    return std::make_unique<C>(reseau_.clients(), source, SERVEUR);
  }
  // A reader that leaves an answer of `taille` bytes unread, once the server has it waiting.
  std::unique_ptr<Lent> en_souffrance(const std::string& source, std::size_t taille) {
    auto c = client<Lent>(source);
    EXPECT_TRUE(c->get("/gros?" + std::to_string(taille)));
    EXPECT_TRUE(c->commencee()) << source;
    return c;
  }

  Reseau reseau_;
  DossierTemporaire dossier_;
  PlateformeFactice pf_;
  Partage p_{dossier_.chemin(), "AbCdEfGhIjKlMnOpQrStUvWxYz012345", PORT, pf_};
  std::shared_ptr<Barriere> barriere_ = std::make_shared<Barriere>();
  std::unique_ptr<Serveur> serveur_;
};

TEST_F(Lecteurs, AnAnswerLeftUnreadGivesItsAdmissionSlotBack) {
  // Every admission slot of the address but one held in a handler, and the last one's answer
  // waiting for a peer that reads nothing: one more request is admitted all the same.
  struct Cas {
    std::string source;
    int admission;
    std::size_t taille;  // well beyond what the sockets take, well within the cap
  };
  for (const Cas& c :
       {Cas{"127.0.0.2", 128, NON_LUS_BOUCLAGE / 2}, Cas{Reseau::adresse(2), 24, NON_LUS_PAR_ADRESSE / 2}}) {
    SCOPED_TRACE(c.source);
    auto lent = en_souffrance(c.source, c.taille);
    std::vector<std::unique_ptr<Client>> tenues;
    for (int i = 0; i < c.admission - 1; ++i) {
      tenues.push_back(client(c.source));
      ASSERT_TRUE(tenues.back()->get("/?tenir"));
    }
    ASSERT_TRUE(barriere_->dedans(c.admission - 1, 30s));
    auto encore = client(c.source);
    ASSERT_TRUE(encore->get("/"));
    const Recu r = encore->lire();
    EXPECT_EQ(r.statut, 200) << r.erreur();
    barriere_->ouvrir(c.admission - 1);
    int servies = 0;
    for (auto& t : tenues) servies += t->lire().statut == 200;
    EXPECT_EQ(servies, c.admission - 1);
    // The waiting answer was kept, not dropped to make room.
    EXPECT_TRUE(entiere(*lent, c.taille));
  }
}

TEST_F(Lecteurs, AnAddressPastItsCapLosesItsOldestUnreadAnswer) {
  // Two answers of 70% of the cap each, both left unread: the older is closed, the newer and
  // a neighbour's smaller one come whole.
  struct Cas {
    std::string source, voisine;
    std::size_t cap;
  };
  for (const Cas& c : {Cas{"127.0.0.2", "127.0.0.3", NON_LUS_BOUCLAGE},
                       Cas{Reseau::adresse(2), Reseau::adresse(3), NON_LUS_PAR_ADRESSE}}) {
    SCOPED_TRACE(c.source);
    const std::size_t taille = c.cap / 10 * 7;
    auto voisine = en_souffrance(c.voisine, c.cap / 10);
    auto ancienne = en_souffrance(c.source, taille);
    auto nouvelle = en_souffrance(c.source, taille);
    EXPECT_TRUE(ancienne->fermee(10s));
    EXPECT_TRUE(entiere(*nouvelle, taille));
    EXPECT_TRUE(entiere(*voisine, c.cap / 10));
    // Read answers count no more: the address takes the same again.
    auto encore = en_souffrance(c.source, taille);
    EXPECT_TRUE(entiere(*encore, taille));
  }
}

TEST_F(Lecteurs, TheNetworkTogetherStaysUnderItsCapAndTheComputerKeepsItsShare) {
  // Twelve addresses, each with one unread answer just under its own cap: more than the network
  // may hold together. Some are closed for the newer ones; the computer is not counted in.
  const std::size_t taille = NON_LUS_PAR_ADRESSE / 20 * 19;
  std::vector<std::unique_ptr<Lent>> lents;
  for (int i = 2; i <= 13; ++i) lents.push_back(en_souffrance(Reseau::adresse(i), taille));
  auto local = en_souffrance("127.0.0.2", NON_LUS_BOUCLAGE / 10 * 9);
  int entieres = 0;
  bool derniere = false;
  for (auto& l : lents) entieres += derniere = entiere(*l, taille);
  std::printf("%d of %zu answers of %zu bytes left unread from as many addresses came whole\n", entieres,
              lents.size(), taille);
  EXPECT_LT(entieres, static_cast<int>(lents.size()));
  EXPECT_TRUE(derniere) << "the newest answer gave way to older ones";
  // About what the cap leaves room for, whatever the sockets took of each (one more may go
  // when the newest needs more room than the heaviest holds).
  EXPECT_GE(entieres, static_cast<int>(NON_LUS_RESEAU / taille) - 1);
  EXPECT_TRUE(entiere(*local, NON_LUS_BOUCLAGE / 10 * 9));
}

TEST_F(Lecteurs, ATabletOnSlowWifiGetsEveryAnswerOfItsPageLoadAfterLoad) {
  // A paired tablet with the fullest deck there can be loads its page, everything at once, and
  // reads it a little at a time; three times over, so that nothing it read stays counted.
  const std::string jeton = *nouveau_jeton();
  {
    Modification m(p_);
    auto& config = m.etat().config;
    config.appareils.push_back(Appareil{"tablette0001", "iPad", empreinte_de(jeton)});
    std::string nom;
    for (int i = 0; i < 24; ++i) nom += "\xF0\x9F\x8E\xB9";  // 4 bytes each
    for (int pg = 0; pg < 20; ++pg) {
      Page page{nom, {}};
      for (uint8_t t = 0; t < 12; ++t) {
        std::string id = "k" + std::to_string(pg) + "_" + std::to_string(t);
        id.resize(40, 'x');
        const std::string entite = "sensor." + id;
        page.touches.push_back(Touche{id, t, nom, "ambre", ActionMaison{entite}});
        m.etat().etats_maison[entite] = EtatMaison{std::string(255, 'v'), true};
      }
      config.pages.push_back(std::move(page));
    }
    m.changee();
  }
  const std::vector<std::string> cibles = {"/",          "/tablette.js",       "/tablette.css",    "/langue.js",
                                           "/icone.png", "/b612-regular.woff", "/b612-bold.woff", "/api/etat"};
  const std::string tablette = Reseau::adresse(4);
  for (int chargement = 0; chargement < 3; ++chargement) {
    std::vector<std::unique_ptr<Lent>> c;
    for (const auto& cible : cibles) {
      c.push_back(client<Lent>(tablette));
      ASSERT_TRUE(c.back()->get(cible, cible == "/api/etat" ? "X-Jeton: " + jeton + "\r\n" : ""));
    }
    std::this_thread::sleep_for(200ms);  // everything waits on the server's side
    const auto fin = Horloge::now() + 60s;
    for (bool encore = true; encore && Horloge::now() < fin;) {
      encore = false;
      for (auto& l : c) encore |= l->un_peu(1024);
      std::this_thread::sleep_for(2ms);
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
      EXPECT_EQ(c[i]->statut(), 200) << cibles[i] << " load " << chargement;
      total += c[i]->corps().size();
      if (chargement == 0) std::printf("%-20s %7zu bytes\n", cibles[i].c_str(), c[i]->corps().size());
    }
    EXPECT_EQ(c[1]->corps(), ressource("tablette.js"));
    EXPECT_EQ(c[6]->corps(), ressource("b612-bold.woff"));
    if (chargement == 0) std::printf("the whole page: %zu bytes\n", total);
  }
  // The settings page, from the computer, the same way.
  std::vector<std::unique_ptr<Lent>> reglages;
  std::size_t total = 0;
  for (const char* cible : {"/reglages", "/reglages.js", "/reglages.css", "/combinaison.js", "/langue.js"}) {
    reglages.push_back(client<Lent>("127.0.0.1"));
    ASSERT_TRUE(reglages.back()->get(cible));
  }
  const auto fin = Horloge::now() + 60s;
  for (bool encore = true; encore && Horloge::now() < fin;) {
    encore = false;
    for (auto& l : reglages) encore |= l->un_peu(1024);
    std::this_thread::sleep_for(2ms);
  }
  for (auto& l : reglages) {
    EXPECT_EQ(l->statut(), 200);
    total += l->corps().size();
  }
  std::printf("the settings page: %zu bytes\n", total);
}

}  // namespace
