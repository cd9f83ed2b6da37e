/*
 * Checks the rules that settings must meet before they are accepted. valider_pages takes the whole
 * page list and gives either nothing or the first problem as a message in the current language, so
 * most tests are tables pairing pages with a message. Small builders supply pages that are valid
 * except for the point under test. The language is shared by the process, so the fixture sets it
 * around each test. The last test covers the Home Assistant rules, which give only true or false
 * and need no fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "aides/aides.h"
#include "langue/langue.h"
#include "reglages/validation.h"

namespace {

// The defaults form a valid key, so a case spells out only what it tests. The place is an 8-bit
// number, which leaves room for the out-of-range 12 and 200.
Touche touche(std::string id, uint8_t place, Action action = Son{}, std::string libelle = "Key",
              std::string couleur = "ivoire") {
  return Touche{std::move(id), place, std::move(libelle), std::move(couleur), std::move(action)};
}

Page page(std::string nom, std::vector<Touche> touches = {}) { return Page{std::move(nom), std::move(touches)}; }

// The names P0, P1 and so on are short and not empty, and the pages have no keys, so only the
// number of pages can be refused.
std::vector<Page> pages_vides(std::size_t n) {
  std::vector<Page> v;
  // Built by append: g++ 12 takes "P" + std::string for an overlapping copy (-Wrestrict).
  for (std::size_t i = 0; i < n; ++i) v.push_back(page(std::string("P").append(std::to_string(i))));
  return v;
}

// With a single key no clash is possible, so "Two keys share the same spot." for place 12 or 200
// can only come from the range check, which allows 0 to 11.
std::vector<Page> une_touche(Touche t) { return {page("Desk", {std::move(t)})}; }

// Repeats a string and not a char, because an accented letter or an emoji takes several bytes.
std::string repete(const std::string& s, std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

struct Cas {
  const char* nom;
  // A function and not a ready list: it runs inside the loop, once the test's folder and links
  // exist, and is handed that folder to build application paths.
  std::function<std::vector<Page>(const std::filesystem::path& dossier)> pages;
  std::optional<std::string> attendu;  // none: accepted
};

class Validation : public ::testing::Test {
 protected:
  void SetUp() override { definir_langue(false); }
  // Puts English back even when a test has switched to French, so the language does not leak into
  // later tests of the program.
  void TearDown() override { definir_langue(false); }
  DossierTemporaire dossier;
};

// Each row breaks one rule or sits just inside its limit, so a changed bound fails under the name
// of its row.
TEST_F(Validation, CaseTableInEnglish) {
  using P = std::vector<Page>;
  using D = const std::filesystem::path&;
  // Names are limited in characters, identifiers in bytes. 24 of these letters are 48 bytes and
  // pass as a name, while as an identifier 20 of them (40 bytes) pass and 21 (42 bytes) do not.
  const std::string e = "\xC3\xA9";          // é, 2 bytes
  // Counted as two characters, so 13 of them make 26 and go over the 24 allowed in a name.
  const std::string aigu = "e\xCC\x81";      // e + combining acute: 2 code points
  // All three are trimmed from the ends of a name before it is counted: a name made only of them
  // is empty, and 24 letters between them still fit.
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", nel = "\xC2\x85";
  const std::string emoji = "\xF0\x9F\x8E\xB5";

  // Blanks inside a name do count: "a", 23 spaces and "b" make 25. Identifiers are compared
  // untrimmed, so " a" and "a" are two different keys, and they must be unique across all pages,
  // whereas a place only has to be unique within its page.
  const Cas cas[] = {
      {"no page", [](D) { return P{}; }, "Keep at least one page."},
      {"21 pages", [](D) { return pages_vides(21); }, "20 pages at most."},
      {"20 pages", [](D) { return pages_vides(20); }, std::nullopt},
      {"page name of spaces", [](D) { return P{page("   ")}; }, "A page name has 1 to 24 characters."},
      {"empty page name", [](D) { return P{page("")}; }, "A page name has 1 to 24 characters."},
      {"page name of Unicode blanks only", [&](D) { return P{page(nbsp + ideo + nel + "\t\v")}; },
       "A page name has 1 to 24 characters."},
      {"24 characters inside spaces", [](D) { return P{page("  " + std::string(24, 'x') + " \t")}; },
       std::nullopt},
      {"24 characters inside Unicode blanks", [&](D) { return P{page(ideo + std::string(24, 'x') + nbsp)}; },
       std::nullopt},
      {"25 characters", [](D) { return P{page(std::string(25, 'x'))}; }, "A page name has 1 to 24 characters."},
      {"24 accented letters", [&](D) { return P{page(repete(e, 24))}; }, std::nullopt},
      {"25 accented letters", [&](D) { return P{page(repete(e, 25))}; }, "A page name has 1 to 24 characters."},
      {"24 emoji", [&](D) { return P{page(repete(emoji, 24))}; }, std::nullopt},
      {"13 letters with combining accents", [&](D) { return P{page(repete(aigu, 13))}; },
       "A page name has 1 to 24 characters."},
      {"inner blanks count", [&](D) { return P{page(std::string("a").append(23, ' ').append("b"))}; },
       "A page name has 1 to 24 characters."},
      {"page with no keys", [](D) { return P{page("Empty")}; }, std::nullopt},

      {"same id on two pages", [](D) { return P{page("A", {touche("a", 0)}), page("B", {touche("a", 0)})}; },
       "Invalid key identifier."},
      {"same id on one page", [](D) { return P{page("A", {touche("a", 0), touche("a", 1)})}; },
       "Invalid key identifier."},
      {"empty id", [](D) { return une_touche(touche("", 0)); }, "Invalid key identifier."},
      {"40 ASCII id", [](D) { return une_touche(touche(std::string(40, 'i'), 0)); }, std::nullopt},
      {"41 ASCII id", [](D) { return une_touche(touche(std::string(41, 'i'), 0)); }, "Invalid key identifier."},
      {"20 two-byte characters id", [&](D) { return une_touche(touche(repete(e, 20), 0)); }, std::nullopt},
      {"21 two-byte characters id", [&](D) { return une_touche(touche(repete(e, 21), 0)); },
       "Invalid key identifier."},
      {"id is not trimmed", [](D) { return P{page("A", {touche(" a", 0), touche("a", 1)})}; }, std::nullopt},

      {"two keys on place 3", [](D) { return P{page("A", {touche("a", 3), touche("b", 3)})}; },
       "Two keys share the same spot."},
      {"place 3 on two pages", [](D) { return P{page("A", {touche("a", 3)}), page("B", {touche("b", 3)})}; },
       std::nullopt},
      {"place 11", [](D) { return une_touche(touche("a", 11)); }, std::nullopt},
      {"place 12", [](D) { return une_touche(touche("a", 12)); }, "Two keys share the same spot."},
      {"place 200", [](D) { return une_touche(touche("a", 200)); }, "Two keys share the same spot."},

      {"key name of spaces", [](D) { return une_touche(touche("a", 0, Son{}, "  ")); },
       "A key name has 1 to 24 characters."},
      {"key name of 25", [](D) { return une_touche(touche("a", 0, Son{}, std::string(25, 'k'))); },
       "A key name has 1 to 24 characters."},
      {"Bleu", [](D) { return une_touche(touche("a", 0, Raccourci{"KeyC", {}, "C"}, "Copy", "Bleu")); },
       "Unknown color."},
      {"every colour", [](D) {
         P p{page("A")};
         uint8_t i = 0;
         // The index serves as both identifier and place, which avoids clashes but holds only
         // while there are at most 12 colours.
         for (const char* c : COULEURS) {
           p[0].touches.push_back(touche(std::to_string(i), i, Son{}, "K", c));
           ++i;
         }
         return p;
       }, std::nullopt},

      {"KeyQ", [](D) { return une_touche(touche("a", 0, Raccourci{"KeyQ", {}, "Q"}, "Quit")); }, std::nullopt},
      {"keyq", [](D) { return une_touche(touche("a", 0, Raccourci{"keyq", {}, "Q"}, "Quit")); },
       "“Quit”: pick a keyboard key."},
      {"Insert has no Mac code but passes", [](D) { return une_touche(touche("a", 0, Raccourci{"Insert", {}, ""}, "I")); },
       std::nullopt},

      {"existing folder as an app", [](D d) { return une_touche(touche("a", 0, Application{d.string(), "X"}, "Files")); },
       std::nullopt},
      {"empty app path", [](D) { return une_touche(touche("a", 0, Application{"", "X"}, "Files")); },
       "“Files”: app not found."},
      {"missing app", [](D d) { return une_touche(touche("a", 0, Application{(d / "none.app").string(), "X"}, "Files")); },
       "“Files”: app not found."},
      {"link to a folder", [](D d) { return une_touche(touche("a", 0, Application{(d / "lien").string(), "X"}, "Files")); },
       std::nullopt},
      {"dangling link", [](D d) { return une_touche(touche("a", 0, Application{(d / "casse").string(), "X"}, "Files")); },
       "“Files”: app not found."},

      {"Tea 0 seconds", [](D) { return une_touche(touche("a", 0, Minuteur{0}, "Tea")); },
       "“Tea”: set between 1 second and 24 hours."},
      {"1 second", [](D) { return une_touche(touche("a", 0, Minuteur{1}, "Tea")); }, std::nullopt},
      {"86400 seconds", [](D) { return une_touche(touche("a", 0, Minuteur{86400}, "Tea")); }, std::nullopt},
      {"86401 seconds", [](D) { return une_touche(touche("a", 0, Minuteur{86401}, "Tea")); },
       "“Tea”: set between 1 second and 24 hours."},
      {"the name in the message is trimmed", [](D) { return une_touche(touche("a", 0, Minuteur{0}, "  Tea\t")); },
       "“Tea”: set between 1 second and 24 hours."},
      {"the name goes in untranslated", [](D) { return une_touche(touche("a", 0, Minuteur{0}, "{} Copy")); },
       "“{} Copy”: set between 1 second and 24 hours."},
  };

  // Points to the test's own folder, which exists, so the path is accepted through the link.
  std::filesystem::create_directory_symlink(dossier.chemin(), dossier / "lien");
  // The target is never created. The link itself exists, so this row passes only if the check
  // follows links instead of looking at the link.
  std::filesystem::create_symlink(dossier / "absent", dossier / "casse");
  for (const Cas& c : cas) {
    // Both sides are optional, so a message where none is expected fails just as a missing or
    // different one does.
    EXPECT_EQ(valider_pages(c.pages(dossier.chemin())), c.attendu) << c.nom;
  }
}

TEST_F(Validation, EntityGrammar) {
  // Two such words and the dot make 127 + 1 + 127 = 255 bytes, the longest accepted; one more
  // letter gives 256 and is refused.
  const std::string mot(127, 'a');
  const struct {
    std::string entite;
    bool valide;
  } cas[] = {
      {"light.salon", true},
      {"input_boolean.mode_nuit_2", true},
      {"a.b", true},
      {mot + "." + mot, true},  // 255 bytes
      {mot + "." + mot + "a", false},  // 256 bytes
      {"Light.salon", false},
      {"light.", false},
      {".salon", false},
      {"light", false},
      {"", false},
      {"light.salon.2", false},
      {"light.salon-2", false},
      {"light .salon", false},
      {"light.sal\xC3\xA9", false},
  };
  for (const auto& c : cas) {
    // The rest of the key is valid, so the answer depends on the entity alone: either nothing or
    // the device message with the key's name.
    auto r = valider_pages(une_touche(touche("a", 0, ActionMaison{c.entite}, "Lamp")));
    if (c.valide)
      EXPECT_EQ(r, std::nullopt) << c.entite;
    else
      EXPECT_EQ(r, "“Lamp”: pick a Home Assistant device.") << c.entite;
  }
}

// A page list can break several rules at once but gets one message, so the order of the checks is
// part of the behaviour.
TEST_F(Validation, TheFirstProblemWins) {
  // A bad page name on the first page beats a duplicate key on the second.
  EXPECT_EQ(valider_pages({page(" "), page("B", {touche("a", 0), touche("a", 1)})}),
            "A page name has 1 to 24 characters.");
  // Within a key: identifier, then place, then name, then colour, then action.
  EXPECT_EQ(valider_pages(une_touche(touche("", 12, Minuteur{0}, "", "Bleu"))), "Invalid key identifier.");
  // Each line mends just the fault reported by the line before, so the next check in the order is
  // the one that answers.
  EXPECT_EQ(valider_pages(une_touche(touche("a", 12, Minuteur{0}, "", "Bleu"))), "Two keys share the same spot.");
  EXPECT_EQ(valider_pages(une_touche(touche("a", 1, Minuteur{0}, "", "Bleu"))), "A key name has 1 to 24 characters.");
  // The zero-second timer is still wrong here, but the colour is checked before the action.
  EXPECT_EQ(valider_pages(une_touche(touche("a", 1, Minuteur{0}, "Tea", "Bleu"))), "Unknown color.");
  // Keys are checked in list order: the earlier key's problem is the one reported.
  EXPECT_EQ(valider_pages({page("A", {touche("a", 0, Minuteur{0}, "Tea"), touche("b", 0)})}),
            "“Tea”: set between 1 second and 24 hours.");
  // The default settings pass.
  EXPECT_EQ(valider_pages(config_par_defaut().pages), std::nullopt);
}

TEST_F(Validation, MessagesInFrench) {
  // Set before the calls, because the message comes back as finished text in the language of that
  // moment.
  definir_langue(true);
  EXPECT_EQ(valider_pages(pages_vides(21)), "20 pages au maximum.");
  EXPECT_EQ(valider_pages({}), "Il faut garder au moins une page.");
  // The quotation marks change with the language as well as the words: the name stands between « »
  // here and between “ ” in English.
  EXPECT_EQ(valider_pages(une_touche(touche("a", 0, Minuteur{0}, "Thé"))),
            "« Thé » : durée de 1 seconde à 24 heures.");
  EXPECT_EQ(valider_pages(une_touche(touche("a", 0, Application{"", ""}, "Safari"))),
            "« Safari » : application introuvable.");
}

// Being valid is the stricter rule: no row is valid without being well formed. A row that is well
// formed but not valid marks a limit that belongs to the settings alone.
struct CasRegle {
  std::string texte;
  bool bien_forme, valide;
};

// Runs each text through a pair of rules. Both are plain functions of the text, so the rows do not
// depend on their order, and EXPECT lets the remaining rows run after a failure.
void verifier_regle(bool (*bien_forme)(std::string_view), bool (*valide)(std::string_view),
                    const std::vector<CasRegle>& cas) {
  for (const auto& c : cas) {
    EXPECT_EQ(bien_forme(c.texte), c.bien_forme) << c.texte;
    EXPECT_EQ(valide(c.texte), c.valide) << c.texte;
  }
}

// The client refuses what is malformed; the settings also refuse what is over their limits.
TEST(ReglesMaison, FormsAndTheSettingsLimits) {
  // The scheme takes 7 bytes and the host 292. At 299 bytes the address is accepted; with one more
  // letter it is still well formed but too long for the settings.
  const std::string longue = "http://" + repete("a", 292);  // 299 bytes
  // Only a scheme, a host and an optional port are allowed. A path, query, fragment, user name,
  // backslash, blank or control character is refused by both rules, including the CR LF that would
  // end a line in an HTTP request.
  verifier_regle(adresse_maison_bien_formee, adresse_maison_valide, {
      {"http://homeassistant.local:8123", true, true},
      {"https://10.0.0.2", true, true},
      {longue, true, true},
      {longue + "a", true, false},
      {"http://", false, false},
      {"ftp://ha", false, false},
      {"http://ha/api", false, false},
      {"http://ha?x", false, false},
      {"http://ha#x", false, false},
      {"http://user@ha", false, false},
      {"http://ha\\x", false, false},
      {"http://h a", false, false},
      {"http://ha\r\nX: y", false, false},
      {"http://ha\x7F", false, false},
  });
  // An empty token is well formed but cannot be saved. Spaces are accepted, while control
  // characters and bytes beyond ASCII are refused by both rules.
  verifier_regle(jeton_bien_forme, jeton_valide, {
      {"abc.DEF-123_~", true, true},
      {"", true, false},
      {"a b", true, true},
      {"a\nb", false, false},
      {"a\x7F", false, false},
      {"\xC3\xA9", false, false},
  });
  const std::string mot = repete("a", 127);
  // The 256-byte entity differs from the malformed ones: its form is right and only the settings'
  // limit refuses it. A percent escape is refused as it stands, without being decoded.
  verifier_regle(entite_bien_formee, entite_valide, {
      {"light.salon_2", true, true},
      {mot + "." + mot, true, true},          // 255 bytes
      {mot + "." + mot + "a", true, false},
      {"light", false, false},
      {"light.", false, false},
      {".salon", false, false},
      {"light.salon.2", false, false},
      {"Light.salon", false, false},
      {"light.sa%2Flon", false, false},
  });
  // This rule covers a single word, with no dot needed. An empty word is refused, and so is a "?",
  // which would begin a query if the word were placed in a URL.
  EXPECT_TRUE(mot_maison("input_boolean"));
  EXPECT_FALSE(mot_maison(""));
  EXPECT_FALSE(mot_maison("toggle?x"));
}

}  // namespace
