/*
 * Checks the English and French texts: lookup, placeholders, decimal commas, the language rule,
 * the script made for the web pages and the catalogue file behind them. definir_langue sets one
 * language for the whole process, and traduire, traduire_avec, nombre_local and langue_js follow
 * it, so tests set it before calling them. The catalogue tests do not depend on that setting; they
 * read the embedded JSON as text or through entrees.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "aides/aides.h"
#include "langue/langue.h"
#include "base/ressources.h"

namespace {

class Langue : public ::testing::Test {
 protected:
  // Runs even when an assertion ended the test early, so French does not leak into the next test
  // of the same process.
  void TearDown() override { definir_langue(false); }
};

// The catalogue's lines between the braces, as (key, value) in file order.
std::vector<std::pair<std::string, std::string>> entrees() {
  std::vector<std::pair<std::string, std::string>> resultat;
  // ordered_json keeps the file's order, which the tests on first and last entries need; plain
  // json would sort the keys. A repeated key yields a single entry.
  const auto objet = nlohmann::ordered_json::parse(catalogue_texte());
  for (const auto& [cle, valeur] : objet.items()) resultat.emplace_back(cle, valeur.get<std::string>());
  return resultat;
}

}  // namespace

// Known keys, unknown texts and the empty string all come back unchanged, with their placeholders.
TEST_F(Langue, EnglishLeavesEveryTextAlone) {
  definir_langue(false);
  EXPECT_STREQ(code_langue(), "en");
  for (const char* t : {"Quit Quillmarsh", "Version {}", "No such file or directory", ""}) {
    EXPECT_EQ(traduire(t), t);
  }
}

// The whole text must match a key, byte for byte: another case, an added space or full stop, or
// three dots in place of the "…" character finds nothing, and the text is returned as it came.
TEST_F(Langue, FrenchTranslatesExactKeysOnly) {
  definir_langue(true);
  EXPECT_STREQ(code_langue(), "fr");
  EXPECT_EQ(traduire("Quit Quillmarsh"), "Quitter Quillmarsh");
  EXPECT_EQ(traduire("Open settings…"), "Ouvrir les réglages…");
  EXPECT_EQ(traduire("Home"), "À la maison");
  // Texts of the operating system and near misses stay in English.
  for (const char* t : {"No such file or directory", "quit quillmarsh", "QUIT QUILLMARSH",
                        "Internal error", "Internal error..", "Copy.", " Copy", "Open settings...",
                        "The address looks like http://homeassistant.local:8123."}) {
    EXPECT_EQ(traduire(t), t) << t;
  }
}

TEST_F(Langue, TranslatingWithAValuePutsItOnceInTheFirstPlaceholder) {
  struct Cas {
    bool fr;
    const char* texte;
    const char* valeur;
    const char* attendu;
  };
  // Braces inside the value are not filled again: "disk {} full {}" goes in whole. Only the first
  // placeholder is replaced, and a text without one drops the value. The dollar signs check that
  // the value is inserted literally, not read as a regex replacement pattern.
  const Cas cas[] = {
      {true, "“{}”: app not found.", "Safari", "« Safari » : application introuvable."},
      {false, "“{}”: app not found.", "Safari", "“Safari”: app not found."},
      {false, "{} pages at most.", "20", "20 pages at most."},
      {true, "{} pages at most.", "20", "20 pages au maximum."},
      {true, "Could not save: {}", "disk {} full {}", "Enregistrement impossible : disk {} full {}"},
      {false, "Could not save: {}", "{}", "Could not save: {}"},
      {true, "Version {}", "1.0.0", "Version 1.0.0"},
      {false, "not listed {} and {}", "x", "not listed x and {}"},
      {true, "Quit Quillmarsh", "x", "Quitter Quillmarsh"},
      {false, "Unknown key.", "x", "Unknown key."},
      {false, "{}", "", ""},
      {false, "$1 {} $&", "$2", "$1 $2 $&"},
  };
  for (const Cas& c : cas) {
    definir_langue(c.fr);
    EXPECT_EQ(traduire_avec(c.texte, c.valeur), c.attendu) << c.texte << " / " << c.valeur;
  }
}

TEST_F(Langue, LocalNumberFormat) {
  struct Cas {
    bool fr;
    const char* texte;
    const char* attendu;
  };
  // The change is made on text, not on a parsed number: in French every dot becomes a comma, so
  // "1.234.5" gives "1,234,5", and a unit after the number stays.
  const Cas cas[] = {
      {true, "21.5", "21,5"},       {true, "1.234.5", "1,234,5"}, {true, "12", "12"},
      {true, "", ""},               {true, "-0.5 °C", "-0,5 °C"}, {false, "21.5", "21.5"},
      {false, "1.234.5", "1.234.5"},
  };
  for (const Cas& c : cas) {
    definir_langue(c.fr);
    EXPECT_EQ(nombre_local(c.texte), c.attendu) << c.texte;
  }
}

// The code must start with "fr" in any letter case, then end or go on with "-" or "_". So "fr-"
// passes, "fra" and "frr-CA" do not, and the region in "en-FR" does not count.
TEST(CodeFrancais, FrenchRule) {
  const std::pair<const char*, bool> cas[] = {
      {"fr", true},     {"FR", true},     {"Fr", true},       {"fr-CA", true},  {"fr_BE", true},
      {"FR_fr.UTF-8", true}, {"fr-", true}, {"fr_", true},    {"french", false}, {"f", false},
      {"", false},      {"fra", false},   {"en", false},      {"en-FR", false}, {" fr", false},
      {"fr ", false},   {"frr-CA", false}, {"C", false},
  };
  for (const auto& [code, attendu] : cas) EXPECT_EQ(code_francais(code), attendu) << '"' << code << '"';
}

TEST_F(Langue, ScriptInEnglishCarriesAnEmptyCatalogue) {
  definir_langue(false);
  const std::string js = langue_js();
  const std::string debut = "window.LANGUE = \"en\"; window.TEXTES = {};\n";
  // Asserted first, because the next check cuts the script at this length.
  ASSERT_EQ(js.substr(0, debut.size()), debut);
  // Then the translator, as web/ holds it.
  EXPECT_EQ(js.substr(debut.size()), ressource("traduction.js"));
  EXPECT_EQ(js.back(), '\n');
}

TEST_F(Langue, ScriptInFrenchCarriesTheCatalogueVerbatim) {
  // The English script is taken before the switch, since langue_js follows the language set at the
  // time of the call.
  definir_langue(false);
  const std::string anglais = langue_js();
  definir_langue(true);
  const std::string js = langue_js();
  const std::string debut = "window.LANGUE = \"fr\"; window.TEXTES = ";
  ASSERT_EQ(js.substr(0, debut.size()), debut);
  EXPECT_EQ(js.substr(debut.size(), catalogue_texte().size()), catalogue_texte());
  // The fixed script text after the catalogue is the same in both languages.
  const std::string suite_fr = js.substr(debut.size() + catalogue_texte().size());
  // The cut falls just before the semicolon, as it does in the French script, whose catalogue
  // brings its own final line break. Both remainders therefore start with ";\n".
  const std::string suite_en = anglais.substr(std::string("window.LANGUE = \"en\"; window.TEXTES = {}").size());
  EXPECT_EQ(suite_fr, suite_en);
  EXPECT_EQ(suite_fr.substr(0, 2), ";\n");
  EXPECT_NE(suite_fr.find("'use strict';"), std::string::npos);
}

TEST(Catalogue, IsTheEmbeddedWebFile) {
  ASSERT_FALSE(catalogue_texte().empty());
  // Compares with the file in the source tree, so a stale embedded copy fails. The tree must be
  // there when the test runs.
  EXPECT_EQ(catalogue_texte(), lire_fichier(std::string(QM_SOURCES) + "/web/catalogue.json"));
}

TEST(Catalogue, LayoutIsOneEntryPerLine) {
  const std::string texte(catalogue_texte());
  ASSERT_GE(texte.size(), 4u);
  ASSERT_EQ(texte.substr(0, 2), "{\n");
  ASSERT_EQ(texte.substr(texte.size() - 2), "}\n");
  // Drops the two bytes of "{\n" and the two of "}\n", which leaves the entry lines.
  std::istringstream flux(texte.substr(2, texte.size() - 4));
  // Two spaces, then a key and a value that are not empty and hold no quote or backslash, so the
  // catalogue uses no JSON escapes.
  const std::regex ligne_attendue(R"re(  "[^"\\]+": "[^"\\]+")re");
  std::vector<std::string> lignes;
  for (std::string l; std::getline(flux, l);) lignes.push_back(l);
  ASSERT_FALSE(lignes.empty());
  for (size_t i = 0; i < lignes.size(); ++i) {
    std::string l = lignes[i];
    const bool derniere = i + 1 == lignes.size();
    // Every line but the last needs a comma, removed before matching. A comma on the last line
    // stays and makes the match fail.
    if (!derniere) {
      ASSERT_EQ(l.back(), ',') << l;
      l.pop_back();
    }
    EXPECT_TRUE(std::regex_match(l, ligne_attendue)) << l;
  }
  // A repeated key would give more lines than entries.
  EXPECT_EQ(lignes.size(), entrees().size());
}

TEST(Catalogue, ValidJsonWithoutDuplicateKeys) {
  std::vector<std::set<std::string>> vus;
  std::vector<std::string> doubles;
  // The parsed object keeps one value per key, so duplicates have to be caught during the parse.
  // The stack holds one set of names per open object, so the same name in two different objects
  // would not count.
  nlohmann::json::parser_callback_t controle = [&](int, nlohmann::json::parse_event_t e, nlohmann::json& v) {
    using E = nlohmann::json::parse_event_t;
    if (e == E::object_start) vus.emplace_back();
    if (e == E::object_end) vus.pop_back();
    if (e == E::key && !vus.back().insert(v.get<std::string>()).second) doubles.push_back(v.get<std::string>());
    // Returning true keeps the element in the result.
    return true;
  };
  const auto objet = nlohmann::json::parse(catalogue_texte(), controle);
  ASSERT_TRUE(objet.is_object());
  // The message is evaluated only on failure, when the list has a first element.
  EXPECT_TRUE(doubles.empty()) << doubles.front();
  for (const auto& [cle, valeur] : objet.items()) EXPECT_TRUE(valeur.is_string()) << cle;
}

TEST(Catalogue, FirstLastAndPlatformEntries) {
  const auto e = entrees();
  ASSERT_GE(e.size(), 5u);
  EXPECT_EQ(e.front(), std::make_pair(std::string("Open settings…"), std::string("Ouvrir les réglages…")));
  // These entries are counted from the end, so adding or moving one among the last five means
  // changing this test.
  const size_t n = e.size();
  EXPECT_EQ(e[n - 5].first, "Version {}");
  EXPECT_EQ(e[n - 4].second,
            "Les raccourcis demandent une session de bureau sur cet ordinateur.");
  EXPECT_EQ(e[n - 3].second,
            "Les raccourcis ont besoin d'accéder à /dev/uinput : installez le paquet Quillmarsh, ou ajoutez la "
            "règle udev indiquée dans son README, puis reconnectez-vous.");
  EXPECT_EQ(e[n - 2].first, "This key does not exist on this keyboard.");
  EXPECT_EQ(e[n - 1].first, "The volume of this audio output cannot be set from this computer.");
  // This entry may stand anywhere in the catalogue, so it is searched for by its key.
  bool adresse = false;
  for (const auto& [cle, valeur] : e) {
    if (cle == "The address looks like http://homeassistant.local:8123") {
      adresse = true;
      EXPECT_EQ(valeur, "L'adresse ressemble à http://homeassistant.local:8123");
    }
  }
  EXPECT_TRUE(adresse);
}

TEST(Catalogue, Typography) {
  for (const auto& [cle, valeur] : entrees()) {
    // Each placeholder keeps its place in both languages.
    auto compte = [](const std::string& s) {
      size_t n = 0;
      // Continues two characters on, past the pair just found.
      for (size_t p = s.find("{}"); p != std::string::npos; p = s.find("{}", p + 2)) ++n;
      return n;
    };
    EXPECT_EQ(compte(cle), compte(valeur)) << cle;
    for (const std::string& s : {cle, valeur}) {
      EXPECT_EQ(s.find("..."), std::string::npos) << s;
      EXPECT_EQ(s.find("\u00a0"), std::string::npos) << s;  // plain spaces only
      EXPECT_EQ(s.find("\u2019"), std::string::npos) << s;  // straight apostrophes
      EXPECT_EQ(s.find('"'), std::string::npos) << s;
    }
    // English texts quote with “ ”, French ones with « »; neither may carry the other's opening
    // mark.
    EXPECT_EQ(cle.find("«"), std::string::npos) << cle;
    EXPECT_EQ(valeur.find("“"), std::string::npos) << valeur;
    // A French text with guillemets must have them around a placeholder, with a space on each
    // side; one that quotes only a fixed word fails.
    if (valeur.find("«") != std::string::npos) {
      EXPECT_NE(valeur.find("« {} »"), std::string::npos) << valeur;
    }
    // French punctuation takes a space before ":" and "?" (the colons of an address aside).
    for (size_t p = 0; p < valeur.size(); ++p) {
      // Skips the colon of "://" and a mark followed by a digit, such as the one before the port
      // in "homeassistant.local:8123".
      const bool adresse = valeur.compare(p, 3, "://") == 0 ||
                           (p + 1 < valeur.size() && valeur[p + 1] >= '0' && valeur[p + 1] <= '9');
      if ((valeur[p] == ':' || valeur[p] == '?') && !adresse) {
        // The test on p comes first so that a mark at the very start fails instead of reading
        // before the text.
        EXPECT_TRUE(p > 0 && valeur[p - 1] == ' ') << valeur;
      }
    }
  }
}
