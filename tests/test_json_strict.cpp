/*
 * Runs the strict JSON reader from raw text to filled records. analyser_strict turns text into a
 * JSON value or an error, lire_document joins that parse to a reading function, and LecteurJson
 * takes the declared members out of a value until fin hands back the record or the first error.
 * Most tests are tables with one row per input, and the depth rows are built from PROFONDEUR_MAX
 * so they follow the limit when it changes. utf8_remplace, which swaps invalid bytes for a
 * replacement character, is checked on its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json_strict.h"

using nlohmann::json;

namespace {

// The text is a std::string, not a C string, because some rows hold NUL bytes. The name becomes
// the end of the test's name, so it must be unique in its table and use letters, digits and
// underscores only.
struct CasAnalyse {
  const char* nom;
  std::string texte;
  bool lisible;
};

// Parameterized cases are registered as Textes/Analyse, the plain TEST(Analyse, ...) ones as
// Analyse, so a filter on Analyse.* runs only the latter.
class Analyse : public testing::TestWithParam<CasAnalyse> {};

TEST_P(Analyse, AcceptsOrRefuses) {
  const auto& c = GetParam();
  auto r = analyser_strict(c.texte);
  EXPECT_EQ(r.ok(), c.lisible) << c.texte;
  // A refusal must also say why: an empty error text fails the row.
  if (!r.ok()) {
    EXPECT_FALSE(r.erreur().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Textes, Analyse,
    testing::Values(
        CasAnalyse{"empty_object", "{}", true},
        CasAnalyse{"whitespace_around", " \t\r\n{}\n\t ", true},
        CasAnalyse{"scalar", "42", true},
        CasAnalyse{"same_name_in_different_objects", R"({"a":{"b":1},"c":{"b":2}})", true},
        CasAnalyse{"same_name_in_array_elements", R"([{"a":1},{"a":2}])", true},
        CasAnalyse{"duplicate_at_root", R"({"a":1,"a":1})", false},
        CasAnalyse{"nested_duplicate", R"({"x":[{"a":1,"b":2,"a":3}]})", false},
        CasAnalyse{"duplicate_with_different_values", R"({"a":null,"a":{}})", false},
        CasAnalyse{"more_after_the_value", "{} x", false},
        CasAnalyse{"two_values", "{}{}", false},
        CasAnalyse{"trailing_comma", R"({"a":1,})", false},
        CasAnalyse{"empty", "", false},
        CasAnalyse{"whitespace_only", "  \n", false},
        CasAnalyse{"truncated", R"({"pages": [{"nom": "Bur)", false},
        CasAnalyse{"form_feed_before", "\f{}", false},
        CasAnalyse{"no_break_space_after", "{}\xC2\xA0", false},
        CasAnalyse{"byte_order_mark", "\xEF\xBB\xBF{}", false},
        CasAnalyse{"invalid_utf8_in_string", "\"a\xFF\"", false},
        CasAnalyse{"truncated_utf8_in_string", "\"\xE2\x82\"", false},
        CasAnalyse{"lone_surrogate", R"("\ud800")", false},
        CasAnalyse{"comment", "{} // non", false},
        CasAnalyse{"nul_byte_after", std::string("{}\0", 3), false},
        CasAnalyse{"nul_byte_then_more", std::string("{}\0{\"a\"", 7), false},
        CasAnalyse{"nul_byte_in_string", std::string("\"a\0\"", 4), false},
        CasAnalyse{"escaped_nul_in_string", R"("a\u0000")", true}),
    [](const auto& i) { return std::string(i.param.nom); });

// 18446744073709551615 is the largest unsigned 64-bit value, which a detour through a double would
// round. The \n in the raw literal is a JSON escape, so the parsed text must hold a real line
// break.
TEST(Analyse, KeepsValuesAndNumberTypes) {
  auto r = analyser_strict(R"({"n": 3, "m": -2, "x": 1.0, "g": 18446744073709551615, "t": "é\n"})");
  ASSERT_TRUE(r.ok()) << r.erreur();
  EXPECT_TRUE((*r)["n"].is_number_unsigned());
  EXPECT_TRUE((*r)["m"].is_number_integer());
  EXPECT_TRUE((*r)["x"].is_number_float());
  EXPECT_EQ((*r)["g"].get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ((*r)["t"], "é\n");
}

// The repeated name is separated from its first use by another member, and the error must quote
// it.
TEST(Analyse, NamesTheDuplicateMember) {
  auto r = analyser_strict(R"({"pages": [], "langue": null, "pages": []})");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.erreur().find("\"pages\""), std::string::npos) << r.erreur();
}

// `niveaux` containers, one inside the other, around `coeur`: arrays, objects (member "a") or
// both in turn.
enum class Forme { tableaux, objets, melange };
// The closers are gathered in opening order and appended reversed. For two levels of melange
// around "0", debut is [{"a": and fin is ]}, which gives [{"a":0}]. The core adds its own levels
// if it is a container.
std::string imbrique(std::size_t niveaux, Forme f, const std::string& coeur = "0") {
  std::string debut, fin;
  for (std::size_t i = 0; i < niveaux; ++i) {
    const bool objet = f == Forme::objets || (f == Forme::melange && i % 2 == 1);
    debut += objet ? "{\"a\":" : "[";
    fin += objet ? '}' : ']';
  }
  return debut + coeur + std::string(fin.rbegin(), fin.rend());
}

struct CasProfondeur {
  const char* nom;
  std::string texte;
  bool lisible;
};

class Profondeur : public testing::TestWithParam<CasProfondeur> {};

// The exact message matters: unclosed or huge inputs could also be refused for another reason, and
// that would not prove that the depth limit stopped them.
TEST_P(Profondeur, UpToTheLimitReadsAndDeeperIsRefused) {
  const auto& c = GetParam();
  auto r = analyser_strict(c.texte);
  EXPECT_EQ(r.ok(), c.lisible);
  if (!c.lisible && !r.ok()) {
    EXPECT_EQ(r.erreur(), "nested deeper than " + std::to_string(PROFONDEUR_MAX) + " levels");
  }
}

const std::size_t N = PROFONDEUR_MAX;

// Siblings at the deepest level: the depth goes back down when a container closes.
std::string voisins(std::size_t n) {
  // N - 2 arrays here, one more around each sibling and the outer one make exactly N levels. A
  // counter that did not go down on closing would pass the limit at the second sibling.
  std::string coeur = imbrique(N - 2, Forme::tableaux);
  std::string t = "[";
  // The inner parentheses build a std::string first; two character pointers cannot be added.
  for (std::size_t i = 0; i < n; ++i) t += (i ? "," : "") + ("[" + coeur + "]");
  return t + "]";
}

// An empty container still counts as a level, so N arrays around "[]" are N + 1 deep and refused.
// The last rows are far beyond the limit: balanced_bomb is 262144 arrays in about half a megabyte,
// which would exhaust the stack of a reader that recursed once per level without a limit.
INSTANTIATE_TEST_SUITE_P(
    Imbrication, Profondeur,
    testing::Values(
        CasProfondeur{"arrays_at_the_limit", imbrique(N, Forme::tableaux), true},
        CasProfondeur{"arrays_one_deeper", imbrique(N + 1, Forme::tableaux), false},
        CasProfondeur{"objects_at_the_limit", imbrique(N, Forme::objets), true},
        CasProfondeur{"objects_one_deeper", imbrique(N + 1, Forme::objets), false},
        CasProfondeur{"mixed_at_the_limit", imbrique(N, Forme::melange), true},
        CasProfondeur{"mixed_one_deeper", imbrique(N + 1, Forme::melange), false},
        CasProfondeur{"empty_innermost_one_deeper", imbrique(N, Forme::tableaux, "[]"), false},
        CasProfondeur{"empty_object_innermost_one_deeper", imbrique(N, Forme::objets, "{}"), false},
        CasProfondeur{"many_siblings_at_the_limit", voisins(1000), true},
        CasProfondeur{"brackets_in_a_string_do_not_count", "\"" + std::string(100000, '[') + "\"", true},
        // Unclosed: past the limit the reading stops there, before it could find the end missing.
        CasProfondeur{"half_a_megabyte_of_brackets", std::string(524288, '['), false},
        CasProfondeur{"balanced_bomb", imbrique(262144, Forme::tableaux), false},
        CasProfondeur{"object_bomb", imbrique(50000, Forme::objets), false}),
    [](const auto& i) { return std::string(i.param.nom); });

TEST(Analyse, ADepthErrorComesBeforeWhatFollowsIt) {
  // A duplicate after the deep part is never reached; one before it is reported.
  const std::string profond = imbrique(N, Forme::tableaux);
  // The member's object is itself a level, so N arrays inside it reach N + 1 and the reading ends
  // before the second "x".
  auto apres = analyser_strict(R"({"x":)" + profond + R"(,"x":1})");
  ASSERT_FALSE(apres.ok());
  EXPECT_NE(apres.erreur().find("deeper"), std::string::npos) << apres.erreur();
  // Here the second "x" is met before its value is opened, so the duplicate wins over the depth.
  auto avant = analyser_strict(R"({"x":1,"x":)" + profond + "}");
  ASSERT_FALSE(avant.ok());
  EXPECT_NE(avant.erreur().find("duplicate"), std::string::npos) << avant.erreur();
}

struct CasUtf8 {
  const char* nom;
  std::string entree;
  std::string sortie;
};

class Remplacement : public testing::TestWithParam<CasUtf8> {};

// One replacement stands for the longest start of a valid sequence, otherwise for a single byte.
// E2 82 could begin a character, so the pair gives one; C0 can begin none, so C0 AF gives two.
TEST_P(Remplacement, ReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_remplace(GetParam().entree), GetParam().sortie);
}

// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string FFFD = "\xEF\xBF\xBD";

// After ED only 80 to 9F may follow, and after F4 only 80 to 8F, so the surrogate and the value
// beyond 10FFFF give one replacement per byte. Literals such as "\x80" "b" are split because a hex
// escape would swallow the following b. The NUL in the last row is valid UTF-8 and is kept.
INSTANTIATE_TEST_SUITE_P(
    Octets, Remplacement,
    testing::Values(
        CasUtf8{"ascii", "abc", "abc"},
        CasUtf8{"valid", "é€😀", "é€😀"},
        CasUtf8{"empty", "", ""},
        CasUtf8{"lone_continuation_byte", "a\x80" "b", "a" + FFFD + "b"},
        CasUtf8{"truncated_sequence", "\xE2\x82" "A", FFFD + "A"},
        CasUtf8{"truncated_at_the_end", "A\xF0\x9F\x98", "A" + FFFD},
        CasUtf8{"overlong_form", "\xC0\xAF", FFFD + FFFD},
        CasUtf8{"surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        CasUtf8{"beyond_10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        CasUtf8{"byte_ff", "\xFF\xFE", FFFD + FFFD},
        CasUtf8{"lead_byte_then_lead_byte", "\xE2\xE2\x82\xAC", FFFD + "€"},
        CasUtf8{"utf16", std::string("\xFF\xFE{\0", 4), FFFD + FFFD + std::string("{\0", 2)}),
    [](const auto& i) { return std::string(i.param.nom); });

// The request record of the header's example.
struct Appui {
  std::string id;
  // Keeps this default when the optional member is missing. The underscore is there because long
  // is a keyword.
  bool long_ = false;
};

// The order of the declared names is also the order of the array form: ["depart3", true] fills id,
// then long. The results of the single reads can be ignored, since fin reports the first error.
Attendu<Appui> lire_appui(const json& v) {
  LecteurJson l(v, {"id", "long"});
  Appui a;
  l.texte("id", a.id);
  l.booleen("long", a.long_, Presence::facultatif);
  return l.fin(std::move(a));
}

struct CasAppui {
  const char* nom;
  const char* texte;
  std::optional<std::pair<std::string, bool>> attendu;  // none: unreadable
};

class CorpsAppui : public testing::TestWithParam<CasAppui> {};

TEST_P(CorpsAppui, ReadsTheRecord) {
  const auto& c = GetParam();
  auto r = lire_document(c.texte, lire_appui);
  // Stops the row on a disagreement, so an accepted text has an expected pair to compare with
  // below.
  ASSERT_EQ(r.ok(), c.attendu.has_value()) << c.texte << (r.ok() ? "" : " → " + r.erreur());
  if (r.ok()) {
    EXPECT_EQ(r->id, c.attendu->first);
    EXPECT_EQ(r->long_, c.attendu->second);
  }
}

// An unknown member of an object is ignored, but an extra array element is refused. Null does not
// count as missing: it is an error even for the optional member.
INSTANTIATE_TEST_SUITE_P(
    Corps, CorpsAppui,
    testing::Values(
        CasAppui{"complete", R"({"id": "depart0", "long": true})", std::pair{"depart0", true}},
        CasAppui{"optional_missing", R"({"id": "depart0"})", std::pair{"depart0", false}},
        CasAppui{"unknown_member_ignored", R"({"x": [1, {"y": 2}], "id": "a"})", std::pair{"a", false}},
        CasAppui{"full_array", R"(["depart3", true])", std::pair{"depart3", true}},
        CasAppui{"short_array", R"(["depart3"])", std::pair{"depart3", false}},
        CasAppui{"array_too_long", R"(["a", true, 1])", std::nullopt},
        CasAppui{"empty_array", "[]", std::nullopt},
        CasAppui{"required_missing", R"({"long": true})", std::nullopt},
        CasAppui{"required_null", R"({"id": null})", std::nullopt},
        CasAppui{"optional_null", R"({"id": "a", "long": null})", std::nullopt},
        CasAppui{"wrong_type", R"({"id": 3})", std::nullopt},
        CasAppui{"boolean_as_a_number", R"({"id": "a", "long": 1})", std::nullopt},
        CasAppui{"duplicate", R"({"id": "a", "id": "b"})", std::nullopt},
        CasAppui{"more_after_the_document", R"({"id": "a"} {})", std::nullopt},
        CasAppui{"neither_object_nor_array", R"("depart0")", std::nullopt}),
    [](const auto& i) { return std::string(i.param.nom); });

// Integers of each width: value text → whether it reads.
struct CasEntier {
  const char* texte;
  // Whether the value reads into an unsigned integer of each width.
  bool u8, u16, u32, u64;
};

// Each width is tried at its maximum and one above, for example 255 and 256 for 8 bits. A number
// written with a fraction or an exponent is refused even when its value is whole, while -0 reads
// as zero.
TEST(Lecteur, IntegersByWidth) {
  const CasEntier cas[] = {
      {"0", true, true, true, true},
      {"255", true, true, true, true},
      {"256", false, true, true, true},
      {"65535", false, true, true, true},
      {"65536", false, false, true, true},
      {"4294967295", false, false, true, true},
      {"4294967296", false, false, false, true},
      {"18446744073709551615", false, false, false, true},
      {"18446744073709551616", false, false, false, false},  // parsed as a float
      {"-1", false, false, false, false},
      {"-0", true, true, true, true},
      {"3.0", false, false, false, false},
      {"3e2", false, false, false, false},
      {"\"3\"", false, false, false, false},
      {"true", false, false, false, false},
      {"null", false, false, false, false},
  };
  for (const auto& c : cas) {
    auto v = analyser_strict(std::string("{\"n\": ") + c.texte + "}");
    ASSERT_TRUE(v.ok()) << c.texte;
    // The type of the argument picks the width, and its copy receives the value. Each call makes a
    // new reader because an error stays in the reader once it has occurred.
    auto lit = [&](auto zero) {
      LecteurJson l(*v, {"n"});
      l.entier("n", zero);
      return l.fin().ok();
    };
    EXPECT_EQ(lit(uint8_t{}), c.u8) << c.texte << " u8";
    EXPECT_EQ(lit(uint16_t{}), c.u16) << c.texte << " u16";
    EXPECT_EQ(lit(uint32_t{}), c.u32) << c.texte << " u32";
    EXPECT_EQ(lit(uint64_t{}), c.u64) << c.texte << " u64";
  }
}

TEST(Lecteur, IntegerReadFromABuiltValue) {
  // The parser stores 200 as unsigned, while an int given in code is stored as signed; the reader
  // must take both.
  const json v = {{"n", 200}};  // a signed integer built in code
  LecteurJson l(v, {"n"});
  uint8_t n = 0;
  EXPECT_TRUE(l.entier("n", n));
  EXPECT_EQ(n, 200);
  EXPECT_TRUE(l.fin().ok());
}

struct Interne {
  uint16_t x = 0;
};
Attendu<Interne> lire_interne(const json& v) {
  LecteurJson l(v, {"x"});
  Interne i;
  l.entier("x", i.x);
  return l.fin(i);
}

// The path is built from the outside in: member, zero-based index, inner member. The second
// element fails, hence liste[1]: x.
TEST(Lecteur, NestedErrorsArePrefixedWithThePath) {
  auto v = analyser_strict(R"({"un": {"x": 1}, "liste": [{"x": 2}, {"x": "deux"}]})");
  ASSERT_TRUE(v.ok());
  LecteurJson l(*v, {"un", "liste"});
  Interne un;
  std::vector<Interne> liste;
  EXPECT_TRUE(l.valeur("un", un, lire_interne));
  EXPECT_EQ(un.x, 1);
  // Element 0 reads well and element 1 does not; the whole list is then dropped.
  EXPECT_FALSE(l.liste("liste", liste, lire_interne));
  EXPECT_TRUE(liste.empty());  // nothing half-read is kept
  auto r = l.fin();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), "liste[1]: x: expected an unsigned 16-bit integer, found string");
}

TEST(Lecteur, TheFirstErrorStaysAndNothingMoreIsRead) {
  auto v = analyser_strict(R"({"a": 1, "b": "texte"})");
  ASSERT_TRUE(v.ok());
  LecteurJson l(*v, {"a", "b"});
  std::string a, b = "inchangé";
  EXPECT_FALSE(l.texte("a", a));
  // "b" does hold a string, but the earlier error on "a" makes this read fail and leaves the
  // variable as it was.
  EXPECT_FALSE(l.texte("b", b));
  EXPECT_EQ(b, "inchangé");
  EXPECT_EQ(l.erreur(), "a: expected a string, found 1");
  EXPECT_FALSE(l.fin(std::string()).ok());
}

// brut tells null from missing: a pointer to a null value for the first, nullptr for the second. A
// declared member that is missing is no error here.
TEST(Lecteur, RawGivesTheMemberAsIs) {
  auto v = analyser_strict(R"({"langue": null})");
  ASSERT_TRUE(v.ok());
  LecteurJson l(*v, {"langue", "autre"});
  const json* langue = l.brut("langue");
  ASSERT_NE(langue, nullptr);
  EXPECT_TRUE(langue->is_null());
  EXPECT_EQ(l.brut("autre"), nullptr);
  EXPECT_TRUE(l.fin().ok());
}

// The member is in the value but not in the reader's list. Asking for it fails and spoils fin too,
// so a list that lags behind the reads shows up at once.
TEST(Lecteur, UndeclaredMemberIsAnError) {
  const json v = {{"code", "KeyC"}};
  LecteurJson l(v, {"id"});
  std::string code;
  EXPECT_FALSE(l.texte("code", code));
  EXPECT_FALSE(l.fin().ok());
}

// A reading function can be a lambda, and a one-element array stands for the single-member object.
// The number 123456 is not converted to text.
TEST(Lecteur, SingleMemberBody) {
  auto lire_code = [](const json& v) -> Attendu<std::string> {
    LecteurJson l(v, {"code"});
    std::string code;
    l.texte("code", code);
    return l.fin(std::move(code));
  };
  auto ok = lire_document(R"({"code": "123456"})", lire_code);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "123456");
  EXPECT_TRUE(lire_document(R"(["123456"])", lire_code).ok());
  EXPECT_FALSE(lire_document(R"({"code": 123456})", lire_code).ok());
  EXPECT_FALSE(lire_document(R"({})", lire_code).ok());
}

}  // namespace
