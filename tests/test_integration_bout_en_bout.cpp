// The real program from start to a timer press: the printed key, pairing, presses, the view.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/serveur_essai.h"

using nlohmann::json;

namespace {

// Walks the pages in order and returns a copy of the first key with this id, or a null json when
// none has it. Calling at() on that null throws, so a missing key fails the test.
json touche(const json& vue, const std::string& id) {
  for (const auto& page : vue.at("pages"))
    for (const auto& t : page.at("touches"))
      if (t.at("id") == id) return t;
  return nullptr;
}

}  // namespace

TEST(BoutEnBout, PairThenPressTheDefaultTimer) {
  DossierTemporaire d;
  Programme prog({"QUILLMARSH_DOSSIER=" + (d / "donnees").string(), "QUILLMARSH_LANGUE=en",
                  "QUILLMARSH_PORT=" + std::to_string(port_libre())});
  ASSERT_FALSE(prog.ligne().empty()) << "no settings address printed";
  ASSERT_EQ(prog.cle().size(), 32u) << prog.ligne();

  ReponseTest r = http("GET", prog.base() + "/api/reglages", {"X-Admin: " + prog.cle()});
  ASSERT_EQ(r.statut, 200) << r.corps;
  const json reglages = corps_json(r);
  const std::string code = reglages.at("code");
  ASSERT_EQ(code.size(), 6u);
  // The first-run deck holds the Timer key.
  const json minuteur = touche(reglages, "depart7");
  // Checked as fatal because the at() calls below would throw on the null that touche returns for
  // a missing key.
  ASSERT_TRUE(minuteur.is_object()) << r.corps;
  EXPECT_EQ(minuteur.at("action").at("type"), "minuteur");

  // Pairing sends the six-character code and no X-Admin header; the jeton it returns then goes
  // with each view and press.
  r = http("POST", prog.base() + "/api/appairer", {"User-Agent: Mozilla/5.0 (iPad; CPU OS 9_3_5)"},
           json{{"code", code}}.dump());
  ASSERT_EQ(r.statut, 200) << r.corps;
  const std::string jeton = corps_json(r).at("jeton");
  ASSERT_EQ(jeton.size(), 32u);
  // EXPECT rather than ASSERT, since a fatal gtest assertion needs a function returning void and
  // this lambda returns json.
  const auto vue = [&] {
    ReponseTest e = http("GET", prog.base() + "/api/etat", {"X-Jeton: " + jeton});
    EXPECT_EQ(e.statut, 200) << e.corps;
    return corps_json(e);
  };
  const auto appuyer = [&] {
    ReponseTest a = http("POST", prog.base() + "/api/appui", {"X-Jeton: " + jeton}, R"({"id":"depart7"})");
    EXPECT_EQ(a.statut, 200) << a.corps;
    EXPECT_EQ(a.corps, "{}");
  };

  json v = vue();
  EXPECT_EQ(touche(v, "depart7").at("phase"), "arret");
  EXPECT_EQ(touche(v, "depart7").at("reste"), 300000);
  // Later checks count from this baseline: v0 + 1 after the first press, v0 + 2 after the second.
  // Reading the view, or the timer running, must not raise the version.
  const uint64_t v0 = v.at("version");

  appuyer();
  v = vue();
  EXPECT_EQ(v.at("version"), v0 + 1);
  EXPECT_EQ(touche(v, "depart7").at("phase"), "marche");

  // The same request again: the current phase decides the effect, arret to marche, then marche to
  // pause.
  appuyer();
  v = vue();
  EXPECT_EQ(v.at("version"), v0 + 2);
  EXPECT_EQ(touche(v, "depart7").at("phase"), "pause");
  // The time between the two presses varies, so only a positive remainder is required.
  EXPECT_GT(touche(v, "depart7").at("reste").get<int64_t>(), 0);
}
