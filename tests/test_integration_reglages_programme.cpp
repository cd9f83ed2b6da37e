// The settings API of the real program, started headless.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/ha_factice.h"
#include "aides/serveur_essai.h"

using nlohmann::json;

namespace {

// Drives one running copy of the program through two doors: api() and poster() send the admin key
// to the settings routes, while get() sends only the headers it is given, as a tablet or a
// stranger would.
class Instance {
 public:
  // Each instance asks for its own free port, so a restart on the same folder shares the saved
  // files but not the address. The language given here is only the environment's.
  Instance(const std::filesystem::path& dossier, const std::string& langue)
      : prog_({"QUILLMARSH_DOSSIER=" + dossier.string(), "QUILLMARSH_LANGUE=" + langue,
               "QUILLMARSH_PORT=" + std::to_string(port_libre())}) {}

  // An empty line means the start failed, so tests assert this before they use the address or the
  // key.
  bool pret() const { return !prog_.ligne().empty(); }
  pid_t pid() const { return prog_.pid(); }
  ReponseTest api(const std::string& methode, const std::string& chemin, const std::string& b = {}) {
    return http(methode, prog_.base() + "/api/reglages" + chemin, {"X-Admin: " + prog_.cle()}, b);
  }
  ReponseTest poster(const std::string& chemin, const json& b) { return api("POST", chemin, b.dump()); }
  ReponseTest get(const std::string& chemin, const std::vector<std::string>& entetes = {}) {
    return http("GET", prog_.base() + chemin, entetes);
  }
  // Reads the current pairing code with the admin key, then pairs without it. A refusal is
  // recorded but does not stop the test, and a reply without a token gives an empty string.
  std::string appairer() {
    const std::string code = corps_json(api("GET", ""))["code"];
    auto r = http("POST", prog_.base() + "/api/appairer", {"User-Agent: iPad"}, json{{"code", code}}.dump());
    EXPECT_EQ(r.statut, 200) << r.corps;
    return corps_json(r).value("jeton", "");
  }
  // The tablet view, answered at once since no version is given.
  ReponseTest vue_tablette(const std::string& jeton) { return get("/api/etat", {"X-Jeton: " + jeton}); }

 private:
  Programme prog_;
};

TEST(ReglagesProgramme, AFailedSaveChangesNothing) {
  HaFactice ha([](const RequeteRecue&) { return ReponseFactice{ReponseFactice::Mode::normale, 200, "[]", {}}; });
  DossierTemporaire d;
  const auto donnees = d / "donnees";
  Instance q(donnees, "en");
  ASSERT_TRUE(q.pret());
  ASSERT_EQ(q.poster("/maison", {{"url", ha.url()}, {"jeton", "jeton"}}).statut, 200);
  const std::string jeton = q.appairer();
  // Taken after pairing, so the device and the code in force are part of what must survive the
  // failed saves.
  const json avant = corps_json(q.api("GET", ""));
  const json tablette = corps_json(q.vue_tablette(jeton));
  const std::string fichier = lire_fichier(donnees / "reglages.json");

  // A regular file where the data folder was: no save can succeed, not even as root.
  std::filesystem::remove_all(donnees);
  ecrire_fichier(donnees, "pas un dossier");

  const std::string id = avant["appareils"][0]["id"];
  // Each row is a route and its body. The order matters: a language change that took hold despite
  // its failure would turn the later rows' messages French, and a tablet really forgotten would be
  // missing at the end.
  const json changements[][2] = {
      {"/pages", {{"pages", {{{"nom", "Autre"}, {"touches", json::array()}}}}}},
      {"/oublier", {{"id", id}}},
      {"/appareil", {{"id", id}, {"nom", "Salon"}, {"ecran_allume", true}}},
      {"/langue", {{"langue", "fr"}}},
      {"/maison", {{"url", ""}}},
      {"/maison", {{"url", ha.url()}, {"jeton", "un autre jeton"}}},
  };
  for (const auto& [chemin, b] : changements) {
    auto r = q.poster(chemin.get<std::string>(), b);
    EXPECT_EQ(r.statut, 422) << chemin << ": " << r.corps;
    const std::string message = corps_json(r).value("erreur", "");
    // Searching backwards from position 0 can match only there, which makes this a test of the
    // prefix.
    EXPECT_EQ(message.rfind("Could not save: ", 0), 0u) << message;
    EXPECT_NE(message.find(" (os error "), std::string::npos) << message;
  }

  json apres = corps_json(q.api("GET", ""));
  // The tablet's last contact is kept in memory only, whatever the disk does.
  EXPECT_TRUE(apres["appareils"][0].contains("vu"));
  // The earlier snapshot has no such member, so the device lists could not compare equal with it
  // left in.
  apres["appareils"][0].erase("vu");
  for (const char* membre : {"pages", "appareils", "maison", "code"}) EXPECT_EQ(apres[membre], avant[membre]) << membre;
  auto t = q.vue_tablette(jeton);
  ASSERT_EQ(t.statut, 200) << "the tablet was not forgotten";
  EXPECT_EQ(corps_json(t)["version"], tablette["version"]);
  EXPECT_EQ(corps_json(t)["langue"], "en");
  EXPECT_EQ(corps_json(q.get("/nulle-part"))["erreur"], "Page not found.");
  EXPECT_EQ(q.api("POST", "/clavier").statut, 200);

  // Once the folder is back, saving works again and takes up from the settings in force.
  std::filesystem::remove(donnees);
  std::filesystem::create_directory(donnees);
  // The file goes back byte for byte, then an id no device has is forgotten: the request succeeds
  // and the content must stay identical. A refused change lingering in memory would show up in it.
  ecrire_fichier(donnees / "reglages.json", fichier);
  EXPECT_EQ(q.poster("/oublier", {{"id", "personne"}}).statut, 200);
  EXPECT_EQ(lire_fichier(donnees / "reglages.json"), fichier);
}

// The HTTPS client's libraries are loaded only once Home Assistant is used, and then work.
TEST(ReglagesProgramme, TheHttpClientIsLoadedOnFirstUse) {
  HaFactice ha([](const RequeteRecue&) { return ReponseFactice{ReponseFactice::Mode::normale, 200, "[]", {}}; });
  DossierTemporaire d;
  Instance q(d / "donnees", "en");
  ASSERT_TRUE(q.pret());
  // Reads the program's memory map afresh on each call; a shared library is listed there by its
  // file name once loaded. The pair is libcurl, then libcrypto.
  const auto chargees = [&] {
    const std::string cartes = lire_fichier("/proc/" + std::to_string(q.pid()) + "/maps");
    return std::pair{cartes.find("libcurl") != std::string::npos, cartes.find("libcrypto") != std::string::npos};
  };
  // Pairing comes first to show that ordinary requests load neither library.
  q.appairer();
  EXPECT_EQ(chargees(), std::pair(false, false));
  ASSERT_EQ(q.poster("/maison", {{"url", ha.url()}, {"jeton", "jeton"}}).statut, 200);
  EXPECT_FALSE(ha.requetes().empty());
  EXPECT_TRUE(chargees().first);
}

TEST(ReglagesProgramme, TheLanguageChangesAndStaysAfterARestart) {
  DossierTemporaire d;
  // Declared outside the block so that the token outlives the first instance, which must be gone
  // before the second opens the same folder.
  std::string jeton;
  {
    Instance q(d.chemin(), "en");
    ASSERT_TRUE(q.pret());
    EXPECT_EQ(corps_json(q.get("/nulle-part"))["erreur"], "Page not found.");
    jeton = q.appairer();
    const uint64_t v = corps_json(q.vue_tablette(jeton))["version"];

    auto r = q.poster("/langue", {{"langue", "fr"}});
    ASSERT_EQ(r.statut, 200) << r.corps;
    EXPECT_EQ(corps_json(q.get("/nulle-part"))["erreur"], "Page introuvable.");
    const json t = corps_json(q.vue_tablette(jeton));
    // The version was read after pairing, so only the language change counts: from 5 it must reach
    // 7.
    EXPECT_EQ(t["version"], v + 2);
    EXPECT_EQ(t["langue"], "fr");
    EXPECT_NE(q.get("/langue.js").corps.find("window.LANGUE = \"fr\""), std::string::npos);
    // An unknown language is refused, and the refusal is already worded in the new one.
    EXPECT_EQ(corps_json(q.poster("/langue", {{"langue", "es"}}))["erreur"], "Requête illisible.");
  }
  // The saved choice beats the environment at the next start; the pairing survives too.
  Instance q(d.chemin(), "en");
  ASSERT_TRUE(q.pret());
  EXPECT_EQ(corps_json(q.get("/nulle-part"))["erreur"], "Page introuvable.");
  EXPECT_EQ(q.vue_tablette(jeton).statut, 200);
}

TEST(ReglagesProgramme, AForgottenTabletMustPairAgain) {
  DossierTemporaire d;
  Instance q(d.chemin(), "en");
  ASSERT_TRUE(q.pret());
  const std::string jeton = q.appairer();
  // Shows that the token worked, so the 401 below can only come from the forgetting.
  ASSERT_EQ(q.vue_tablette(jeton).statut, 200);
  const std::string id = corps_json(q.api("GET", ""))["appareils"][0]["id"];
  auto r = q.poster("/oublier", {{"id", id}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  // The reply carries the updated settings, with an empty list rather than a missing one.
  EXPECT_EQ(corps_json(r)["appareils"], json::array());
  auto t = q.vue_tablette(jeton);
  EXPECT_EQ(t.statut, 401);
  EXPECT_EQ(corps_json(t)["erreur"], "This tablet needs pairing.");
}

}  // namespace
