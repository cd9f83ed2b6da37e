// Pairings survive a restart of the real program; a settings key does not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aides/aides.h"

namespace {

using nlohmann::json;

// Both starts get the same port and folder, so whatever differs between them comes from the
// restart. English is forced because a message is compared word for word.
std::vector<std::string> environnement(uint16_t port, const DossierTemporaire& d) {
  return {"QUILLMARSH_PORT=" + std::to_string(port), "QUILLMARSH_DOSSIER=" + d.chemin().string(),
          "QUILLMARSH_LANGUE=en"};
}

}  // namespace

// The token, the key and the version are carried out of the first run's block and tried on the
// second run.
TEST(Redemarrage, PairedTabletsKeepWorkingWhileOldSettingsKeysStop) {
  DossierTemporaire d;
  const uint16_t port = port_libre();
  std::string jeton, ancienne_cle;
  uint64_t ancienne_version = 0;
  {
    // Lives in its own block so that the first program is gone before the second one asks for the
    // same port and folder.
    Programme a(environnement(port, d));
    ASSERT_EQ(a.port(), port);
    ancienne_cle = a.cle();
    ReponseTest vue = http("GET", a.base() + "/api/reglages", {"X-Admin: " + ancienne_cle});
    ASSERT_EQ(vue.statut, 200) << vue.corps;
    // The code is read from the settings view, as a person would read it on the computer.
    const std::string code = json::parse(vue.corps).at("code").get<std::string>();
    ReponseTest r = http("POST", a.base() + "/api/appairer", {"User-Agent: Mozilla/5.0 (iPad)"},
                         json{{"code", code}}.dump());
    ASSERT_EQ(r.statut, 200) << r.corps;
    jeton = json::parse(r.corps).at("jeton").get<std::string>();
    ReponseTest e = http("GET", a.base() + "/api/etat?version=1", {"X-Jeton: " + jeton});
    ASSERT_EQ(e.statut, 200);
    ancienne_version = json::parse(e.corps).at("version").get<uint64_t>();
  }

  // Nothing but the folder links this run to the first, so a token that still works was saved
  // there.
  Programme b(environnement(port, d));
  ASSERT_EQ(b.port(), port);
  // The key is made anew at each start, which is why the old one gets 401 below.
  EXPECT_NE(b.cle(), ancienne_cle);
  // The old version differs from the new start's, so this long poll is answered at once.
  ReponseTest e = http("GET", b.base() + "/api/etat?version=" + std::to_string(ancienne_version),
                       {"X-Jeton: " + jeton});
  ASSERT_EQ(e.statut, 200) << e.corps;
  EXPECT_NE(json::parse(e.corps).at("version").get<uint64_t>(), ancienne_version);

  ReponseTest perimee = http("GET", b.base() + "/api/reglages", {"X-Admin: " + ancienne_cle});
  EXPECT_EQ(perimee.statut, 401);
  EXPECT_EQ(json::parse(perimee.corps).at("erreur"), "Reopen the settings from the Quillmarsh icon.");
  EXPECT_EQ(http("GET", b.base() + "/api/reglages", {"X-Admin: " + b.cle()}).statut, 200);
}
