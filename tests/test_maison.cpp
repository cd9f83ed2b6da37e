// Home Assistant devices on keys: state texts, refresh, presses, the refresher and the list.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "aides/ha_factice.h"
#include "aides/plateforme_factice.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "maison/maison.h"
#include "maison/maison_veille.h"

using nlohmann::json;

namespace {

const std::string JETON = "jeton-des-cles";

// Builds a key that holds a device. Name and colour are fixed because the tests that use it look
// only at the place and the entity.
Touche cle_maison(std::string id, uint8_t place, std::string entite) {
  return Touche{std::move(id), place, "Nom", "ambre", ActionMaison{std::move(entite)}};
}

ReponseFactice statut(int s) {
  ReponseFactice r;
  r.statut = s;
  return r;
}

// A deck whose Home Assistant answers from a table the test changes at will.
class Cles : public ::testing::Test {
 protected:
  // The body runs once every member is built, so ha already has its address when the configuration
  // takes it. Version 100 is the baseline of the counts below: 101 means one rise since the start
  // of the test.
  Cles() : p("/tmp/qm-maison-test", "cle", 0, pf) {
    ha.definir([this](const RequeteRecue& q) { return repondre(q); });
    {
      // This m is the Modification and hides the mutex of the same name inside the block.
      Modification m(p);
      m.etat().config.maison = {ha.url(), JETON};
      m.etat().version = 100;
    }
  }
  // The language is shared by the whole program, so it goes back to English even when a test stops
  // early on a failed ASSERT.
  void TearDown() override { definir_langue(false); }

  // Sets the JSON answer for one device and leaves the status at the fake's default. The other
  // overload takes a whole answer, for cases such as a status of 500.
  void poser(const std::string& id, json etat) {
    std::lock_guard l(m);
    ReponseFactice r;
    r.corps = etat.dump();
    reponses[id] = r;
  }
  void poser(const std::string& id, ReponseFactice r) {
    std::lock_guard l(m);
    reponses[id] = std::move(r);
  }
  // From then on a read of this id finds no table entry and gets a 404 from repondre.
  void retirer(const std::string& id) {
    std::lock_guard l(m);
    reponses.erase(id);
  }
  // Replaces the answer given to every request that is not a read of one state, service calls
  // included.
  void repondre_aux_services(ReponseFactice r) {
    std::lock_guard l(m);
    service = std::move(r);
  }

  // Returns a copy, so a test can hold on to a connection while the shared configuration changes.
  Maison maison() { return Lecture(p).etat().config.maison; }
  uint64_t version() { return Lecture(p).etat().version; }
  // Returns a copy of the stored entry, or nullopt when there is none, which is how the tests tell
  // a removed device from one with a text.
  std::optional<EtatMaison> entree(const std::string& id) {
    const Lecture l(p);
    auto it = l.etat().etats_maison.find(id);
    if (it == l.etat().etats_maison.end()) return std::nullopt;
    return it->second;
  }
  // Joins method and target, as in "GET /api/states/light.a", so that one comparison checks both
  // which requests went out and their order.
  std::vector<std::string> cibles() const {
    std::vector<std::string> c;
    for (const auto& q : ha.requetes()) c.push_back(q.methode + " " + q.cible);
    return c;
  }

  // Must stay declared before p, whose constructor receives it.
  PlateformeFactice pf;
  Partage p;
  // Guards reponses and service, which the tests change and the fake's handler reads.
  std::mutex m;
  std::map<std::string, ReponseFactice> reponses;
  ReponseFactice service;
  std::function<void()> pendant_lecture;  // run by the fake while it answers a read
  // Declared last and so destroyed first: its handler uses the mutex, the tables and the hook
  // above, which must outlive it.
  HaFactice ha;

 private:
  // Cuts the prefix off the target and looks up the rest: "/api/states/light.a" gives "light.a".
  // An id outside the table gets 404, and any other request gets the service answer.
  ReponseFactice repondre(const RequeteRecue& q) {
    const std::string prefixe = "/api/states/";
    if (q.methode == "GET" && q.cible.rfind(prefixe, 0) == 0) {
      // Runs before m is locked, so the hook may itself change the table without blocking on it.
      if (pendant_lecture) pendant_lecture();
      std::lock_guard l(m);
      auto it = reponses.find(q.cible.substr(prefixe.size()));
      return it == reponses.end() ? statut(404) : it->second;
    }
    std::lock_guard l(m);
    return service;
  }
};

}  // namespace

// An empty service stands both for a known domain that is only displayed, such as sensor, and for
// an unknown one, such as media_player. An id without a dot is its own domain.
TEST(Domaines, ServicesOfAPress) {
  EXPECT_EQ(std::size(DOMAINES), 13u);
  EXPECT_EQ(service_de("light"), "toggle");
  EXPECT_EQ(service_de("scene"), "turn_on");
  EXPECT_EQ(service_de("script"), "turn_on");
  EXPECT_EQ(service_de("sensor"), "");
  EXPECT_EQ(service_de("media_player"), "");
  EXPECT_EQ(domaine_de("light.salon"), "light");
  EXPECT_EQ(domaine_de("sensor"), "sensor");
}

// Renders each answer once per language. The text may differ between the two, but the lit flag is
// expected to be the same.
TEST(RendreEtat, EveryRuleInBothLanguages) {
  struct Cas {
    std::string id;
    json reponse;
    std::string anglais, francais;
    bool allume;
  };
  // Wraps a state and its attributes as Home Assistant sends them. Cases that need a missing or
  // badly typed field write their JSON by hand.
  auto etat = [](std::string s, json attributs = json::object()) {
    return json{{"entity_id", "x.y"}, {"state", std::move(s)}, {"attributes", std::move(attributs)}};
  };
  const json celsius = {{"unit_of_measurement", "°C"}};
  // The lit flag follows the raw state, not the text: a script that is "on" reads "Run" and is
  // lit, while "On" with a capital is shown as it is and stays unlit. The comma replaces the point
  // only in a whole valid number: "21.5" gives "21,5", but "1.234.5" is left alone, and so is the
  // point in the unit "m.s".
  const std::vector<Cas> cas = {
      // Unknown and unavailable, also when the answer has no usable state.
      {"light.a", etat("unavailable"), "Unavailable", "Indisponible", false},
      {"light.a", etat("unknown"), "Unavailable", "Indisponible", false},
      {"sensor.a", json{{"attributes", celsius}}, "Unavailable", "Indisponible", false},
      {"sensor.a", json{{"state", 21}}, "Unavailable", "Indisponible", false},
      {"sensor.a", json::array(), "Unavailable", "Indisponible", false},
      {"scene.a", etat("unavailable"), "Run", "Lancer", false},
      // Fixed words and lit states.
      {"light.a", etat("on"), "On", "Allumé", true},
      {"light.a", etat("off"), "Off", "Éteint", false},
      {"switch.a", etat("on", celsius), "On", "Allumé", true},
      {"cover.a", etat("open"), "Open", "Ouvert", true},
      {"cover.a", etat("closed"), "Closed", "Fermé", false},
      {"cover.a", etat("opening"), "Opening", "Ouverture", true},
      {"cover.a", etat("closing"), "Closing", "Fermeture", false},
      {"lock.a", etat("locked"), "Locked", "Verrouillé", false},
      {"lock.a", etat("unlocked"), "Unlocked", "Déverrouillé", true},
      {"person.a", etat("home"), "Home", "À la maison", true},
      {"person.a", etat("not_home"), "Away", "Absent", false},
      {"person.a", etat("Bureau"), "Bureau", "Bureau", false},
      {"fan.a", etat("On"), "On", "On", false},
      // Scenes and scripts.
      {"script.a", etat("on"), "Run", "Lancer", true},
      {"script.a", etat("off"), "Run", "Lancer", false},
      {"scene.a", etat("2024-05-01T10:00:00.5+00:00"), "Run", "Lancer", false},
      // Numbers: decimal commas in French, the number otherwise as sent, then the unit.
      {"sensor.t", etat("21.5", celsius), "21.5 °C", "21,5 °C", false},
      {"sensor.t", etat("42"), "42", "42", false},
      {"sensor.t", etat("-.5"), "-.5", "-,5", false},
      {"sensor.t", etat("+5."), "+5.", "+5,", false},
      {"sensor.t", etat("1.5E-3", {{"unit_of_measurement", "m.s"}}), "1.5E-3 m.s", "1,5E-3 m.s", false},
      {"sensor.t", etat("NaN"), "NaN", "NaN", false},
      {"sensor.t", etat("-Infinity"), "-Infinity", "-Infinity", false},
      {"sensor.t", etat("1.234.5"), "1.234.5", "1.234.5", false},
      {"sensor.t", etat("1.5e"), "1.5e", "1.5e", false},
      {"sensor.t", etat("."), ".", ".", false},
      {"sensor.v", etat("v1.2", {{"unit_of_measurement", "x"}}), "v1.2 x", "v1.2 x", false},
      {"sensor.t", etat("7", {{"unit_of_measurement", 5}}), "7", "7", false},
      {"sensor.t", json{{"state", "8.5"}, {"attributes", json::array({1})}}, "8.5", "8,5", false},
      {"binary_sensor.porte", etat("on"), "On", "Allumé", true},
      // Weather and climate show their temperature with its unit.
      {"weather.ici", etat("sunny", {{"temperature", 18}, {"temperature_unit", "°C"}}), "18 °C", "18 °C", false},
      {"weather.ici", etat("sunny", {{"temperature", 18}}), "18°", "18°", false},
      {"weather.ici", etat("sunny", {{"temperature", 18.0}, {"temperature_unit", "°F"}}), "18 °F", "18 °F", false},
      {"weather.ici", etat("sunny", {{"temperature", "18"}}), "sunny", "sunny", false},
      {"weather.ici", etat("sunny"), "sunny", "sunny", false},
      {"weather.ici", json{{"state", "rainy"}}, "rainy", "rainy", false},
      {"weather.ici", etat("unavailable", {{"temperature", 18}}), "Unavailable", "Indisponible", false},
      {"climate.salon", etat("heat", {{"current_temperature", 20.5}}), "20.5°", "20,5°", false},
      {"climate.salon", etat("on", {{"current_temperature", 20}, {"temperature_unit", "°C"}}), "20 °C", "20 °C", true},
      {"climate.salon", etat("cool", {{"current_temperature", -3.25}, {"temperature", 5}}), "-3.25°", "-3,25°", false},
      {"climate.salon", etat("heat", {{"current_temperature", 0.1 + 0.2}}), "0.30000000000000004°", "0,30000000000000004°", false},
      {"climate.salon", etat("heat", {{"current_temperature", 1e-7}}), "0.0000001°", "0,0000001°", false},
      {"climate.salon", etat("heat", {{"current_temperature", 1e21}}), "1000000000000000000000°", "1000000000000000000000°", false},
      {"climate.salon", etat("heat", {{"current_temperature", 18446744073709551615u}}), "18446744073709551615°", "18446744073709551615°", false},
      {"climate.salon", etat("heat", {{"temperature", 19}}), "heat", "heat", false},
      {"climate.salon", etat("heat", {{"current_temperature", true}}), "heat", "heat", false},
      {"climate.salon", etat("unknown", {{"current_temperature", 20}}), "Unavailable", "Indisponible", false},
  };
  for (bool francais : {false, true}) {
    // Set before the calls, because rendre_etat returns text already in the current language.
    definir_langue(francais);
    for (const Cas& c : cas) {
      const EtatMaison e = rendre_etat(c.id, c.reponse);
      EXPECT_EQ(e.valeur, francais ? c.francais : c.anglais) << c.id << " " << c.reponse.dump();
      EXPECT_EQ(e.allume, c.allume) << c.id << " " << c.reponse.dump();
    }
  }
  definir_langue(false);
}

// Follows the version through a series of refreshes. It moves once per refresh that changes
// something visible, however many devices changed.
TEST_F(Cles, RefreshRaisesTheVersionOnlyWhenATextOrLitFlagChanges) {
  poser("light.a", json{{"state", "on"}});
  poser("sensor.b", json{{"state", "21.5"}, {"attributes", {{"unit_of_measurement", "°C"}}}});
  const std::vector<std::string> ids = {"light.a", "sensor.b"};

  rafraichir(p, maison(), ids);
  EXPECT_EQ(version(), 101u) << "two new entries, one rise";
  ASSERT_TRUE(entree("light.a"));
  EXPECT_EQ(entree("light.a")->valeur, "On");
  EXPECT_TRUE(entree("light.a")->allume);
  EXPECT_EQ(entree("sensor.b")->valeur, "21.5 °C");

  // Same states, and a change Home Assistant makes that the key does not show.
  poser("light.a", json{{"state", "on"}, {"attributes", {{"brightness", 12}}}});
  // Brightness appears neither in the text nor in the lit flag, so the entry compares equal and
  // the version stays at 101.
  rafraichir(p, maison(), ids);
  EXPECT_EQ(version(), 101u);

  poser("sensor.b", json{{"state", "22"}, {"attributes", {{"unit_of_measurement", "°C"}}}});
  rafraichir(p, maison(), ids);
  EXPECT_EQ(version(), 102u);
  EXPECT_EQ(entree("sensor.b")->valeur, "22 °C");

  // Only the lit flag differs: a script that stops still reads "Run".
  poser("script.c", json{{"state", "on"}});
  rafraichir(p, maison(), {"script.c"});
  EXPECT_EQ(version(), 103u);
  poser("script.c", json{{"state", "off"}});
  // The text is "Run" both times; only the flag goes from true to false, and that alone takes the
  // version from 103 to 104.
  rafraichir(p, maison(), {"script.c"});
  EXPECT_EQ(version(), 104u);
  EXPECT_EQ(entree("script.c")->valeur, "Run");
  EXPECT_FALSE(entree("script.c")->allume);
}

// A device that cannot be read loses its entry instead of keeping an old value, and a later good
// read puts it back.
TEST_F(Cles, FailedReadsRemoveEntriesAndTheValuesComeBack) {
  poser("light.a", json{{"state", "on"}});
  poser("sensor.b", json{{"state", "3"}});
  const std::vector<std::string> ids = {"light.a", "sensor.b"};
  rafraichir(p, maison(), ids);
  ASSERT_EQ(version(), 101u);

  // One device gone: only its entry goes.
  retirer("sensor.b");
  // sensor.b now answers 404 while light.a still reads "On", so the single removal makes the
  // single rise.
  rafraichir(p, maison(), ids);
  EXPECT_EQ(version(), 102u);
  EXPECT_FALSE(entree("sensor.b"));
  EXPECT_TRUE(entree("light.a"));
  rafraichir(p, maison(), ids);
  EXPECT_EQ(version(), 102u) << "an id already without an entry changes nothing";

  // Home Assistant unreachable, then back: one rise each way.
  poser("light.a", statut(500));
  // light.a fails with 500 and sensor.b is still missing from the table, so no entry is left.
  rafraichir(p, maison(), ids);
  EXPECT_EQ(version(), 103u);
  EXPECT_TRUE(Lecture(p).etat().etats_maison.empty());
  poser("light.a", json{{"state", "off"}});
  poser("sensor.b", json{{"state", "3"}});
  rafraichir(p, maison(), ids);
  // Both entries return in the same refresh, so this is one rise, from 103 to 104.
  EXPECT_EQ(version(), 104u);
  EXPECT_EQ(entree("light.a")->valeur, "Off");
  EXPECT_EQ(entree("sensor.b")->valeur, "3");
}

// A refresh works with the connection it was given, while the shared configuration may change
// before the answer arrives. Values read with the former address or token must then not be stored.
TEST_F(Cles, RefreshThrowsAwayResultsReadWithAConnectionChangedMeanwhile) {
  poser("light.a", json{{"state", "on"}});
  // The address and the token are changed in separate rounds, so a check that compared only one of
  // them would fail here.
  for (auto changer : std::vector<std::function<void(Maison&)>>{
           [](Maison& c) { c.url = ""; }, [](Maison& c) { c.jeton = "autre"; }}) {
    const Maison copie = maison();
    // Changes the shared configuration in the middle of the read. A refresh that held the shared
    // state during its request could block here.
    pendant_lecture = [&] {
      Modification mod(p);
      changer(mod.etat().config.maison);
    };
    rafraichir(p, copie, {"light.a"});
    // The hook refers to this round's local variables, so it must not outlive the round.
    pendant_lecture = nullptr;
    // The request did go out: the result was dropped after the read, not avoided before it.
    EXPECT_EQ(ha.requetes().size(), 1u);
    EXPECT_EQ(version(), 100u);
    EXPECT_TRUE(Lecture(p).etat().etats_maison.empty());
    // Puts the connection back for the next round. The version is still expected to be 100 there,
    // so a Modification does not raise it by itself.
    Modification(p).etat().config.maison = copie;
    ha.effacer();
  }
}

// The token is set and only the address is empty. For sensor.b the connection has to be checked
// before the domain, since a display-only device otherwise counts as a success without any
// request.
TEST_F(Cles, PressWithoutConnectionFailsEvenForDisplayOnlyDevices) {
  for (bool francais : {false, true}) {
    definir_langue(francais);
    for (const char* entite : {"light.a", "sensor.b"}) {
      const Resultat r = appuyer_maison(p, Maison{"", JETON}, entite);
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(r.erreur(), francais ? "Home Assistant n'est pas encore relié."
                                    : "Home Assistant is not connected yet.");
    }
  }
  EXPECT_TRUE(ha.requetes().empty());
}

// Having nothing to do is a success, not an error. The list mixes known domains without a service,
// such as sensor, with unknown ones, such as automation.
TEST_F(Cles, PressOnADisplayOnlyOrUnknownDomainSendsNothing) {
  for (const char* entite : {"sensor.b", "lock.porte", "weather.ici", "person.moi",
                             "binary_sensor.x", "climate.salon", "media_player.tv", "automation.x"}) {
    EXPECT_TRUE(appuyer_maison(p, maison(), entite).ok()) << entite;
  }
  EXPECT_TRUE(ha.requetes().empty());
  EXPECT_EQ(version(), 100u);
}

TEST_F(Cles, PressCallsTheServiceThenReadsTheDeviceBack) {
  poser("light.a", json{{"state", "on"}});
  const Resultat r = appuyer_maison(p, maison(), "light.a");
  EXPECT_TRUE(r.ok()) << r.erreur();
  // The read must follow the call, or the key would show the state from before the press.
  EXPECT_EQ(cibles(), (std::vector<std::string>{"POST /api/services/light/toggle",
                                                "GET /api/states/light.a"}));
  EXPECT_EQ(ha.requetes()[0].corps, R"({"entity_id":"light.a"})");
  ASSERT_TRUE(entree("light.a"));
  EXPECT_TRUE(entree("light.a")->allume);
  // The read-back stored a new entry through the same version rule as a refresh: one rise.
  EXPECT_EQ(version(), 101u);

  // Tries every domain that has a service, so a new row in DOMAINES is covered without changing
  // this test. The ".x" devices have no answer in the table, so their read-back fails with 404 and
  // the press still succeeds.
  for (const Domaine& d : DOMAINES) {
    if (d.service.empty()) continue;
    ha.effacer();
    const std::string entite = std::string(d.nom) + ".x";
    EXPECT_TRUE(appuyer_maison(p, maison(), entite).ok());
    // Stops here when nothing was sent, since the next line takes the first element.
    ASSERT_FALSE(ha.requetes().empty());
    EXPECT_EQ(cibles()[0], "POST /api/services/" + std::string(d.nom) + "/" + std::string(d.service));
  }
}

// A failed call ends the press with its own message. The single POST shows that no read followed,
// and so the version does not move.
TEST_F(Cles, RefusedServiceCallReadsNothingBack) {
  repondre_aux_services(statut(401));
  const Resultat r = appuyer_maison(p, maison(), "light.a");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), "Home Assistant refuses the access token.");
  EXPECT_EQ(cibles(), (std::vector<std::string>{"POST /api/services/light/toggle"}));
  EXPECT_EQ(version(), 100u);
}

TEST_F(Cles, PressSucceedsWhenOnlyTheReadBackFails) {
  // Put straight into the state, without a rise of the version, so that the failed read-back has
  // something to remove.
  Modification(p).etat().etats_maison["switch.prise"] = {"On", true};
  retirer("switch.prise");
  EXPECT_TRUE(appuyer_maison(p, maison(), "switch.prise").ok());
  // One POST and one GET: the read-back was tried, and its failure did not become the result of
  // the press.
  EXPECT_EQ(ha.requetes().size(), 2u);
  EXPECT_FALSE(entree("switch.prise")) << "the key shows Unavailable until a later read";
  EXPECT_EQ(version(), 101u);
}

TEST_F(Cles, RefresherReadsEachDeviceOnKeysOnceWhileATabletWatches) {
  // sensor.b is on both pages but must be read once. The timer key names no device and must add no
  // request.
  Page une{"Une", {cle_maison("k1", 0, "sensor.b"), cle_maison("k2", 1, "light.a"),
                   Touche{"k3", 2, "Minuteur", "rouge", Minuteur{60}}}};
  Page deux{"Deux", {cle_maison("k4", 0, "sensor.b"), cle_maison("k5", 1, "cover.c")}};
  Modification(p).etat().config.pages = {une, deux};
  poser("light.a", json{{"state", "on"}});
  // The expected order is that of the ids, not of the keys: cover.c comes first although it is on
  // the second page.
  const std::vector<std::string> tout = {"GET /api/states/cover.c", "GET /api/states/light.a",
                                         "GET /api/states/sensor.b"};

  veiller_une_fois(p);
  EXPECT_TRUE(ha.requetes().empty()) << "no tablet has asked for the view";

  // A recent visit is what lets the refresher work; the same call just before it sent nothing.
  Modification(p).etat().derniere_visite = Monotone::now();
  veiller_une_fois(p);
  EXPECT_EQ(cibles(), tout);
  // Only light.a has an answer. The other two get 404 and had no entry to lose, so there is one
  // rise.
  EXPECT_EQ(version(), 101u);
  EXPECT_TRUE(entree("light.a"));

  ha.effacer();
  // These two visits enclose the limit: 44 seconds ago still counts as watching, 45 no longer
  // does.
  Modification(p).etat().derniere_visite = Monotone::now() - std::chrono::seconds(44);
  veiller_une_fois(p);
  EXPECT_EQ(cibles(), tout);

  ha.effacer();
  Modification(p).etat().derniere_visite = Monotone::now() - std::chrono::seconds(45);
  veiller_une_fois(p);
  EXPECT_TRUE(ha.requetes().empty());

  {
    Modification m(p);
    // The visit is made recent again, so the empty address is the only reason left to send
    // nothing.
    m.etat().derniere_visite = Monotone::now();
    m.etat().config.maison.url.clear();
  }
  veiller_une_fois(p);
  EXPECT_TRUE(ha.requetes().empty()) << "no connection";

  {
    Modification m(p);
    // The address is back and the visit is still recent, so the missing device keys alone explain
    // the silence.
    m.etat().config.maison.url = ha.url();
    m.etat().config.pages = {Page{"Seule", {Touche{"k3", 2, "Minuteur", "rouge", Minuteur{60}}}}};
  }
  veiller_une_fois(p);
  EXPECT_TRUE(ha.requetes().empty()) << "no device on any key";
}

// Feeds one mixed list through liste_entites to check filtering, fallback names and order
// together.
TEST_F(Cles, EntityListKeepsKnownDomainsSortedByLoweredName) {
  // Without a name the attributes stay an empty object, so the device is expected to appear under
  // its id.
  auto e = [](std::string id, std::optional<std::string> nom) {
    json a = json::object();
    if (nom) a["friendly_name"] = *nom;
    return json{{"entity_id", std::move(id)}, {"state", "on"}, {"attributes", std::move(a)}};
  };
  // Entries that are not objects, or whose id is missing or not text, are dropped. A name that is
  // not text, or attributes that are not an object, only cost the name: the id takes its place.
  // "lightning.x" goes because the whole domain is compared, not its beginning.
  json tous = json::array({
      e("light.salon", "Salon"),
      e("media_player.tv", "Télé"),
      e("automation.matin", "Matin"),
      e("light.eclairage", "éclairage"),
      e("sensor.etage", "Étage"),
      e("switch.b", "bureau"),
      e("cover.volet", "Volet"),
      e("light.lampe_2", "lampe"),
      e("light.lampe_1", "Lampe"),
      e("person.ilya", "Ящик"),
      e("climate.grece", "ΛΑΜΠΑ"),
      e("weather.maison", std::nullopt),
      e("sensor.zz", std::nullopt),
      json{{"entity_id", "fan.chambre"}, {"attributes", {{"friendly_name", 7}}}},
      json{{"entity_id", "lock.porte"}, {"attributes", "Porte"}},
      json{{"entity_id", 12}},
      json{{"state", "on"}},
      json("light.texte"),
      e("lightning.x", "Éclair"),
      e("input_boolean.vacances", "Vacances"),
      e("scene.soir", "Soir"),
      e("script.cafe", "Café"),
      e("binary_sensor.porte", "Porte d'entrée"),
  });
  // Replaces the fixture's handler, which knows reads of one device but not "/api/states" for the
  // whole list.
  ha.definir([&](const RequeteRecue& q) {
    ReponseFactice r;
    r.corps = q.cible == "/api/states" ? tous.dump() : "{}";
    return r;
  });

  auto liste = liste_entites(maison());
  ASSERT_TRUE(liste) << liste.erreur();
  std::vector<std::string> vus;
  for (const Entite& x : *liste) vus.push_back(x.id + "=" + x.nom);
  // Sorting uses the lowered name, while the name is returned as sent. Accented letters come after
  // the plain ones, so "éclairage" follows "weather.maison". It precedes "Étage" only because É is
  // lowered too: c comes before t, whereas a capital É would sort before é. Greek then comes
  // before Cyrillic.
  EXPECT_EQ(vus, (std::vector<std::string>{
                     "switch.b=bureau",
                     "script.cafe=Café",
                     "fan.chambre=fan.chambre",
                     "light.lampe_2=lampe",  // equal lowered names keep Home Assistant's order
                     "light.lampe_1=Lampe",
                     "lock.porte=lock.porte",
                     "binary_sensor.porte=Porte d'entrée",
                     "light.salon=Salon",
                     "sensor.zz=sensor.zz",
                     "scene.soir=Soir",
                     "input_boolean.vacances=Vacances",
                     "cover.volet=Volet",
                     "weather.maison=weather.maison",
                     "light.eclairage=éclairage",
                     "sensor.etage=Étage",
                     "climate.grece=ΛΑΜΠΑ",
                     "person.ilya=Ящик",
                 }));

  // A refusal must come back as an error, not as an empty list that would look like a home without
  // devices.
  ha.definir([](const RequeteRecue&) { return statut(401); });
  auto refus = liste_entites(maison());
  ASSERT_FALSE(refus);
  EXPECT_EQ(refus.erreur(), "Home Assistant refuses the access token.");
}
