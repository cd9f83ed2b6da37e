// Paired tablets told apart and set one by one: the pairing date, the last contact of this run,
// renaming and the keep-the-screen-on switch, over real HTTP against the server in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "reglages/config.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Two tablets paired with this same text get the same name, which leaves only the dates and
// contacts to tell them apart.
constexpr const char* IPAD = "Mozilla/5.0 (iPad; CPU OS 12_5 like Mac OS X)";

// Unlike a fixture that plants its own state, this one keeps the server's default start, and the
// tests work through the settings API, the saved file and the tablets' own polls.
class Tablettes : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.emplace(pf_, dossier_.chemin());
    ASSERT_TRUE(s_->demarrer());
  }
  void TearDown() override { s_.reset(); }

  // Takes the path below /api/reglages and sends the settings key, without which the answer is
  // 401.
  ReponseTest poster(const std::string& chemin, const std::string& corps) {
    return http("POST", s_->url("/api/reglages" + chemin), {s_->admin()}, corps);
  }
  ReponseTest changer(const json& corps) { return poster("/appareil", corps.dump()); }
  // Here the query carries its own question mark. Without one the known version counts as 0, so
  // the answer comes at once.
  ReponseTest etat(const std::string& jeton, const std::string& query = "") {
    return http("GET", s_->url("/api/etat" + query), {"X-Jeton: " + jeton});
  }
  // Asks the server afresh at every call, so an item taken earlier does not follow later changes.
  json appareils() { return s_->vue_reglages()["appareils"]; }
  // The view's item of that tablet, or null.
  json item(const std::string& id) {
    // The list is a temporary that lives as long as the loop; the item is returned as a copy.
    for (const json& a : appareils())
      if (a["id"] == id) return a;
    return nullptr;
  }
  // The lock is held by a temporary and released at the end of this statement.
  uint64_t version() { return Lecture(s_->partage()).etat().version; }
  // The raw text, so that tests can compare the saved file byte for byte.
  std::string fichier() { return lire_fichier(dossier_ / "reglages.json"); }

  DossierTemporaire dossier_;
  PlateformeFactice pf_;
  std::optional<ServeurEssai> s_;
};

std::chrono::system_clock::time_point lire_date(const std::string& t) {
  std::tm tm{};
  EXPECT_NE(strptime(t.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << t;
  // timegm reads the fields as UTC, as the Z in the text says; mktime would shift them by the
  // machine's time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

TEST_F(Tablettes, PairingDateAndLastContactTellTwoIpadsApart) {
  // Dates are kept in whole seconds, so the lower bound is cut the same way: a pairing at 05.7 is
  // stored as 05, which would come before an uncut start of 05.3.
  const auto avant = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string premier = s_->appairer(IPAD);
  std::this_thread::sleep_for(1100ms);  // a second apart, so the two dates differ
  const std::string second = s_->appairer(IPAD);
  const auto apres = std::chrono::system_clock::now();

  const json liste = appareils();
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0]["nom"], liste[1]["nom"]);
  EXPECT_NE(liste[0]["appaire_le"], liste[1]["appaire_le"]);
  for (const json& a : liste) {
    SCOPED_TRACE(a.dump());
    // Only the members that are set: no contact yet, no switch.
    EXPECT_EQ(a.size(), 3u);
    ASSERT_TRUE(a["appaire_le"].is_string());
    const std::string date = a["appaire_le"];
    EXPECT_TRUE(horodatage_valide(date));
    EXPECT_GE(lire_date(date), avant);
    EXPECT_LE(lire_date(date), apres);
  }
  // Stored as shown.
  EXPECT_NE(fichier().find("\"appaire_le\": \"" + liste[1]["appaire_le"].get<std::string>() + "\""), std::string::npos);

  // A contact shows for that tablet only, cut to the minute, and writes nothing.
  const std::string id_premier = liste[0]["id"], id_second = liste[1]["id"];
  // File and version are noted before the contacts and compared after them, since neither may
  // move.
  const std::string avant_contact = fichier();
  const uint64_t v = version();
  // Cut to the minute like the value it bounds: a contact at 10:00:40 shows as 10:00:00, earlier
  // than the moment the test began.
  const auto debut = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  ASSERT_EQ(etat(premier).statut, 200);
  const auto fin = std::chrono::system_clock::now();
  json a = item(id_premier);
  ASSERT_TRUE(a.contains("vu")) << a.dump();
  const std::string vu = a["vu"];
  EXPECT_TRUE(horodatage_valide(vu)) << vu;
  EXPECT_TRUE(vu.ends_with(":00Z")) << vu;
  EXPECT_GE(lire_date(vu), debut);
  EXPECT_LE(lire_date(vu), fin);
  EXPECT_FALSE(item(id_second).contains("vu"));

  // A press counts too, even of a key that is gone: the tablet proved itself.
  EXPECT_EQ(s_->appui(second, "plus-de-touche").statut, 404);
  EXPECT_TRUE(item(id_second).contains("vu"));

  // If a contact moved the version, every poll would wake the other waiting tablets.
  EXPECT_EQ(version(), v);
  EXPECT_EQ(fichier(), avant_contact);
  EXPECT_EQ(fichier().find("\"vu\""), std::string::npos);

  // Forgetting drops the contact with the record.
  ASSERT_EQ(poster("/oublier", json{{"id", id_premier}}.dump()).statut, 200);
  {
    const Lecture l(s_->partage());
    EXPECT_FALSE(l.etat().vus.contains(id_premier));
    EXPECT_TRUE(l.etat().vus.contains(id_second));
  }
}

TEST_F(Tablettes, RenameAndSwitchRoundTrip) {
  const std::string jeton = s_->appairer(IPAD);
  const std::string autre = s_->appairer("Mozilla/5.0 (Linux; Android 9)");
  const json liste = appareils();
  ASSERT_EQ(liste.size(), 2u);
  const std::string id = liste[0]["id"];
  const std::string date = liste[0]["appaire_le"];
  // Also serves as this tablet's first contact, which is why the settings view shows "vu" for it
  // further down.
  const json vue_avant = json::parse(etat(jeton).corps);
  const std::string tel_quel = fichier();

  // A rename is one change, stored trimmed; the other members stay.
  uint64_t v = version();
  // Trimming covers more than ASCII: the name starts with a space and a tab and ends with U+2003,
  // an em space.
  auto r = changer({{"id", id}, {"nom", " \t Salon\xE2\x80\x83"}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(version(), v + 1);
  json renommee = corps_json(r)["appareils"][0];
  EXPECT_EQ(renommee.value("vu", json()).is_string(), true) << renommee.dump();
  // The contact time depends on the clock, so it is checked for its type and removed before the
  // exact comparison.
  renommee.erase("vu");
  EXPECT_EQ(renommee, (json{{"id", id}, {"nom", "Salon"}, {"appaire_le", date}}));
  EXPECT_NE(fichier().find("\"nom\": \"Salon\""), std::string::npos);
  // The state of the file that switching on and off again must come back to.
  const std::string renomme = fichier();

  // The switch: in the file, in the settings view, and in this tablet's view alone.
  v = version();
  // Only the members sent are changed: no name is given here, and "Salon" stays.
  r = changer({{"id", id}, {"ecran_allume", true}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(version(), v + 1);
  EXPECT_EQ(corps_json(r)["appareils"][0]["ecran_allume"], true);
  EXPECT_EQ(corps_json(r)["appareils"][0]["nom"], "Salon");
  EXPECT_FALSE(corps_json(r)["appareils"][1].contains("ecran_allume"));
  // Looks for the exact layout, so the member's place after the date and the indentation are part
  // of the check.
  EXPECT_NE(fichier().find("\"appaire_le\": \"" + date + "\",\n      \"ecran_allume\": true\n"), std::string::npos)
      << fichier();

  const ReponseTest a_soi = etat(jeton);
  const ReponseTest a_lautre = etat(autre);
  ASSERT_EQ(a_soi.statut, 200);
  ASSERT_EQ(a_lautre.statut, 200);
  EXPECT_TRUE(a_soi.corps.starts_with(R"({"ecran_allume":true,"langue":)")) << a_soi.corps.substr(0, 80);
  // The tablet's own view is the common text with one member put in after the opening brace.
  // substr(1) drops the other view's brace, so {"langue":… becomes {"ecran_allume":true,"langue":…
  // and everything after it must be identical.
  EXPECT_EQ(a_soi.corps, R"({"ecran_allume":true,)" + a_lautre.corps.substr(1));
  EXPECT_EQ(a_lautre.corps.find("ecran_allume"), std::string::npos);
  EXPECT_EQ(json::parse(a_lautre.corps)["pages"], vue_avant["pages"]);

  // A tablet waiting on its long poll is woken by the switch and gets the member.
  ReponseTest attendue;
  // The present version, so that the poll has something to wait for.
  const std::string connue = std::to_string(version());
  std::thread t([&] { attendue = etat(jeton, "?version=" + connue); });
  // Leaves the poll time to reach its wait. Should it arrive after the change, its version is
  // already old and it gets the same view at once.
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(changer({{"id", id}, {"ecran_allume", false}}).statut, 200);
  // The thread writes into attendue by reference, so the answer may be read only from here on.
  t.join();
  ASSERT_EQ(attendue.statut, 200);
  // Switched off, the member is left out and not sent as false.
  EXPECT_EQ(attendue.corps.find("ecran_allume"), std::string::npos) << attendue.corps.substr(0, 80);
  EXPECT_NE(json::parse(attendue.corps)["version"].get<uint64_t>(), std::stoull(connue));

  // Off again: the file is the renamed one, byte for byte.
  EXPECT_EQ(fichier(), renomme);
  EXPECT_NE(renomme, tel_quel);
  EXPECT_FALSE(item(id).contains("ecran_allume"));

  // 40 characters outside the Basic Multilingual Plane are a name; 41 are not.
  std::string quarante;
  // Each of these characters takes four bytes in UTF-8 and two units in UTF-16, so 40 of them are
  // 160 bytes or 80 units. Accepting them shows that the limit counts code points.
  for (int i = 0; i < 40; ++i) quarante += "\xF0\x9F\x98\x80";
  r = changer({{"id", id}, {"nom", quarante}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(item(id)["nom"], quarante);
  EXPECT_EQ(changer({{"id", id}, {"nom", quarante + "a"}}).statut, 400);
}

TEST_F(Tablettes, RefusalsInBothLanguagesChangeNothing) {
  s_->appairer(IPAD);
  const std::string id = appareils()[0]["id"];
  struct Cas {
    std::string corps;
    long statut;
    const char* en;
    const char* fr;
  };
  const char* NOM = "A tablet name has 1 to 40 characters.";
  const char* NOM_FR = "Le nom d'une tablette compte de 1 à 40 caractères.";
  const char* ILLISIBLE = "Unreadable request.";
  const char* ILLISIBLE_FR = "Requête illisible.";
  // An unknown id gives 404 with or without a name. A name made only of spaces, here U+00A0,
  // U+3000 and a newline, is empty once trimmed. A missing or numeric id, a null name, a switch
  // that is not a boolean, JSON cut short and text after the object are all unreadable.
  const Cas cas[] = {
      {json{{"id", "personne"}, {"nom", "Salon"}}.dump(), 404, "This tablet is no longer paired.",
       "Cette tablette n'est plus appairée."},
      {json{{"id", "personne"}}.dump(), 404, "This tablet is no longer paired.", "Cette tablette n'est plus appairée."},
      {json{{"id", id}, {"nom", ""}}.dump(), 400, NOM, NOM_FR},
      {json{{"id", id}, {"nom", " \xC2\xA0\xE3\x80\x80\n"}}.dump(), 400, NOM, NOM_FR},
      {json{{"id", id}, {"nom", std::string(41, 'x')}}.dump(), 400, NOM, NOM_FR},
      {json{{"nom", "Salon"}}.dump(), 400, ILLISIBLE, ILLISIBLE_FR},
      {json{{"id", 7}}.dump(), 400, ILLISIBLE, ILLISIBLE_FR},
      {json{{"id", id}, {"nom", nullptr}}.dump(), 400, ILLISIBLE, ILLISIBLE_FR},
      {json{{"id", id}, {"ecran_allume", "oui"}}.dump(), 400, ILLISIBLE, ILLISIBLE_FR},
      {"{\"id\":", 400, ILLISIBLE, ILLISIBLE_FR},
      {json{{"id", id}, {"id", id}}.dump() + "{}", 400, ILLISIBLE, ILLISIBLE_FR},
  };
  // Noted once before both passes, so a change made by any refusal in either language would show.
  const std::string avant = fichier();
  const uint64_t v = version();
  for (bool francais : {false, true}) {
    // Set between requests to the same server: the language is picked when the refusal is written.
    definir_langue(francais);
    for (const Cas& c : cas) {
      SCOPED_TRACE(c.corps);
      const ReponseTest r = poster("/appareil", c.corps);
      EXPECT_EQ(r.statut, c.statut);
      EXPECT_EQ(erreur(r), francais ? c.fr : c.en);
    }
  }
  // The language is not part of the fixture, so it is put back by hand.
  definir_langue(false);
  EXPECT_EQ(version(), v);
  EXPECT_EQ(fichier(), avant);
  // Only POST, and only with the settings key.
  EXPECT_EQ(http("GET", s_->url("/api/reglages/appareil"), {s_->admin()}).statut, 404);
  // Sent without the settings key, with a body that would otherwise be a valid rename.
  EXPECT_EQ(http("POST", s_->url("/api/reglages/appareil"), {}, json{{"id", id}, {"nom", "X"}}.dump()).statut, 401);
}

// What a tablet browser asks for the home screen and the keep-awake loop, over a real
// connection: Safari first asks for two bytes of the video, then for the rest.
TEST_F(Tablettes, HomeScreenFilesAndTheVideoByRanges) {
  const ReponseTest m = http("GET", s_->url("/manifest.webmanifest"));
  ASSERT_EQ(m.statut, 200);
  EXPECT_EQ(m.entete("Content-Type"), "application/manifest+json");
  EXPECT_NE(m.entete("Content-Security-Policy").find("manifest-src 'self'"), std::string::npos);
  // Parsing with exceptions off gives a discarded value on bad JSON, so the next line reports a
  // plain failure instead of a throw.
  const json manifeste = json::parse(m.corps, nullptr, false);
  ASSERT_TRUE(manifeste.is_object());
  // Follows the addresses the manifest itself gives, so an icon listed there but not served is
  // caught.
  for (const json& icone : manifeste["icons"]) {
    const ReponseTest r = http("GET", s_->url(icone["src"].get<std::string>()));
    EXPECT_EQ(r.statut, 200) << icone.dump();
    EXPECT_EQ(r.entete("Content-Type"), "image/png");
  }

  const ReponseTest entiere = http("GET", s_->url("/eveil.mp4"));
  ASSERT_EQ(entiere.statut, 200);
  EXPECT_EQ(entiere.entete("Content-Type"), "video/mp4");
  EXPECT_EQ(entiere.entete("Accept-Ranges"), "bytes");
  EXPECT_NE(entiere.entete("Content-Security-Policy").find("media-src 'self'"), std::string::npos);
  // More than two bytes, or the second range below would have nothing to return.
  ASSERT_GT(entiere.corps.size(), 2u);
  const std::string n = std::to_string(entiere.corps.size());

  // Both ends of a range are included, so 0-1 means two bytes.
  const ReponseTest debut = http("GET", s_->url("/eveil.mp4"), {"Range: bytes=0-1"});
  EXPECT_EQ(debut.statut, 206);
  EXPECT_EQ(debut.entete("Content-Range"), "bytes 0-1/" + n);
  EXPECT_EQ(debut.entete("Content-Length"), "2");
  EXPECT_EQ(debut.corps, entiere.corps.substr(0, 2));
  const ReponseTest reste = http("GET", s_->url("/eveil.mp4"), {"Range: bytes=2-"});
  EXPECT_EQ(reste.statut, 206);
  // The two parts put together must be the whole file, with no byte lost or sent twice at the
  // join.
  EXPECT_EQ(debut.corps + reste.corps, entiere.corps);
  // The last byte is at n - 1, so a range starting at n lies wholly outside the file.
  EXPECT_EQ(http("GET", s_->url("/eveil.mp4"), {"Range: bytes=" + n + "-"}).statut, 416);
}

}  // namespace
