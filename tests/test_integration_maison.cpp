// Home Assistant keys end to end: a tablet presses a light over real HTTP, the fake Home
// Assistant toggles it, and the tablet view shows the new state; the refresher follows it away.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "aides/aides.h"
#include "aides/ha_factice.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "api/appairage.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "maison/bibliotheque_curl.h"
#include "maison/maison_veille.h"
#include "http/serveur.h"

using nlohmann::json;

namespace {

// A light and a sensor that the fake server keeps; service calls toggle the light.
class Maisonnee {
 public:
  // Runs for each request the fake receives. The checks go in order: absence first, so a missing
  // house answers 502 whatever the token, then the bearer token, then the path. It takes the same
  // lock as partir, so a request sees the house either wholly present or wholly absent.
  ReponseFactice repondre(const RequeteRecue& r) {
    std::lock_guard l(m_);
    if (absente_) return {ReponseFactice::Mode::normale, 502, "Bad Gateway", {}};
    if (r.entete("Authorization") != "Bearer secret") return {ReponseFactice::Mode::normale, 401, "{}", {}};
    // The answer carries no state, so the new one has to be read from /api/states/light.salon.
    if (r.methode == "POST" && r.cible == "/api/services/light/toggle") {
      allumee_ = !allumee_;
      return {ReponseFactice::Mode::normale, 200, "[]", {}};
    }
    if (r.cible == "/api/states/light.salon")
      return {ReponseFactice::Mode::normale, 200, json{{"entity_id", "light.salon"}, {"state", allumee_ ? "on" : "off"}}.dump(), {}};
    if (r.cible == "/api/states/sensor.temp")
      return {ReponseFactice::Mode::normale, 200,
              json{{"entity_id", "sensor.temp"}, {"state", "21.5"}, {"attributes", {{"unit_of_measurement", "°C"}}}}.dump(), {}};
    return {ReponseFactice::Mode::normale, 404, "{}", {}};
  }
  // Leaves allumee_ alone: the lamp comes back in the state it had before the absence.
  void partir(bool absente) {
    std::lock_guard l(m_);
    absente_ = absente;
  }

 private:
  std::mutex m_;
  bool allumee_ = false;
  bool absente_ = false;
};

class MaisonHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.emplace(pf_, d_ / "donnees", ServeurEssai::Depart::vierge);
    Page page{"Maison",
              {Touche{"lampe", 0, "Lamp", "ambre", ActionMaison{"light.salon"}},
               Touche{"temp", 1, "Temp", "noir", ActionMaison{"sensor.temp"}}}};
    {
      // Written before demarrer, so the server starts with both keys and the connection in place.
      // The token must be the one repondre expects, or each call gets 401.
      Modification m(s_->partage());
      m.etat().config.pages = {page};
      m.etat().config.maison = {ha_.url(), "secret"};
      // A code fixed here lets the pairing request below send it without reading it from a view.
      m.etat().appairage.code = "123456";
    }
    ASSERT_TRUE(s_->demarrer());
    auto r = http("POST", base() + "/api/appairer", {"Content-Type: application/json"}, R"({"code":"123456"})");
    ASSERT_EQ(r.statut, 200) << r.corps;
    jeton_ = json::parse(r.corps)["jeton"];
  }
  void TearDown() override { s_.reset(); }

  std::string base() const { return s_->url(""); }
  json vue() {
    auto r = http("GET", base() + "/api/etat?version=0", {"X-Jeton: " + jeton_});
    EXPECT_EQ(r.statut, 200) << r.corps;
    return json::parse(r.corps, nullptr, false);
  }
  // An unknown id gives a null value, on which ["valeur"] is null as well: the comparison fails
  // without throwing. contains("allume") is false on it too, so that check needs one on "valeur"
  // beside it.
  json touche(const json& v, const std::string& id) {
    for (const auto& t : v["pages"][0]["touches"])
      if (t["id"] == id) return t;
    return nullptr;
  }

  // Declared before ha_, whose handler calls it, and so destroyed after it.
  Maisonnee maisonnee_;
  HaFactice ha_{[this](const RequeteRecue& r) { return maisonnee_.repondre(r); }};
  DossierTemporaire d_;
  PlateformeFactice pf_;
  std::optional<ServeurEssai> s_;
  std::string jeton_;
};

}  // namespace

TEST_F(MaisonHttp, APressTurnsTheLampOnAndTheViewShowsIt) {
  // The fake lamp is off, but its state has not been read yet, so the key cannot say "Off".
  EXPECT_EQ(touche(vue(), "lampe")["valeur"], "Unavailable");
  auto r = http("POST", base() + "/api/appui", {"X-Jeton: " + jeton_}, R"({"id":"lampe"})");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(r.corps, "{}");
  // No refresh is run here: the press alone must bring the toggled state, false to true, into the
  // view.
  json t = touche(vue(), "lampe");
  EXPECT_EQ(t["valeur"], "On");
  EXPECT_EQ(t["allume"], true);
  // A display-only device: the press sends nothing and succeeds.
  ha_.effacer();
  // The record was emptied just before, so a request found afterwards can only come from this
  // press.
  r = http("POST", base() + "/api/appui", {"X-Jeton: " + jeton_}, R"({"id":"temp"})");
  EXPECT_EQ(r.statut, 200) << r.corps;
  EXPECT_TRUE(ha_.requetes().empty());
}

TEST_F(MaisonHttp, TheRefreshFollowsHomeAssistantGoingAwayAndComingBack) {
  vue();  // a tablet watches
  // One round, run in the test's own thread, so the view can be checked at once without waiting.
  veiller_une_fois(s_->partage());
  json v = vue();
  EXPECT_EQ(touche(v, "lampe")["valeur"], "Off");
  EXPECT_EQ(touche(v, "temp")["valeur"], "21.5 °C");

  maisonnee_.partir(true);
  const uint64_t avant = v["version"];
  veiller_une_fois(s_->partage());
  v = vue();
  // Two keys change but the version moves once: from 7 it would be 8 here, not 9, and 9 after the
  // return.
  EXPECT_EQ(v["version"].get<uint64_t>(), avant + 1);  // every key went away in one change
  EXPECT_EQ(touche(v, "lampe")["valeur"], "Unavailable");
  EXPECT_EQ(touche(v, "temp")["valeur"], "Unavailable");
  EXPECT_FALSE(touche(v, "lampe").contains("allume"));

  maisonnee_.partir(false);
  veiller_une_fois(s_->partage());
  v = vue();
  EXPECT_EQ(v["version"].get<uint64_t>(), avant + 2);
  EXPECT_EQ(touche(v, "temp")["valeur"], "21.5 °C");
}

TEST_F(MaisonHttp, WithoutLibcurlPressesAndConnectingSayWhatIsMissing) {
  const std::string message = "Home Assistant needs the libcurl library on this computer.";
  // Restores libcurl in its destructor, so a failed assertion that leaves the test early does not
  // affect the tests that follow.
  struct Absente {
    Absente() { simuler_curl_absente(true); }
    ~Absente() { simuler_curl_absente(false); }
  } absente;
  auto r = http("POST", base() + "/api/appui", {"X-Jeton: " + jeton_}, R"({"id":"lampe"})");
  EXPECT_EQ(erreur(r), message) << r.statut;
  r = http("GET", base() + "/api/reglages/entites", {s_->admin()});
  EXPECT_EQ(r.statut, 422);
  EXPECT_EQ(erreur(r), message);
  // Connecting is refused with the same words, and the connection in force stays.
  r = http("POST", base() + "/api/reglages/maison", {s_->admin(), "Content-Type: application/json"},
           json{{"url", "http://127.0.0.1:1"}, {"jeton", "autre-jeton"}}.dump());
  EXPECT_EQ(r.statut, 422);
  EXPECT_EQ(erreur(r), message);
  EXPECT_EQ(s_->vue_reglages()["maison"]["url"], ha_.url());
  // Nothing has cleared the record in this test, so this covers the press, the entity list and the
  // connection attempt together.
  EXPECT_TRUE(ha_.requetes().empty());
}
