// Timer keys over real HTTP: presses through the tablet API, the watcher's checks, the view.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "api/appairage.h"
#include "reglages/config.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "actions/minuteur.h"
#include "http/serveur.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

Config deck() {
  Config c;
  Page page;
  page.nom = "Page 1";
  page.touches = {
      Touche{"copier", 0, "Copy", "ivoire", Raccourci{"KeyC", {true, false, false, false}, "C"}},
      Touche{"the", 1, "Tea", "vert", Minuteur{90}},
      Touche{"oeuf", 2, "Egg", "ambre", Minuteur{1}},
      Touche{"pates", 3, "Pasta", "rouge", Minuteur{1}},
      Touche{"cafe", 4, "Coffee", "noir", Minuteur{240}},
  };
  c.pages = {page};
  return c;
}

class Minuteurs : public ::testing::Test {
 protected:
  void SetUp() override {
    pf_ = std::make_unique<PlateformeFactice>();
    s_.emplace(*pf_, d_ / "donnees", ServeurEssai::Depart::vierge);
    {
      Modification m(s_->partage());
      m.etat().config = deck();
      m.etat().appairage.code = "000407";
      m.etat().version = 1000;
    }
    ASSERT_TRUE(s_->demarrer());
    ReponseTest r = http("POST", url("/api/appairer"), {"User-Agent: iPad"}, R"({"code":"000407"})");
    ASSERT_EQ(r.statut, 200) << r.corps;
    jeton_ = json::parse(r.corps).at("jeton").get<std::string>();
  }
  void TearDown() override { s_.reset(); }

  // Starts the program's own watcher. It never returns, so the record and the platform it
  // uses are kept for the rest of the process: never destroyed, not even at exit, where the
  // watcher still runs.
  void veiller() {
    static auto& gardes = *new std::vector<std::unique_ptr<PlateformeFactice>>;
    gardes.push_back(std::move(pf_));
    pf_ptr_ = gardes.back().get();
    Partage* p = &s_->garder_pour_toujours();
    std::thread([p] { veiller_minuteurs(*p); }).detach();
  }
  Partage& partage() { return s_->partage(); }
  PlateformeFactice& plateforme() { return pf_ptr_ ? *pf_ptr_ : *pf_; }

  std::string url(const std::string& chemin) const { return s_->url(chemin); }

  // The view, at once (no known version) or once the version moves from `connue`.
  json vue(std::optional<uint64_t> connue = std::nullopt) {
    const std::string q = connue ? "?version=" + std::to_string(*connue) : "";
    ReponseTest r = http("GET", url("/api/etat" + q), {"X-Jeton: " + jeton_});
    EXPECT_EQ(r.statut, 200) << r.corps;
    return json::parse(r.corps, nullptr, false);
  }
  static json touche(const json& v, const std::string& id) {
    for (const auto& page : v.at("pages"))
      for (const auto& t : page.at("touches"))
        if (t.at("id") == id) return t;
    return nullptr;
  }
  static std::pair<std::string, int64_t> phase(const json& v, const std::string& id) {
    const json t = touche(v, id);
    if (!t.is_object()) return {"<absent>", -1};
    return {t.at("phase").get<std::string>(), t.at("reste").get<int64_t>()};
  }

  void appuyer(const std::string& id, bool long_appui = false) {
    json corps = {{"id", id}};
    if (long_appui) corps["long"] = true;
    ReponseTest r = http("POST", url("/api/appui"), {"X-Jeton: " + jeton_}, corps.dump());
    EXPECT_EQ(r.statut, 200) << id << ": " << r.corps;
    EXPECT_EQ(r.corps, "{}");
  }

  // Waits until the view shows every given timer running past its end (reste 0), which the
  // watcher has not marked yet; false when that did not happen within a generous bound.
  bool attendre_fin_passee(const std::vector<std::string>& ids) {
    for (int i = 0; i < 500; ++i) {
      const json v = vue();
      bool tous = true;
      for (const auto& id : ids) tous = tous && phase(v, id) == std::pair<std::string, int64_t>{"marche", 0};
      if (tous) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  int sons() {
    int n = 0;
    for (const auto& a : plateforme().appels()) n += a == "son_fin";
    return n;
  }
  // The sound plays after the version rise, so a test that saw the rise waits for it.
  bool attendre_sons(int n) {
    for (int i = 0; i < 500 && sons() < n; ++i) std::this_thread::sleep_for(20ms);
    return sons() >= n;
  }

  ReponseTest poster_pages(const std::vector<Page>& pages) {
    nlohmann::ordered_json liste = nlohmann::ordered_json::array();
    for (const Page& pg : pages) liste.push_back(vers_json(pg));
    return http("POST", url("/api/reglages/pages"), {s_->admin()},
                nlohmann::ordered_json{{"pages", liste}}.dump());
  }

  DossierTemporaire d_;
  std::unique_ptr<PlateformeFactice> pf_;
  PlateformeFactice* pf_ptr_ = nullptr;
  std::optional<ServeurEssai> s_;
  std::string jeton_;
};

using Phase = std::pair<std::string, int64_t>;

}  // namespace

TEST_F(Minuteurs, PressesWalkTheCycleAndTheViewFollows) {
  veiller();
  json v = vue();
  const uint64_t v0 = v.at("version");
  EXPECT_EQ(phase(v, "the"), (Phase{"arret", 90000}));

  appuyer("the");
  v = vue();
  EXPECT_EQ(v.at("version"), v0 + 1);
  const auto [p1, en_marche] = phase(v, "the");
  EXPECT_EQ(p1, "marche");
  EXPECT_GT(en_marche, 0);
  EXPECT_LE(en_marche, 90000);

  appuyer("the");
  v = vue();
  EXPECT_EQ(v.at("version"), v0 + 2);
  const auto [p2, en_pause] = phase(v, "the");
  EXPECT_EQ(p2, "pause");
  EXPECT_GT(en_pause, 0);
  EXPECT_LE(en_pause, en_marche);
  // A paused timer keeps its time left, view after view.
  EXPECT_EQ(phase(vue(), "the"), (Phase{"pause", en_pause}));

  appuyer("the");
  v = vue();
  EXPECT_EQ(v.at("version"), v0 + 3);
  const auto [p3, repris] = phase(v, "the");
  EXPECT_EQ(p3, "marche");
  EXPECT_GT(repris, 0);
  EXPECT_LE(repris, en_pause);

  // A long press resets it, with one rise; on a stopped timer it changes nothing but the version.
  for (uint64_t i = 4; i <= 5; ++i) {
    appuyer("the", true);
    v = vue();
    EXPECT_EQ(v.at("version"), v0 + i);
    EXPECT_EQ(phase(v, "the"), (Phase{"arret", 90000}));
  }
  // The other timers were never touched.
  EXPECT_EQ(phase(v, "cafe"), (Phase{"arret", 240000}));
  EXPECT_EQ(sons(), 0);
}

TEST_F(Minuteurs, AOneSecondTimerEndsOnceAndRingsOnce) {
  veiller();
  appuyer("oeuf");
  const uint64_t v0 = vue().at("version");
  // The tablet's long poll is woken by the watcher's one rise.
  json v = vue(v0);
  EXPECT_EQ(v.at("version"), v0 + 1);
  EXPECT_EQ(phase(v, "oeuf"), (Phase{"fini", 0}));
  ASSERT_TRUE(attendre_sons(1));

  // An ended timer stays ended until pressed; a press stops it, the next starts it afresh.
  appuyer("oeuf");
  v = vue();
  EXPECT_EQ(v.at("version"), v0 + 2);
  EXPECT_EQ(phase(v, "oeuf"), (Phase{"arret", 1000}));
  appuyer("oeuf");
  const uint64_t v1 = vue().at("version");
  EXPECT_EQ(v1, v0 + 3);
  v = vue(v1);
  EXPECT_EQ(v.at("version"), v1 + 1);
  EXPECT_EQ(phase(v, "oeuf"), (Phase{"fini", 0}));
  // The watcher checked many times between the two ends; each end rang exactly once.
  ASSERT_TRUE(attendre_sons(2));
  EXPECT_EQ(sons(), 2);
  EXPECT_EQ(vue().at("version"), v1 + 1);
}

TEST_F(Minuteurs, TwoTimersEndingBeforeTheSameCheckRingOnce) {
  appuyer("oeuf");
  appuyer("pates");
  ASSERT_TRUE(attendre_fin_passee({"oeuf", "pates"}));
  const uint64_t v0 = vue().at("version");

  EXPECT_TRUE(verifier_minuteurs(partage()));
  json v = vue();
  EXPECT_EQ(v.at("version"), v0 + 1);
  EXPECT_EQ(phase(v, "oeuf"), (Phase{"fini", 0}));
  EXPECT_EQ(phase(v, "pates"), (Phase{"fini", 0}));
  EXPECT_EQ(sons(), 1);

  // Nothing more to mark: no rise, no sound.
  EXPECT_FALSE(verifier_minuteurs(partage()));
  EXPECT_EQ(vue().at("version"), v0 + 1);
  EXPECT_EQ(sons(), 1);
}

TEST_F(Minuteurs, APressAfterTheEndBeforeTheCheckStopsWithoutASound) {
  appuyer("oeuf");
  ASSERT_TRUE(attendre_fin_passee({"oeuf"}));
  const uint64_t v0 = vue().at("version");

  appuyer("oeuf");
  json v = vue();
  EXPECT_EQ(v.at("version"), v0 + 1);
  EXPECT_EQ(phase(v, "oeuf"), (Phase{"arret", 1000}));

  EXPECT_FALSE(verifier_minuteurs(partage()));
  EXPECT_EQ(vue().at("version"), v0 + 1);
  EXPECT_EQ(phase(vue(), "oeuf"), (Phase{"arret", 1000}));
  EXPECT_EQ(sons(), 0);
}

TEST_F(Minuteurs, DeletingARunningTimerKeyDropsItsEntry) {
  appuyer("the");
  appuyer("cafe");
  const uint64_t v0 = vue().at("version");

  Page sans_the = deck().pages[0];
  std::erase_if(sans_the.touches, [](const Touche& t) { return t.id == "the"; });
  ReponseTest r = poster_pages({sans_the});
  ASSERT_EQ(r.statut, 200) << r.corps;
  json v = vue();
  EXPECT_EQ(v.at("version"), v0 + 1);
  EXPECT_TRUE(touche(v, "the").is_null());
  EXPECT_EQ(phase(v, "cafe").first, "marche");
  {
    const Lecture l(partage());
    EXPECT_FALSE(l.etat().minuteurs.contains("the"));
    EXPECT_TRUE(l.etat().minuteurs.contains("cafe"));
  }
  r = http("POST", url("/api/appui"), {"X-Jeton: " + jeton_}, R"({"id":"the"})");
  EXPECT_EQ(r.statut, 404);
  EXPECT_EQ(r.corps, R"({"erreur":"This key no longer exists."})");

  // A new key with the same id starts stopped, on its own duration.
  Page avec_the = sans_the;
  avec_the.touches.push_back(Touche{"the", 9, "Green tea", "vert", Minuteur{120}});
  r = poster_pages({avec_the});
  ASSERT_EQ(r.statut, 200) << r.corps;
  v = vue();
  EXPECT_EQ(v.at("version"), v0 + 2);
  EXPECT_EQ(phase(v, "the"), (Phase{"arret", 120000}));
  EXPECT_EQ(phase(v, "cafe").first, "marche");
}
