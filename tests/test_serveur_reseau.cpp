// Peers that are not loopback, for real (see aides/reseau.h). Skipped unless root with
// iproute2's `ip netns`.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/brut.h"
#include "aides/plateforme_factice.h"
#include "aides/reseau.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "base/ressources.h"
#include "api/routes.h"
#include "http/serveur.h"

using namespace std::chrono_literals;
using namespace reseau;

namespace {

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
  // A settings body announced from the network is never waited for: nothing is read ahead for a
  // route that will refuse it, so an attacker cannot make the program hold half a megabyte per
  // connection there.
  {
    auto c = client(tablette);
    ASSERT_TRUE(c->envoyer("POST /api/reglages/pages HTTP/1.1\r\n" + HOTE + "\r\n" + admin +
                           "Content-Type: application/json\r\nContent-Length: 500000\r\n\r\n{"));
    Recu r = c->lire(5s);  // the body's silence limit is 10 s
    EXPECT_EQ(r.statut, 403);
  }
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
