// The settings API over real HTTP, against a server started in this process on a fake platform.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/adresses.h"
#include "aides/aides.h"
#include "aides/ha_factice.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "reglages/config.h"
#include "application/demarrage.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "api/qr.h"
#include "http/serveur.h"

using nlohmann::json;

namespace {

// Shared by the address cases of RefusedAddressesAndTokens, which compare the whole message, so a
// change of wording in the English text must be made here too.
const std::string ADRESSE_REFUSEE = "The address looks like http://homeassistant.local:8123";

// Builds a key in the form the settings API reads and returns. The same object is posted and then
// compared whole with the answer, so it must hold exactly the members the view gives back.
json son(const std::string& id, int place, const std::string& libelle = "Louder") {
  return {{"id", id},
          {"place", place},
          {"libelle", libelle},
          {"couleur", "noir"},
          {"action", {{"type", "son"}, {"commande", "plus"}}}};
}

// The seconds are not checked here, so a test can post a value outside the range: 0 gets the 422
// whose message quotes the label "Tea" set below.
json minuteur(const std::string& id, int place, uint32_t secondes) {
  return {{"id", id},
          {"place", place},
          {"libelle", "Tea"},
          {"couleur", "ambre"},
          {"action", {{"type", "minuteur"}, {"secondes", secondes}}}};
}

json page(const std::string& nom, json touches = json::array()) { return {{"nom", nom}, {"touches", touches}}; }

// Names run from P0 to P(n-1). The tests call it with 20 and 21, the last count accepted and the
// first one refused.
json pages_vides(int n) {
  json p = json::array();
  // Built by append: g++ 12 takes "P" + std::string for an overlapping copy (-Wrestrict).
  for (int i = 0; i < n; ++i) p.push_back(page(std::string("P").append(std::to_string(i))));
  return p;
}

// A platform whose app list starts with a built-in entry, as on a Mac.
class PlateformeAvecFinder : public PlateformeFactice {
 public:
  // The pair is a name and a path. AppList expects this entry sorted among the scanned apps, and
  // replaced when a scanned app has the same name.
  std::vector<std::pair<std::string, std::string>> applications_integrees() override {
    return {{"Finder", "/System/Library/CoreServices/Finder.app"}};
  }
};

// Gives each test its own server, on a fake platform and in a temporary folder. Tests act through
// HTTP with api() and poster(), then check the result in three places: the state in memory, the
// settings file and the answer. Some write the state directly through a Modification to set up
// what HTTP alone would not easily give.
class Reglages : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use s_ without
  // checking it.
  void SetUp() override {
    s_.emplace(pf_, dossier_.chemin());
    ASSERT_TRUE(s_->demarrer());
  }
  // Runs before any member is destroyed, those of a derived fixture included. The server is
  // therefore gone before the fake Home Assistant of ReglagesMaison, which its requests may reach.
  void TearDown() override { s_.reset(); }

  std::string url(const std::string& chemin) const { return s_->url(chemin); }
  // The path is appended as it stands: an empty one asks for the view itself, and "x" gives
  // /api/reglagesx. The admin header is added here, so a test of a missing or wrong key has to
  // call http() directly.
  ReponseTest api(const std::string& methode, const std::string& chemin, const std::string& corps = {}) {
    return http(methode, url("/api/reglages" + chemin), {s_->admin()}, corps);
  }
  ReponseTest poster(const std::string& chemin, const json& corps) { return api("POST", chemin, corps.dump()); }

  // The Lecture ends with the function, so it is not held while the caller sends its next request.
  uint64_t version() {
    const Lecture l(s_->partage());
    return l.etat().version;
  }
  // Returns a copy, so a test can keep the settings from before a request and compare them with
  // those in force afterwards.
  Config config() {
    const Lecture l(s_->partage());
    return l.etat().config;
  }
  // The raw text of the file. Comparing it before and after a refused request shows even a change
  // of layout, which comparing parsed settings would miss.
  std::string fichier() { return lire_fichier(dossier_ / "reglages.json"); }

  // Pairs a tablet through the tablet API; its token.
  std::string appairer() { return s_->appairer("Android"); }

  // A long poll of the tablet `jeton` for a version other than `connue`, on its own thread,
  // returned once it has begun: the poll has been seen once its visit is noted (the caller
  // clears it first); had it not begun its wait by the change, it would get the same answer
  // straight away.
  std::thread attendre_en_fond(const std::string& jeton, uint64_t connue, ReponseTest& sortie) {
    // The token and version are copied into the thread, but the answer is written through a
    // reference: the caller's object must outlive the thread and may be read only after join().
    std::thread t([this, jeton, connue, &sortie] {
      sortie = http("GET", url("/api/etat?version=" + std::to_string(connue)), {"X-Jeton: " + jeton});
    });
    // Waits at least 10 seconds in all (1000 turns of 10 ms), then goes on even if no visit was
    // noted.
    for (int i = 0; i < 1000; ++i) {
      {
        // The inner block ends the Lecture before the sleep, so the state is not held while the
        // poll is trying to record its visit.
        const Lecture l(s_->partage());
        if (l.etat().derniere_visite) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The visit is noted before the wait begins, so this leaves the poll a moment to get from one
    // to the other.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The caller must join the thread before any ASSERT that could return early: destroying a
    // thread that is still joinable ends the whole process.
    return t;
  }

  // Members are destroyed in reverse order, so the folder and the platform, declared first,
  // outlive the server that was given both.
  DossierTemporaire dossier_;
  PlateformeAvecFinder pf_;
  std::optional<ServeurEssai> s_;
};

// Throws when the body is not JSON, which fails the test at that point.
json corps(const ReponseTest& r) { return json::parse(r.corps); }
// Takes a json rather than a string so that the table of AcceptedAndRefusedPages can pass its
// `attendu` member, which holds either a message or pages.
json erreur(const json& message) { return {{"erreur", message}}; }

TEST_F(Reglages, TheSettingsView) {
  pf_.nom_local_ = "ordinateur";
  pf_.acces_ = false;
  {
    Modification m(s_->partage());
    // The token here and the fingerprint below are recognisable strings, so that the test can
    // search the answer for them.
    m.etat().config.maison = {"http://ha.local:8123", "jeton-tres-secret"};
    m.etat().config.appareils = {{"ABCDEFGHIJKL", "iPad", "empreinte-que-personne-ne-voit-jamais-ici00"}};
  }
  auto r = api("GET", "");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(r.entete("Content-Type"), "application/json; charset=utf-8");
  const json v = corps(r);

  std::set<std::string> membres;
  for (const auto& [nom, _] : v.items()) membres.insert(nom);
  // Compares the full set of names, so a member added to the view fails here until it is listed.
  EXPECT_EQ(membres, (std::set<std::string>{"adresses", "appareils", "clavier", "code", "maison", "nomLocal",
                                            "pages", "port", "systeme", "version"}));
  // rfind with position 0 looks only at the start of the text, so this means "begins with". The
  // match also requires that no space follows the brace or the colon.
  EXPECT_EQ(r.corps.rfind("{\"adresses\":", 0), 0u) << "compact, members in byte order";

  json attendues = json::array();
  // Going through text gives a plain json, whose objects are sorted by name, so the comparison
  // with the view does not depend on the order in which vers_json writes the members.
  for (const Page& pg : config_par_defaut().pages) attendues.push_back(json::parse(vers_json(pg).dump()));
  EXPECT_EQ(v["pages"], attendues);
  EXPECT_EQ(v["pages"][0]["touches"][0]["action"]["type"], "raccourci");
  EXPECT_EQ(v["pages"][0]["touches"][0]["action"]["affichage"], "C");
  // Whole equality: the device was stored with three fields, and only the id and the name may come
  // out.
  EXPECT_EQ(v["appareils"], (json::array({{{"id", "ABCDEFGHIJKL"}, {"nom", "iPad"}}})));
  EXPECT_EQ(v["maison"], (json{{"url", "http://ha.local:8123"}, {"relie", true}}));
  // Searches the raw body, not one member, so the token would be found wherever it appeared.
  EXPECT_EQ(r.corps.find("jeton-tres-secret"), std::string::npos);
  EXPECT_EQ(r.corps.find("empreinte-que"), std::string::npos);
  {
    const Lecture l(s_->partage());
    EXPECT_EQ(v["code"], l.etat().appairage.code);
  }
  // The server runs in this process, so both sides read the addresses of the same machine and the
  // test needs no fixed value.
  EXPECT_EQ(v["adresses"], json(adresses_locales()));
  EXPECT_EQ(v["nomLocal"], "ordinateur.local");
  EXPECT_EQ(v["port"], s_->port());
  EXPECT_EQ(v["clavier"], false);
  EXPECT_EQ(v["systeme"], "linux");
  EXPECT_EQ(v["version"], "1.0.0");

  // Nothing changed: the same view again. The local name and the permission are asked afresh.
  EXPECT_EQ(api("GET", "").corps, r.corps);
  pf_.nom_local_ = std::nullopt;
  pf_.acces_ = true;
  pf_.systeme_ = "mac";
  const json w = corps(api("GET", ""));
  EXPECT_EQ(w["nomLocal"], nullptr);
  EXPECT_EQ(w["clavier"], true);
  EXPECT_EQ(w["systeme"], "mac");
}

// The pairing goes through the tablet API and the check through the settings API. The stored name
// comes from the "Android" that appairer() sends, and the code shown afterwards must be a new one.
TEST_F(Reglages, APairingChangesTheView) {
  const json avant = corps(api("GET", ""));
  appairer();
  const json apres = corps(api("GET", ""));
  EXPECT_EQ(apres["appareils"].size(), 1u);
  EXPECT_EQ(apres["appareils"][0]["nom"], "Android tablet");
  EXPECT_NE(apres["code"], avant["code"]);
}

TEST_F(Reglages, UnknownRoutes) {
  // Covers known paths with the wrong method, which get 404 and not 405, and near misses of known
  // paths: a trailing slash, or a letter stuck to the prefix.
  for (const auto& [methode, chemin] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", ""}, {"DELETE", ""}, {"POST", ""}, {"GET", "/"}, {"GET", "/pages"},
           {"POST", "/applications"}, {"GET", "/langue"}, {"POST", "/pages/"}, {"PATCH", "/maison"},
           {"GET", "x"}, {"POST", "/qr"}, {"GET", "/qr/"}}) {
    auto r = api(methode, chemin, methode == "GET" ? "" : "{}");
    EXPECT_EQ(r.statut, 404) << methode << " " << chemin;
    EXPECT_EQ(corps(r), erreur("Page not found.")) << methode << " " << chemin;
  }
  // Without the key the answer is 401 even for a path that exists.
  auto sans_cle = http("GET", url("/api/reglages"));
  EXPECT_EQ(sans_cle.statut, 401);
}

// The QR code follows the view's first address and this run's port; it is a settings route like
// the others, so the key guards it and the view keeps its members.
TEST_F(Reglages, QrCodeOfTheTabletAddress) {
  // The last value is the right key with one character more, which a comparison of the beginning
  // only would accept.
  for (const std::string& cle : {std::string(), std::string("mauvaise"), s_->partage().cle + "x"}) {
    auto r = http("GET", url("/api/reglages/qr"), {"X-Admin: " + cle});
    EXPECT_EQ(r.statut, 401) << cle;
    EXPECT_EQ(corps(r), erreur("Reopen the settings from the Quillmarsh icon."));
  }
  auto r = api("GET", "/qr");
  ASSERT_EQ(r.statut, 200) << r.corps;
  const json v = corps(r);
  const std::vector<std::string> adresses = adresses_locales();
  // A machine without a network has no address to encode. The route still answers 200, with an
  // empty address and no modules.
  if (adresses.empty()) {
    EXPECT_EQ(v, (json{{"adresse", ""}, {"modules", json::array()}}));
  } else {
    const std::string adresse = "http://" + adresses.front() + ":" + std::to_string(s_->port()) + "/";
    EXPECT_EQ(v["adresse"], adresse);
    // Checks which text is encoded, by encoding the same address again. Whether the drawing itself
    // is a correct QR code is not tested here.
    EXPECT_EQ(v["modules"], json(modules_qr(adresse)));
  }
}

TEST_F(Reglages, AcceptedAndRefusedPages) {
  // The bodies are kept as text because some of them, such as a repeated member or extra
  // characters after the document, cannot come from dumping a json object.
  const struct {
    const char* nom;
    std::string corps;
    // 400 is for a body that cannot be read as the expected structure, 422 for one that was read
    // but breaks a rule of the deck. 200 also changes how `attendu` is used below.
    long statut;
    json attendu;  // the message, or the pages of the view
  } cas[] = {
      {"no page", json{{"pages", json::array()}}.dump(), 422, "Keep at least one page."},
      {"21 pages", json{{"pages", pages_vides(21)}}.dump(), 422, "20 pages at most."},
      {"a rule of the pages", json{{"pages", {page("A", {son("a", 3), son("b", 3)})}}}.dump(), 422,
       "Two keys share the same spot."},
      {"an action rule with the key name", json{{"pages", {page("A", {minuteur("a", 0, 0)})}}}.dump(), 422,
       "“Tea”: set between 1 second and 24 hours."},
      {"no pages member", "{}", 400, "Unreadable request."},
      {"pages of the wrong type", R"({"pages":{}})", 400, "Unreadable request."},
      {"a key with a wrong member", R"({"pages":[{"nom":"A","touches":[{"id":"a"}]}]})", 400, "Unreadable request."},
      {"twice the same member", R"({"pages":[],"pages":[]})", 400, "Unreadable request."},
      {"something after the document", json{{"pages", {page("A")}}}.dump() + " x", 400, "Unreadable request."},
      {"not JSON", "pages", 400, "Unreadable request."},
      {"an array with a member too many", "[[], 1]", 400, "Unreadable request."},
      {"20 pages", json{{"pages", pages_vides(20)}}.dump(), 200, pages_vides(20)},
      {"an unknown member besides", json{{"pages", {page("A", {son("a", 0)})}}, {"autre", 1}}.dump(), 200,
       {page("A", {son("a", 0)})}},
      {"the array form", json::array({json::array({page("B", {son("b", 11)})})}).dump(), 200,
       {page("B", {son("b", 11)})}},
      {"white space around", "\n " + json{{"pages", {page("C")}}}.dump() + " \t", 200, {page("C")}},
  };
  // The cases share one server, so each starts from the last accepted deck. The three values taken
  // here are therefore read again on each turn.
  for (const auto& c : cas) {
    const uint64_t v = version();
    const Config avant = config();
    const std::string disque = fichier();
    auto r = api("POST", "/pages", c.corps);
    EXPECT_EQ(r.statut, c.statut) << c.nom << ": " << r.corps;
    if (c.statut == 200) {
      const Config apres = config();
      EXPECT_EQ(version(), v + 1) << c.nom;
      EXPECT_EQ(corps(r)["pages"], c.attendu) << c.nom;
      // Reads the file back with the program's own reader: what is on disk must equal what is in
      // force, not only resemble the posted pages.
      auto lu = lire_config(fichier());
      ASSERT_TRUE(lu) << c.nom;
      EXPECT_EQ(*lu, apres) << c.nom;
      // Saving pages must leave the paired tablets alone, though both live in the same settings.
      EXPECT_EQ(apres.appareils, avant.appareils);
    } else {
      // A refusal must leave no trace: the same version, the same settings in memory and the same
      // bytes on disk.
      EXPECT_EQ(corps(r), erreur(c.attendu)) << c.nom;
      EXPECT_EQ(version(), v) << c.nom;
      EXPECT_EQ(config(), avant) << c.nom;
      EXPECT_EQ(fichier(), disque) << c.nom;
    }
  }
  // The expected mode is 0600. The file also holds the Home Assistant token and the paired
  // tablets, so no other account may read it. The mask keeps the permission bits and drops the
  // rest of the status.
  EXPECT_EQ(std::filesystem::status(dossier_ / "reglages.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// An import checks a deck with the rules of a save before it asks to replace anything.
TEST_F(Reglages, ACheckOnlySaveChangesNothing) {
  const struct {
    const char* nom;
    json pages;
    long statut;
    const char* message;
  } cas[] = {
      {"accepted", {page("Nouvelle", {son("n", 0)})}, 200, nullptr},
      {"refused", {page("A", {son("a", 3), son("b", 3)})}, 422, "Two keys share the same spot."},
  };
  for (const auto& c : cas) {
    const uint64_t v = version();
    const Config avant = config();
    const std::string disque = fichier();
    // The body is that of a real save plus "essai", so the same rules are applied.
    auto r = poster("/pages", {{"pages", c.pages}, {"essai", true}});
    EXPECT_EQ(r.statut, c.statut) << c.nom << ": " << r.corps;
    // An accepted check answers with the view as it stands, still showing the old pages and not
    // the deck that was sent.
    if (c.message) EXPECT_EQ(corps(r), erreur(c.message)) << c.nom;
    else EXPECT_EQ(corps(r), corps(api("GET", ""))) << c.nom;
    EXPECT_EQ(version(), v) << c.nom;
    EXPECT_EQ(config(), avant) << c.nom;
    EXPECT_EQ(fichier(), disque) << c.nom;
  }
  // "essai" must be a boolean: 1 is refused as unreadable and not taken for true.
  EXPECT_EQ(poster("/pages", {{"pages", {page("A")}}, {"essai", 1}}).statut, 400);
}

TEST_F(Reglages, BodySize) {
  // Exactly the limit is read; one byte more is refused before anything is parsed.
  std::string juste = json{{"pages", {page("A")}}}.dump();
  // Pads with spaces up to 524288 bytes (512 × 1024). White space after the document is allowed,
  // so the body stays valid JSON at any length.
  juste.append(524288 - juste.size(), ' ');
  auto r = api("POST", "/pages", juste);
  EXPECT_EQ(r.statut, 200) << r.corps;
  const uint64_t v = version();
  // One more space is still valid JSON, so only the size can explain the refusal. The 413 instead
  // of a 400 shows which check answered.
  auto trop = api("POST", "/pages", juste + " ");
  EXPECT_EQ(trop.statut, 413);
  EXPECT_EQ(corps(trop), erreur("Request too large."));
  EXPECT_EQ(version(), v);
}

TEST_F(Reglages, TimersOfRemovedKeysAreForgotten) {
  ASSERT_EQ(api("POST", "/pages",
                json{{"pages", {page("A", {minuteur("garde", 0, 60), minuteur("part", 1, 60)})}}}.dump())
                .statut,
            200);
  {
    // The entries are written directly, already ended, so the test does not have to wait for a
    // timer to run out.
    Modification m(s_->partage());
    m.etat().minuteurs["garde"] = EtatMinuteur{EtatMinuteur::Phase::fini, {}, {}};
    m.etat().minuteurs["part"] = EtatMinuteur{EtatMinuteur::Phase::fini, {}, {}};
    m.etat().etats_maison["light.salon"] = EtatMaison{"On", true};
  }
  // "garde" moves from spot 0 of page A to spot 5 of page B and keeps its entry, since entries
  // follow the id of the key and not its place. "part" is no longer in the deck and loses its own.
  ASSERT_EQ(api("POST", "/pages", json{{"pages", {page("B", {minuteur("garde", 5, 60)})}}}.dump()).statut, 200);
  const Lecture l(s_->partage());
  EXPECT_TRUE(l.etat().minuteurs.contains("garde"));
  EXPECT_FALSE(l.etat().minuteurs.contains("part"));
  // A page save leaves the device states alone, unlike a change of language or of connection,
  // which empties them.
  EXPECT_EQ(l.etat().etats_maison.size(), 1u);
}

TEST_F(Reglages, TwoSimultaneousPostsApplyOneAfterTheOther) {
  // Large bodies, so that both requests are read and checked while the other one runs.
  const auto deck = [](const std::string& prefixe) {
    // Makes 20 pages of 12 keys, 240 in all, with ids such as "a0-0" and "a19-11". The prefix is
    // in each page name and id, so any part of a deck tells which one it came from.
    json pages = json::array();
    for (int i = 0; i < 20; ++i) {
      json touches = json::array();
      for (int k = 0; k < 12; ++k)
        touches.push_back(son(prefixe + std::to_string(i) + "-" + std::to_string(k), k, prefixe + " key"));
      pages.push_back(page(prefixe + std::to_string(i), touches));
    }
    return pages;
  };
  const json a = deck("a"), b = deck("b");
  const std::string jeton = appairer();
  // The order of the two requests varies from run to run, so several rounds give more chances for
  // them to overlap.
  for (int tour = 0; tour < 5; ++tour) {
    const uint64_t v = version();
    ReponseTest ra, rb;
    // Each thread writes only its own answer, and both are read only after the joins.
    std::thread ta([&] { ra = poster("/pages", {{"pages", a}}); });
    std::thread tb([&] { rb = poster("/pages", {{"pages", b}}); });
    ta.join();
    tb.join();
    ASSERT_EQ(ra.statut, 200) << ra.corps;
    ASSERT_EQ(rb.statut, 200) << rb.corps;
    // Exactly two rises: neither save may be lost or merged with the other.
    EXPECT_EQ(version(), v + 2) << tour;

    // The file is whole and holds one of the two decks; the settings in force and both views match it.
    auto lu = lire_config(fichier());
    ASSERT_TRUE(lu) << tour;
    json sur_disque = json::array();
    for (const Page& pg : lu->pages) sur_disque.push_back(json::parse(vers_json(pg).dump()));
    // Either deck may win, but it must be there whole. A mixture of both would equal neither.
    EXPECT_TRUE(sur_disque == a || sur_disque == b) << tour;
    EXPECT_EQ(*lu, config()) << tour;
    EXPECT_EQ(corps(api("GET", ""))["pages"], sur_disque) << tour;
    auto t = http("GET", url("/api/etat"), {"X-Jeton: " + jeton});
    ASSERT_EQ(t.statut, 200) << t.corps;
    const json tablette = corps(t)["pages"];
    ASSERT_EQ(tablette.size(), sur_disque.size()) << tour;
    for (std::size_t i = 0; i < tablette.size(); ++i) {
      // The tablet's view describes a key with other members than the settings do, so only the
      // page names and the last ids are compared. That is enough to tell deck a from deck b.
      EXPECT_EQ(tablette[i]["nom"], sur_disque[i]["nom"]) << tour;
      EXPECT_EQ(tablette[i]["touches"].back()["id"], sur_disque[i]["touches"].back()["id"]) << tour;
    }
  }
}

// A language change is one change to the waiting tablets: the poll it wakes already has the
// new language and no device text read in the old one.
TEST_F(Reglages, AWaitingTabletWakesOnceIntoTheNewLanguage) {
  const std::string jeton = appairer();
  {
    Modification m(s_->partage());
    m.etat().config.pages[0].touches.push_back(Touche{"lum", 5, "Salon", "ivoire", ActionMaison{"light.salon"}});
    m.etat().etats_maison["light.salon"] = EtatMaison{"On", true};
    m.changee();
    // attendre_en_fond() waits for a visit to be noted. One left from earlier would end its loop
    // at once, before the poll had reached the server.
    m.etat().derniere_visite.reset();
  }
  const uint64_t courante = version();
  ReponseTest attente;
  std::thread t = attendre_en_fond(jeton, courante, attente);
  auto r = poster("/langue", {{"langue", "fr"}});
  t.join();
  // Back to English before the assertions: a failed ASSERT leaves the test here, and the language
  // would otherwise stay French for the tests that follow.
  definir_langue(false);
  ASSERT_EQ(r.statut, 200) << r.corps;
  ASSERT_EQ(attente.statut, 200) << attente.corps;
  const json vue = corps(attente);
  // The change raises the version twice, but the poll must not be answered in between: seeing
  // courante + 1 here would mean that the tablet woke on a half-made change.
  EXPECT_EQ(vue["version"], courante + 2);
  EXPECT_EQ(vue["langue"], "fr");
  const json& lum = vue["pages"][0]["touches"].back();
  EXPECT_EQ(lum["id"], "lum");
  // The stored "On" was text in the old language, so it is dropped. Until the device is read
  // again, the key shows as unavailable and has no on or off member.
  EXPECT_EQ(lum["valeur"], "Indisponible");
  EXPECT_FALSE(lum.contains("allume"));
}

TEST_F(Reglages, AWaitingTabletWakesUpOnNewPages) {
  const std::string jeton = appairer();
  const uint64_t courante = corps(http("GET", url("/api/etat"), {"X-Jeton: " + jeton}))["version"];
  {
    Modification m(s_->partage());
    m.etat().derniere_visite.reset();
  }
  ReponseTest attente;
  std::thread t = attendre_en_fond(jeton, courante, attente);
  auto r = poster("/pages", {{"pages", {page("Cuisine", {minuteur("oeuf", 4, 180), son("fort", 0)})}}});
  t.join();
  ASSERT_EQ(r.statut, 200) << r.corps;
  ASSERT_EQ(attente.statut, 200) << attente.corps;
  const json vue = corps(attente);
  // Unlike a language change, a page save is a single rise.
  EXPECT_EQ(vue["version"], courante + 1);
  ASSERT_EQ(vue["pages"].size(), 1u);
  EXPECT_EQ(vue["pages"][0]["nom"], "Cuisine");
  const json& touches = vue["pages"][0]["touches"];
  ASSERT_EQ(touches.size(), 2u);
  // The keys come in the order they were posted, not by place: "oeuf" on spot 4 is before "fort"
  // on spot 0.
  EXPECT_EQ(touches[0]["id"], "oeuf");
  EXPECT_EQ(touches[0]["phase"], "arret");
  // The deck stores seconds and the tablet's view gives milliseconds: 180 becomes 180000.
  EXPECT_EQ(touches[0]["reste"], 180000);
  EXPECT_EQ(touches[1]["id"], "fort");
  EXPECT_EQ(touches[1]["commande"], "plus");
}

TEST_F(Reglages, ForgettingATablet) {
  // Only the first tablet's token is kept. The second is paired so that the test can see that
  // forgetting one leaves the other.
  const std::string jeton = appairer();
  appairer();
  auto etat = http("GET", url("/api/etat?version=0"), {"X-Jeton: " + jeton});
  ASSERT_EQ(etat.statut, 200);
  const json vue = corps(api("GET", ""));
  ASSERT_EQ(vue["appareils"].size(), 2u);
  // Relies on the view listing tablets in the order they were paired: the first entry must belong
  // to the token kept above.
  const std::string id = vue["appareils"][0]["id"];

  // Unknown id: no error, nothing removed, but saved and published all the same.
  uint64_t v = version();
  auto r = poster("/oublier", {{"id", "personne"}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(corps(r)["appareils"], vue["appareils"]);
  EXPECT_EQ(version(), v + 1);

  // An id of the wrong type or a missing one is an unreadable request, whereas an unknown but
  // well-formed id is accepted.
  EXPECT_EQ(poster("/oublier", {{"id", 5}}).statut, 400);
  EXPECT_EQ(poster("/oublier", json::object()).statut, 400);

  // A long poll waiting with the current version is answered 401 once the tablet is forgotten.
  const uint64_t courante = corps(http("GET", url("/api/etat?version=0"), {"X-Jeton: " + jeton}))["version"];
  ReponseTest attente;
  std::thread t([&] {
    attente = http("GET", url("/api/etat?version=" + std::to_string(courante)), {"X-Jeton: " + jeton});
  });
  // Give the poll time to start waiting; had it not, it would get the same 401 straight away.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  v = version();
  r = poster("/oublier", {{"id", id}});
  t.join();
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(version(), v + 1);
  EXPECT_EQ(corps(r)["appareils"], json::array({vue["appareils"][1]}));
  EXPECT_EQ(attente.statut, 401);
  EXPECT_EQ(corps(attente), erreur("This tablet needs pairing."));

  // The token stays refused on a new request, not only on the poll that was waiting.
  auto apres = http("GET", url("/api/etat?version=0"), {"X-Jeton: " + jeton});
  EXPECT_EQ(apres.statut, 401);
  EXPECT_EQ(config().appareils.size(), 1u);
  EXPECT_EQ(lire_config(fichier())->appareils, config().appareils);
}

TEST_F(Reglages, ChangingTheLanguage) {
  // Atomic because the callback can run on a server thread while the test reads the count.
  std::atomic<int> rafraichi{0};
  s_->partage().rafraichir_menu.installer([&] { ++rafraichi; });
  {
    Modification m(s_->partage());
    m.etat().etats_maison["light.salon"] = EtatMaison{"On", true};
  }
  EXPECT_EQ(corps(http("GET", url("/nulle-part"))), erreur("Page not found."));

  uint64_t v = version();
  auto r = poster("/langue", {{"langue", "fr"}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_TRUE(corps(r).contains("pages"));
  // Two rises for one change, the same count that the waiting tablet sees in
  // AWaitingTabletWakesOnceIntoTheNewLanguage.
  EXPECT_EQ(version(), v + 2);
  EXPECT_EQ(code_langue(), std::string("fr"));
  EXPECT_EQ(config().langue, Langue::fr);
  EXPECT_EQ(lire_config(fichier())->langue, Langue::fr);
  EXPECT_EQ(rafraichi.load(), 1);
  {
    const Lecture l(s_->partage());
    EXPECT_TRUE(l.etat().etats_maison.empty());
  }
  EXPECT_EQ(corps(http("GET", url("/nulle-part"))), erreur("Page introuvable."));

  // Refused values, in the language now spoken; nothing changes.
  v = version();
  // The code must match exactly, so "EN" is refused like an unknown language. A null, a missing
  // member and a number are unreadable too.
  for (const std::string b : {R"({"langue":"de"})", R"({"langue":"EN"})", R"({"langue":null})", R"({})", R"({"langue":1})"}) {
    auto refus = api("POST", "/langue", b);
    EXPECT_EQ(refus.statut, 400) << b;
    EXPECT_EQ(corps(refus), erreur("Requête illisible.")) << b;
  }
  EXPECT_EQ(version(), v);
  EXPECT_EQ(code_langue(), std::string("fr"));

  // The array form, back to English.
  r = api("POST", "/langue", R"(["en"])");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(code_langue(), std::string("en"));
  // Two refreshes for two accepted changes: the refused values in between caused none.
  EXPECT_EQ(rafraichi.load(), 2);
  EXPECT_EQ(corps(http("GET", url("/nulle-part"))), erreur("Page not found."));
}

TEST_F(Reglages, KeyboardPermission) {
  pf_.acces_ = false;
  const uint64_t v = version();
  // The body is not JSON and the answer is still 200, so this route does not parse it.
  auto r = api("POST", "/clavier", "not read at all");
  ASSERT_EQ(r.statut, 200) << r.corps;
  // Asking for the permission does not grant it: the answer reports what the platform says now,
  // and the fake one still says no.
  EXPECT_EQ(corps(r)["clavier"], false);
  EXPECT_EQ(pf_.appels(), std::vector<std::string>{"demander_acces"});
  EXPECT_EQ(version(), v);
}

TEST_F(Reglages, AppList) {
  DossierTemporaire a, b;
  // Each name becomes a folder, "notes.txt" included. Apps are expected from the top level and
  // from one subfolder down (Gamma), but not from two down (Loin) nor from inside another app
  // (Inside).
  for (auto n : {"Zed.app", "alpha.app", "Beta.app", "notes.txt", "Utilitaires/Gamma.app",
                 "Utilitaires/Profond/Loin.app", "Beta.app/Contents/Inside.app"})
    std::filesystem::create_directories(a / n);
  for (auto n : {"alpha.app", "Delta.app"}) std::filesystem::create_directories(b / n);
  pf_.dossiers_apps_ = {a.chemin(), b.chemin()};

  auto r = api("GET", "/applications");
  ASSERT_EQ(r.statut, 200) << r.corps;
  const auto entree = [](const std::string& nom, const std::filesystem::path& chemin) {
    return json{{"nom", nom}, {"chemin", chemin.string()}};
  };
  // Sorted without regard to case: byte order would put "Beta" before "alpha". "alpha" is in both
  // folders, and the one from the first folder listed is kept.
  EXPECT_EQ(corps(r), json::array({entree("alpha", a / "alpha.app"), entree("Beta", a / "Beta.app"),
                                    entree("Delta", b / "Delta.app"),
                                    entree("Finder", "/System/Library/CoreServices/Finder.app"),
                                    entree("Gamma", a / "Utilitaires/Gamma.app"), entree("Zed", a / "Zed.app")}));

  // A scanned app named Finder wins over the built-in entry.
  std::filesystem::create_directories(b / "Finder.app");
  const json liste = corps(api("GET", "/applications"));
  int finders = 0;
  for (const auto& e : liste) {
    if (e["nom"] == "Finder") {
      ++finders;
      EXPECT_EQ(e["chemin"], (b / "Finder.app").string());
    }
  }
  EXPECT_EQ(finders, 1);
}

// Adds a fake Home Assistant that answers with four devices when the request carries the right
// token, and with 401 otherwise. It records what it receives, so the tests can also prove that no
// request was made.
class ReglagesMaison : public Reglages {
 protected:
  void SetUp() override {
    Reglages::SetUp();
    ha_.definir([this](const RequeteRecue& q) {
      ReponseFactice r;
      // The token is compared as received in the header, so any trimming or damage on the way from
      // the settings request would show up as a refusal.
      if (q.entete("Authorization") != "Bearer " + jeton_bon_) {
        r.statut = 401;
        r.corps = "{}";
      } else {
        // Each entry tests a rule of the device list: "sun.sun" is left out, "switch.cafe" has no
        // friendly name and is listed under its id, and "atelier" must come before "Salon"
        // although its first letter sorts later in byte order.
        r.corps = R"([{"entity_id":"light.salon","state":"on","attributes":{"friendly_name":"Salon"}},
                      {"entity_id":"sun.sun","state":"above_horizon","attributes":{}},
                      {"entity_id":"switch.cafe","state":"off","attributes":{}},
                      {"entity_id":"cover.volet","state":"open","attributes":{"friendly_name":"atelier"}}])";
      }
      return r;
    });
  }
  HaFactice ha_;
  // The space and the tilde inside the token are allowed characters and must be kept: only the
  // ends are trimmed.
  std::string jeton_bon_ = "abc.DEF-123 ~ok";
};

TEST_F(ReglagesMaison, ConnectingAndDisconnecting) {
  {
    Modification m(s_->partage());
    m.etat().etats_maison["light.salon"] = EtatMaison{"On", true};
  }
  uint64_t v = version();
  // White space around both values and the slashes at the end of the address must go before they
  // are tested and stored.
  auto r = poster("/maison", {{"url", "  " + ha_.url() + "//\t"}, {"jeton", " " + jeton_bon_ + "\n"}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(corps(r)["maison"], (json{{"url", ha_.url()}, {"relie", true}}));
  EXPECT_EQ(r.corps.find(jeton_bon_), std::string::npos);
  EXPECT_EQ(version(), v + 2);
  EXPECT_EQ(config().maison, (Maison{ha_.url(), jeton_bon_}));
  EXPECT_EQ(lire_config(fichier())->maison, config().maison);
  {
    const Lecture l(s_->partage());
    EXPECT_TRUE(l.etat().etats_maison.empty());
  }
  // Connecting makes exactly one request, the one that tests the address and the token before they
  // are saved.
  ASSERT_EQ(ha_.requetes().size(), 1u);
  EXPECT_EQ(ha_.requetes()[0].methode, "GET");
  EXPECT_EQ(ha_.requetes()[0].cible, "/api/states");

  // The device list of the connection in force.
  auto liste = api("GET", "/entites");
  ASSERT_EQ(liste.statut, 200) << liste.corps;
  EXPECT_EQ(corps(liste), json::parse(R"([{"id":"cover.volet","nom":"atelier"},{"id":"light.salon","nom":"Salon"},
                                          {"id":"switch.cafe","nom":"switch.cafe"}])"));

  // A refused token: 422 with the client's message, the connection stays.
  v = version();
  r = poster("/maison", {{"url", ha_.url()}, {"jeton", "mauvais"}});
  EXPECT_EQ(r.statut, 422);
  EXPECT_EQ(corps(r), erreur("Home Assistant refuses the access token."));
  EXPECT_EQ(version(), v);
  EXPECT_EQ(config().maison, (Maison{ha_.url(), jeton_bon_}));

  // An empty address disconnects, whatever the token, without asking Home Assistant.
  ha_.effacer();
  // The token of the first body holds a control character, refused when connecting but ignored
  // here. The second body has no members, which counts as an empty address, and it shows that
  // disconnecting twice is saved and published again.
  for (const json& b : {json{{"url", " "}, {"jeton", "n'importe quoi \x01"}}, json::object()}) {
    v = version();
    r = poster("/maison", b);
    ASSERT_EQ(r.statut, 200) << r.corps;
    EXPECT_EQ(corps(r)["maison"], (json{{"url", ""}, {"relie", false}}));
    EXPECT_EQ(config().maison, Maison{});
    EXPECT_EQ(version(), v + 2);
  }
  EXPECT_TRUE(ha_.requetes().empty());

  // Not connected: the list fails with the client's message.
  liste = api("GET", "/entites");
  EXPECT_EQ(liste.statut, 422);
  EXPECT_EQ(corps(liste), erreur("Home Assistant does not answer at this address."));
}

TEST_F(ReglagesMaison, RefusedAddressesAndTokens) {
  const std::string hote = ha_.url().substr(7);
  // The cases refuse the scheme, then any path, query, fragment or user name, then spaces,
  // backslashes and control characters. A line break matters most, since these values end up in an
  // HTTP request. The last case passes both rules and fails only when the connection is tried.
  const struct {
    std::string url;
    std::string jeton;
    std::string message;
  } cas[] = {
      {"ftp://" + hote, jeton_bon_, ADRESSE_REFUSEE},
      {hote, jeton_bon_, ADRESSE_REFUSEE},
      {"HTTP://" + hote, jeton_bon_, ADRESSE_REFUSEE},
      {"http://", jeton_bon_, ADRESSE_REFUSEE},
      {"https:///", jeton_bon_, ADRESSE_REFUSEE},
      {"http://" + hote + "/ha", jeton_bon_, ADRESSE_REFUSEE},
      {"http://" + hote + "?x=1", jeton_bon_, ADRESSE_REFUSEE},
      {"http://" + hote + "#x", jeton_bon_, ADRESSE_REFUSEE},
      {"http://moi@" + hote, jeton_bon_, ADRESSE_REFUSEE},
      {"http://ha local:8123", jeton_bon_, ADRESSE_REFUSEE},
      {"http://ha\\local", jeton_bon_, ADRESSE_REFUSEE},
      {"http://ha\tlocal", jeton_bon_, ADRESSE_REFUSEE},
      {"http://ha\r\nX-Evil: 1", jeton_bon_, ADRESSE_REFUSEE},
      {"http://" + std::string(293, 'h'), jeton_bon_, ADRESSE_REFUSEE},  // 300 bytes
      {ha_.url(), "", "Paste a long-lived access token from Home Assistant."},
      {ha_.url(), "   ", "Paste a long-lived access token from Home Assistant."},
      {ha_.url(), "jeton\xC3\xA9", "Paste a long-lived access token from Home Assistant."},
      {ha_.url(), "a\r\nX-Evil: 1", "Paste a long-lived access token from Home Assistant."},
      {ha_.url(), "a\x7f", "Paste a long-lived access token from Home Assistant."},
      {"http://127.0.0.1:1", jeton_bon_, "Home Assistant does not answer at this address."},
  };
  const uint64_t v = version();
  for (const auto& c : cas) {
    auto r = poster("/maison", {{"url", c.url}, {"jeton", c.jeton}});
    EXPECT_EQ(r.statut, 422) << c.url << " / " << c.jeton;
    EXPECT_EQ(corps(r), erreur(c.message)) << c.url << " / " << c.jeton;
  }
  EXPECT_EQ(version(), v);
  EXPECT_EQ(config().maison, Maison{});
  // The refusals came from the rules alone: not one of these values was sent to the running
  // server.
  EXPECT_TRUE(ha_.requetes().empty());
  EXPECT_EQ(poster("/maison", {{"url", 1}}).statut, 400);

  // 299 bytes passes the address rule and goes on to the test.
  auto r = poster("/maison", {{"url", "http://" + std::string(292, 'h')}, {"jeton", jeton_bon_}});
  EXPECT_EQ(corps(r), erreur("Home Assistant does not answer at this address."));
  // The address message in French.
  definir_langue(true);
  r = poster("/maison", {{"url", "ftp://x"}, {"jeton", jeton_bon_}});
  EXPECT_EQ(corps(r), erreur("L'adresse ressemble à http://homeassistant.local:8123"));
}

}  // namespace
