// The tablet view built from the state, publishing new settings and the long-poll wait.
#include <thread>

#include <gtest/gtest.h>

#include "aides/plateforme_factice.h"
#include "etat/etat.h"
#include "langue/langue.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

Touche touche(std::string id, uint8_t place, Action a) { return {std::move(id), place, "Nom", "ivoire", std::move(a)}; }

class Vue : public ::testing::Test {
 protected:
  PlateformeFactice pf;
  Partage p{"/nonexistent", "cle", 4280, pf};

  void SetUp() override {
    definir_langue(false);
    {
      Modification m(p);
      m.etat().version = 77;
      m.etat().config.pages = {
          {"Un",
           {touche("m90", 5, Minuteur{90}), touche("lum", 1, ActionMaison{"light.salon"}),
            touche("c", 0, Raccourci{"KeyC", {}, "C"})}},
          {"Deux", {touche("son", 11, Son{CommandeSon::suivant}), touche("app", 3, Application{"/a", "A"})}},
      };
    }
  }
  void TearDown() override { definir_langue(false); }

  // The view a poll would answer now. The cases change the state without saying so, so the
  // written text is dropped first.
  json vue() {
    Modification m(p);
    m.vue_perimee();
    return json::parse(vue_texte(m)->texte(Murale::now()));
  }

  json cle_de(const std::string& id) {
    json v = vue();
    for (const auto& page : v["pages"])
      for (const auto& t : page["touches"])
        if (t["id"] == id) return t;
    return nullptr;
  }
};

}  // namespace

TEST_F(Vue, PagesAndKeysInStoredOrder) {
  json v = vue();
  EXPECT_EQ(v["version"], 77);
  EXPECT_EQ(v["langue"], "en");
  ASSERT_EQ(v["pages"].size(), 2u);
  EXPECT_EQ(v["pages"][0]["nom"], "Un");
  // Stored order, not slot order.
  std::vector<std::string> ids;
  for (const auto& t : v["pages"][0]["touches"]) ids.push_back(t["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"m90", "lum", "c"}));
  // Shortcuts and apps say nothing of what they do; sound keys give their command.
  EXPECT_EQ(cle_de("c"), json::parse(R"({"couleur":"ivoire","id":"c","libelle":"Nom","place":0,"type":"raccourci"})"));
  EXPECT_EQ(cle_de("app"), json::parse(R"({"couleur":"ivoire","id":"app","libelle":"Nom","place":3,"type":"application"})"));
  EXPECT_EQ(cle_de("son")["commande"], "suivant");
}

TEST_F(Vue, TimerPhases) {
  const auto maintenant = Murale::now();
  struct Cas {
    std::optional<EtatMinuteur> entree;
    const char* phase;
    int64_t reste_min, reste_max;  // the running case depends on the clock
  };
  const Cas cas[] = {
      {std::nullopt, "arret", 90000, 90000},
      {EtatMinuteur{EtatMinuteur::Phase::marche, maintenant + 30s, {}}, "marche", 29000, 30000},
      {EtatMinuteur{EtatMinuteur::Phase::marche, maintenant - 1s, {}}, "marche", 0, 0},
      {EtatMinuteur{EtatMinuteur::Phase::pause, {}, 12345600us}, "pause", 12345, 12345},
      {EtatMinuteur{EtatMinuteur::Phase::fini, {}, {}}, "fini", 0, 0},
  };
  for (const Cas& c : cas) {
    Modification(p).etat().minuteurs.clear();
    if (c.entree) Modification(p).etat().minuteurs["m90"] = *c.entree;
    json t = cle_de("m90");
    EXPECT_EQ(t["phase"], c.phase);
    EXPECT_GE(t["reste"].get<int64_t>(), c.reste_min) << c.phase;
    EXPECT_LE(t["reste"].get<int64_t>(), c.reste_max) << c.phase;
  }
}

TEST_F(Vue, HomeAssistantStates) {
  EXPECT_EQ(cle_de("lum"), json::parse(R"({"couleur":"ivoire","id":"lum","libelle":"Nom","place":1,"type":"maison","valeur":"Unavailable"})"));
  definir_langue(true);
  EXPECT_EQ(cle_de("lum")["valeur"], "Indisponible");
  EXPECT_EQ(vue()["langue"], "fr");
  Modification(p).etat().etats_maison["light.salon"] = {"Allumé", true};
  EXPECT_EQ(cle_de("lum")["valeur"], "Allumé");
  EXPECT_EQ(cle_de("lum")["allume"], true);
}

TEST_F(Vue, PublishingDropsTheTimersOfRemovedKeys) {
  {
    Modification m(p);
    m.etat().minuteurs["m90"] = {EtatMinuteur::Phase::fini, {}, {}};
    m.etat().minuteurs["ailleurs"] = {EtatMinuteur::Phase::fini, {}, {}};
  }
  Config c = Lecture(p).etat().config;
  {
    Modification m(p);
    publier(m, c);
  }
  EXPECT_EQ(Lecture(p).etat().version, 78u);
  EXPECT_TRUE(Lecture(p).etat().minuteurs.contains("m90"));
  EXPECT_FALSE(Lecture(p).etat().minuteurs.contains("ailleurs"));
  c.pages[0].touches.erase(c.pages[0].touches.begin());
  {
    Modification m(p);
    publier(m, c);
  }
  EXPECT_TRUE(Lecture(p).etat().minuteurs.empty());
  EXPECT_EQ(cle_de("m90"), nullptr);
}

TEST_F(Vue, FindingAKeyOnEveryPage) {
  ASSERT_NE(trouver_touche(Lecture(p).etat().config, "app"), nullptr);
  EXPECT_EQ(trouver_touche(Lecture(p).etat().config, "app")->place, 3);
  EXPECT_EQ(trouver_touche(Lecture(p).etat().config, "APP"), nullptr);
  EXPECT_EQ(trouver_touche(Lecture(p).etat().config, ""), nullptr);
}

TEST_F(Vue, WaitingForAChange) {
  // A different version answers at once.
  {
    Modification m(p);
    attendre_changement(m, 1);
    EXPECT_EQ(m.etat().version, 77u);
  }
  // The current version waits until a change wakes it.
  std::atomic<bool> reveille{false};
  std::thread attente([&] {
    Modification m(p);
    attendre_changement(m, 77);
    reveille = m.etat().version == 78;
  });
  std::this_thread::sleep_for(100ms);
  {
    Modification m(p);
    m.changee();
  }
  attente.join();
  EXPECT_TRUE(reveille);
}

TEST_F(Vue, AnExceptionUnderTheLockLeavesTheStateUsable) {
  try {
    Modification m(p);
    m.changee();
    throw std::runtime_error("panne");
  } catch (const std::runtime_error&) {
  }
  Modification m(p);  // the lock is free again
  EXPECT_EQ(m.etat().version, 78u);
}

// The text shared by the long polls is the view as it would be written at the moment of each
// answer: byte for byte, also with escapes and invalid UTF-8, and with running timers whose
// "reste" must follow the clock instead of the moment the text was made.
TEST_F(Vue, LeTextePartageSuitLHorlogeEtLesChangements) {
  const auto ecrit = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  const auto debut = Murale::now();
  {
    Modification m(p);
    auto& pages = m.etat().config.pages;
    pages[0].nom = "Guillemet \" barre \\ \x01 \xff fin";
    pages[1].touches.push_back(touche("m5", 2, Minuteur{5}));
    pages[1].touches.push_back(touche("m7", 4, Minuteur{7}));
    m.etat().minuteurs["m90"] = {EtatMinuteur::Phase::marche, debut + 90s + 500us, {}};
    m.etat().minuteurs["m5"] = {EtatMinuteur::Phase::pause, {}, 4321ms};
    m.etat().minuteurs["m7"] = {EtatMinuteur::Phase::marche, debut + 2s, {}};
    m.etat().etats_maison["light.salon"] = {"On", true};
  }
  // The whole view, written out here: the running timers count down to `instant`. Nothing in
  // this test raises the version.
  const uint64_t version = Lecture(p).etat().version;
  const auto attendue = [&](Murale::time_point instant, const char* lumiere, bool allumee) {
    const auto reste = [&](Murale::time_point fin) {
      return fin > instant ? std::chrono::duration_cast<std::chrono::milliseconds>(fin - instant).count() : 0;
    };
    json v = json::parse(R"({"langue":"en","pages":[
      {"touches":[
        {"couleur":"ivoire","id":"m90","libelle":"Nom","phase":"marche","place":5,"type":"minuteur"},
        {"couleur":"ivoire","id":"lum","libelle":"Nom","place":1,"type":"maison"},
        {"couleur":"ivoire","id":"c","libelle":"Nom","place":0,"type":"raccourci"}]},
      {"nom":"Deux","touches":[
        {"commande":"suivant","couleur":"ivoire","id":"son","libelle":"Nom","place":11,"type":"son"},
        {"couleur":"ivoire","id":"app","libelle":"Nom","place":3,"type":"application"},
        {"couleur":"ivoire","id":"m5","libelle":"Nom","phase":"pause","place":2,"reste":4321,"type":"minuteur"},
        {"couleur":"ivoire","id":"m7","libelle":"Nom","phase":"marche","place":4,"type":"minuteur"}]}]})");
    v["version"] = version;
    v["pages"][0]["nom"] = "Guillemet \" barre \\ \x01 \xff fin";
    v["pages"][0]["touches"][0]["reste"] = reste(debut + 90s + 500us);
    v["pages"][0]["touches"][1]["valeur"] = lumiere;
    v["pages"][0]["touches"][1]["allume"] = allumee;
    v["pages"][1]["touches"][3]["reste"] = reste(debut + 2s);
    return ecrit(v);
  };
  std::shared_ptr<const VueTexte> t;
  {
    Modification m(p);
    t = vue_texte(m);
    EXPECT_EQ(vue_texte(m), t);  // one text per version
  }
  ASSERT_EQ(t->fins.size(), 2u);
  for (const auto instant : {debut, debut + 1s + 300us, debut + 2s, debut + 91s}) {
    EXPECT_EQ(t->texte(instant), attendue(instant, "On", true));
  }
  EXPECT_EQ(json::parse(t->texte(debut + 1500ms))["pages"][1]["touches"][3]["reste"], 500);

  // Taking the state to change drops nothing by itself.
  {
    Modification m(p);
    (void)m.etat();
    EXPECT_EQ(vue_texte(m), t);
  }
  // A change without a version rise drops the text when it says so; so does a change of language.
  {
    Modification m(p);
    m.etat().etats_maison["light.salon"] = {"Off", false};
    m.vue_perimee();
  }
  {
    Modification m(p);
    const auto u = vue_texte(m);
    EXPECT_NE(u, t);
    EXPECT_EQ(u->texte(debut), attendue(debut, "Off", false));
    t = u;
  }
  definir_langue(true);
  {
    Modification m(p);
    const auto u = vue_texte(m);
    EXPECT_NE(u, t);
    EXPECT_EQ(json::parse(u->texte(debut))["langue"], "fr");
  }
}
