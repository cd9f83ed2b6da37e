/*
 * Pins down how a Config is built by default, read from JSON text and written back. Small helpers
 * splice a fragment into an otherwise valid text, so that a table of cases can vary one detail and
 * either inspect the Config or expect a refusal. Writing is compared as exact text, and a seeded
 * generator then checks that writing followed by reading loses nothing. The current language is
 * state shared between the tests: the default names follow it, so tests that expect names in one
 * language set it first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "reglages/config.h"
#include "langue/langue.h"
#include "platform/plateforme.h"

using nlohmann::json;

namespace {

Modificateurs principal() {
  // The conditional below yields a member of m rather than a copy, so its single assignment sets
  // meta or ctrl in m itself and leaves the other modifiers at their defaults.
  Modificateurs m;
  (modificateur_principal() == ModificateurPrincipal::meta ? m.meta : m.ctrl) = true;
  return m;
}

TEST(Noms, CommandsAndTypesInOrder) {
  // The position in this array is the enumerator's numeric value: index 3 must be both
  // static_cast<CommandeSon>(3) and "lecture". Reordering the enumeration breaks the cast without
  // a compile error, and this loop is what notices.
  const char* commandes[] = {"plus", "moins", "muet", "lecture", "suivant", "precedent"};
  for (int i = 0; i < 6; ++i) {
    auto c = static_cast<CommandeSon>(i);
    EXPECT_STREQ(nom_commande(c), commandes[i]);
    EXPECT_EQ(commande_de(commandes[i]), c);
  }
  // Names match exactly, case included, and a text that matches none gives nullopt rather than a
  // default command.
  EXPECT_EQ(commande_de("Plus"), std::nullopt);
  EXPECT_EQ(commande_de(""), std::nullopt);
  EXPECT_STREQ(type_action(Raccourci{}), "raccourci");
  EXPECT_STREQ(type_action(Application{}), "application");
  EXPECT_STREQ(type_action(Son{}), "son");
  EXPECT_STREQ(type_action(Minuteur{}), "minuteur");
  EXPECT_STREQ(type_action(ActionMaison{}), "maison");
  EXPECT_STREQ(nom_langue(Langue::en), "en");
  EXPECT_STREQ(nom_langue(Langue::fr), "fr");
}

TEST(Defaut, ElevenKeysOnOnePage) {
  // The labels below are English, and config_par_defaut takes them from the language in force when
  // it is called.
  definir_langue(false);
  const Config c = config_par_defaut();
  ASSERT_EQ(c.pages.size(), 1u);
  EXPECT_EQ(c.pages[0].nom, "Desk");
  EXPECT_TRUE(c.appareils.empty());
  EXPECT_EQ(c.maison, Maison{});
  EXPECT_EQ(c.langue, std::nullopt);

  const Modificateurs m = principal();
  // Each key's place equals its index, from 0 to 10, and its identifier is "depart" followed by
  // that number. The comparison covers the whole vector, so a new default key, another order or
  // another colour has to be entered here too. The timer's 300 is in seconds, five minutes.
  const std::vector<Touche> attendues = {
      {"depart0", 0, "Copy", "ivoire", Raccourci{"KeyC", m, "C"}},
      {"depart1", 1, "Paste", "ivoire", Raccourci{"KeyV", m, "V"}},
      {"depart2", 2, "Save", "bleu", Raccourci{"KeyS", m, "S"}},
      {"depart3", 3, "Print", "ivoire", Raccourci{"KeyP", m, "P"}},
      {"depart4", 4, "Previous", "noir", Son{CommandeSon::precedent}},
      {"depart5", 5, "Play", "vert", Son{CommandeSon::lecture}},
      {"depart6", 6, "Next", "noir", Son{CommandeSon::suivant}},
      {"depart7", 7, "Timer", "ambre", Minuteur{300}},
      {"depart8", 8, "Quieter", "noir", Son{CommandeSon::moins}},
      {"depart9", 9, "Louder", "noir", Son{CommandeSon::plus}},
      {"depart10", 10, "Mute", "rouge", Son{CommandeSon::muet}},
  };
  EXPECT_EQ(c.pages[0].touches, attendues);
}

TEST(Defaut, TheSystemsMainModifier) {
  const Config c = config_par_defaut();
  // The reference points into c, which must outlive it. at() and std::get throw if the first key
  // is missing or is not a shortcut, and GoogleTest reports the exception as a failure.
  const auto& r = std::get<Raccourci>(c.pages.at(0).touches.at(0).action);
#ifdef __APPLE__
  // The positions are ctrl, alt, maj, meta. The values are spelled out here instead of taken from
  // principal(), which asks modificateur_principal() and so could not reveal a wrong answer from
  // it.
  EXPECT_EQ(r.modificateurs, (Modificateurs{false, false, false, true}));
#else
  EXPECT_EQ(r.modificateurs, (Modificateurs{true, false, false, false}));
#endif
}

TEST(Defaut, NamesInTheCurrentLanguage) {
  definir_langue(true);
  const Config c = config_par_defaut();
  // English comes back before the first assertion, because a failing ASSERT leaves the test at
  // once and would leave French in force for the tests that follow.
  definir_langue(false);
  ASSERT_EQ(c.pages.size(), 1u);
  EXPECT_EQ(c.pages[0].nom, "Bureau");
  std::vector<std::string> noms;
  for (const auto& t : c.pages[0].touches) noms.push_back(t.libelle);
  EXPECT_EQ(noms, (std::vector<std::string>{"Copier", "Coller", "Enregistrer", "Imprimer", "Précédent",
                                            "Lecture", "Suivant", "Minuteur", "Moins fort", "Plus fort",
                                            "Muet"}));
  EXPECT_EQ(c.pages[0].touches[0].id, "depart0");  // identifiers are never translated
}

// ---- Reading a file text ----

std::string avec_touche(const std::string& touche) {
  // The key's text is pasted in as it stands, without parsing or escaping, so a caller can pass a
  // key with duplicate members, one with a member left out, or one written as an array.
  return R"({"pages": [{"nom": "P", "touches": [)" + touche + "]}]}";
}
// Everything but the action is valid, so a refusal can only come from the action. The last brace
// closes the key opened here; the caller's text brings its own.
std::string touche_action(const std::string& action) {
  return avec_touche(R"({"id": "k", "place": 1, "libelle": "L", "couleur": "noir", "action": )" +
                     action + "}");
}
// The place is text rather than a number, which lets a case write 300, -1, 3.0 or a quoted "3",
// values that a uint8_t parameter could not carry.
std::string touche_place(const std::string& place) {
  return avec_touche(R"({"id": "k", "place": )" + place +
                     R"(, "libelle": "L", "couleur": "noir", "action": {"type": "son", "commande": "muet"}})");
}

// Returns a reference into c, so it must not be kept beyond that Config. at() throws when the page
// or the key is missing, which fails the test instead of reading out of bounds.
const Touche& seule_touche(const Config& c) { return c.pages.at(0).touches.at(0); }

struct CasLecture {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* nom;
  std::string texte;
  std::function<void(const Config&)> verifier;  // empty: the text is unreadable
};

class Lecture : public testing::TestWithParam<CasLecture> {};

// One body serves both kinds of case. With no verifier the text must be refused with a non-empty
// message; otherwise it must be read, and the verifier judges the resulting Config.
TEST_P(Lecture, ReadsOrRefuses) {
  definir_langue(false);
  const auto& c = GetParam();
  auto r = lire_config(c.texte);
  if (!c.verifier) {
    EXPECT_FALSE(r.ok()) << c.texte;
    // EXPECT_FALSE lets the test go on after a failure, so this guard keeps erreur() from being
    // asked of a result that holds a value.
    if (!r.ok()) {
      EXPECT_FALSE(r.erreur().empty());
    }
    return;
  }
  ASSERT_TRUE(r.ok()) << c.texte << " → " << r.erreur();
  c.verifier(*r);
}

// The defaults are built when the verifier runs, in the language that the test body set just
// before reading, so both sides carry the same names.
const auto PAR_DEFAUT = [](const Config& c) { EXPECT_EQ(c, config_par_defaut()); };

// An absent top-level member takes its default, while a present one must have the right type: {}
// gives the default page, "pages": [] gives no page, and "pages": null is refused. Unknown members
// are skipped, yet a duplicate inside one still refuses the text. Numbers are checked against
// their range before being narrowed: 256 is refused as a place instead of wrapping to 0. The
// UTF-16 case passes its length, 6, because a plain literal would end at its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Fichiers, Lecture,
    testing::Values(
        CasLecture{"empty_object", "{}", PAR_DEFAUT},
        CasLecture{"whitespace_around", "\n\t {} \r\n", PAR_DEFAUT},
        CasLecture{"unknown_member_ignored", R"({"version": [1, {"x": null}], "theme": "sombre"})", PAR_DEFAUT},
        CasLecture{"language_null", R"({"langue": null})", PAR_DEFAUT},
        CasLecture{"language_fr", R"({"langue": "fr"})",
                   [](const Config& c) { EXPECT_EQ(c.langue, Langue::fr); }},
        CasLecture{"language_en", R"({"langue": "en"})",
                   [](const Config& c) { EXPECT_EQ(c.langue, Langue::en); }},
        CasLecture{"language_de", R"({"langue": "de"})", nullptr},
        CasLecture{"language_in_capitals", R"({"langue": "FR"})", nullptr},
        CasLecture{"language_number", R"({"langue": 1})", nullptr},
        CasLecture{"empty_pages_are_read", R"({"pages": []})",
                   [](const Config& c) { EXPECT_TRUE(c.pages.empty()); }},
        CasLecture{"pages_null", R"({"pages": null})", nullptr},
        CasLecture{"devices_null", R"({"appareils": null})", nullptr},
        CasLecture{"root_array", "[]", nullptr},
        CasLecture{"root_string", R"("{}")", nullptr},
        CasLecture{"truncated", R"({"pages": [{"nom": "P", "touches": [)", nullptr},
        CasLecture{"more_after_the_value", "{}\n{}", nullptr},
        CasLecture{"empty", "", nullptr},
        CasLecture{"duplicate_at_root", R"({"langue": "fr", "langue": "en"})", nullptr},
        CasLecture{"duplicate_in_a_key",
                   avec_touche(R"({"id": "k", "id": "k", "place": 1, "libelle": "L", "couleur": "noir",
                                   "action": {"type": "son", "commande": "muet"}})"),
                   nullptr},
        CasLecture{"duplicate_in_an_unknown_member", R"({"x": {"a": 1, "a": 2}})", nullptr},
        CasLecture{"invalid_utf8", "{\"pages\": [{\"nom\": \"\xFF\", \"touches\": []}]}", nullptr},
        CasLecture{"utf16", std::string("\xFF\xFE{\0}\0", 6), nullptr},
        CasLecture{"page_without_keys", R"({"pages": [{"nom": "P"}]})", nullptr},
        CasLecture{"page_without_name", R"({"pages": [{"touches": []}]})", nullptr},
        CasLecture{"place_200", touche_place("200"),
                   [](const Config& c) { EXPECT_EQ(seule_touche(c).place, 200); }},
        CasLecture{"place_255", touche_place("255"),
                   [](const Config& c) { EXPECT_EQ(seule_touche(c).place, 255); }},
        CasLecture{"place_256", touche_place("256"), nullptr},
        CasLecture{"place_300", touche_place("300"), nullptr},
        CasLecture{"place_minus_one", touche_place("-1"), nullptr},
        CasLecture{"place_float", touche_place("3.0"), nullptr},
        CasLecture{"place_string", touche_place(R"("3")"), nullptr},
        CasLecture{"unknown_colour_is_read",
                   avec_touche(R"({"id": "k", "place": 0, "libelle": "L", "couleur": "violet",
                                   "action": {"type": "son", "commande": "plus"}})"),
                   [](const Config& c) { EXPECT_EQ(seule_touche(c).couleur, "violet"); }},
        CasLecture{"key_without_action",
                   avec_touche(R"({"id": "k", "place": 0, "libelle": "L", "couleur": "noir"})"), nullptr},
        CasLecture{"action_without_type", touche_action(R"({"code": "KeyC"})"), nullptr},
        CasLecture{"action_macro", touche_action(R"({"type": "macro"})"), nullptr},
        CasLecture{"action_type_number", touche_action(R"({"type": 1})"), nullptr},
        CasLecture{"minimal_shortcut", touche_action(R"({"type": "raccourci", "code": "KeyC"})"),
                   [](const Config& c) {
                     // With only the code given, the modifiers are all false and the display text
                     // is empty. A display that is present but null is still refused, as a later
                     // case shows.
                     EXPECT_EQ(seule_touche(c).action, Action(Raccourci{"KeyC", {}, ""}));
                   }},
        CasLecture{"full_shortcut",
                   touche_action(R"({"type": "raccourci", "code": "KeyZ", "affichage": "Z",
                                     "modificateurs": {"maj": true, "meta": true, "autre": 1}})"),
                   [](const Config& c) {
                     // ctrl and alt are not in the text and read as false. The unknown "autre" is
                     // ignored even though its value is a number, whereas a number for ctrl
                     // refuses the text.
                     EXPECT_EQ(seule_touche(c).action,
                               Action(Raccourci{"KeyZ", {false, false, true, true}, "Z"}));
                   }},
        CasLecture{"shortcut_without_code", touche_action(R"({"type": "raccourci"})"), nullptr},
        CasLecture{"modifier_number",
                   touche_action(R"({"type": "raccourci", "code": "KeyC", "modificateurs": {"ctrl": 1}})"),
                   nullptr},
        CasLecture{"display_null", touche_action(R"({"type": "raccourci", "code": "KeyC", "affichage": null})"),
                   nullptr},
        CasLecture{"application", touche_action(R"({"type": "application", "chemin": "/a.app", "nom": "A"})"),
                   [](const Config& c) {
                     EXPECT_EQ(seule_touche(c).action, Action(Application{"/a.app", "A"}));
                   }},
        CasLecture{"application_without_name", touche_action(R"({"type": "application", "chemin": "/a.app"})"),
                   nullptr},
        CasLecture{"sound_previous", touche_action(R"({"type": "son", "commande": "precedent"})"),
                   [](const Config& c) {
                     EXPECT_EQ(seule_touche(c).action, Action(Son{CommandeSon::precedent}));
                   }},
        CasLecture{"unknown_sound", touche_action(R"({"type": "son", "commande": "fort"})"), nullptr},
        CasLecture{"largest_timer", touche_action(R"({"type": "minuteur", "secondes": 4294967295})"),
                   [](const Config& c) {
                     // 4294967295 is the largest uint32_t. The next case, one higher, must be
                     // refused, since narrowing it would give a timer of 0 seconds.
                     EXPECT_EQ(seule_touche(c).action, Action(Minuteur{4294967295u}));
                   }},
        CasLecture{"timer_too_large", touche_action(R"({"type": "minuteur", "secondes": 4294967296})"),
                   nullptr},
        CasLecture{"negative_timer", touche_action(R"({"type": "minuteur", "secondes": -5})"), nullptr},
        CasLecture{"home_assistant", touche_action(R"({"type": "maison", "entite": "light.salon"})"),
                   [](const Config& c) {
                     EXPECT_EQ(seule_touche(c).action, Action(ActionMaison{"light.salon"}));
                   }},
        CasLecture{"empty_home_assistant", R"({"maison": {}})",
                   [](const Config& c) { EXPECT_EQ(c.maison, Maison{}); }},
        CasLecture{"home_assistant_url_only", R"({"maison": {"url": "http://ha:8123"}})",
                   [](const Config& c) { EXPECT_EQ(c.maison, (Maison{"http://ha:8123", ""})); }},
        CasLecture{"home_assistant_url_number", R"({"maison": {"url": 1}})", nullptr},
        CasLecture{"device", R"({"appareils": [{"id": "i", "nom": "iPad", "empreinte": "e", "x": 0}]})",
                   [](const Config& c) {
                     // The unknown "x" is ignored, and the two optional members, absent from the
                     // text, keep their defaults on both sides of the comparison.
                     EXPECT_EQ(c.appareils, (std::vector<Appareil>{{"i", "iPad", "e"}}));
                   }},
        CasLecture{"device_without_fingerprint", R"({"appareils": [{"id": "i", "nom": "iPad"}]})", nullptr},
        CasLecture{"key_as_an_array",
                   avec_touche(R"(["k", 4, "L", "noir", ["minuteur", 60]])"),
                   [](const Config& c) {
                     // Arrays nest: the key is read by position, and so is its action, whose type
                     // comes first and whose seconds follow.
                     EXPECT_EQ(seule_touche(c), (Touche{"k", 4, "L", "noir", Minuteur{60}}));
                   }}),
    [](const auto& i) { return std::string(i.param.nom); });

// ---- One record at a time ----

TEST(Enregistrements, KeyAsAnArrayInMemberOrder) {
  // The two forms mix freely: the key is an array here while the action inside it is an object.
  auto v = json::parse(R"(["depart0", 3, "Copy", "ivoire", {"type": "son", "commande": "muet"}])");
  auto t = lire_touche(v);
  ASSERT_TRUE(t.ok()) << t.erreur();
  EXPECT_EQ(*t, (Touche{"depart0", 3, "Copy", "ivoire", Son{CommandeSon::muet}}));

  // A key in array form needs exactly five elements. The first text stops before the action, and
  // the second has one element too many.
  EXPECT_FALSE(lire_touche(json::parse(R"(["depart0", 3, "Copy", "ivoire"])")).ok());
  EXPECT_FALSE(lire_touche(json::parse(R"(["depart0", 3, "Copy", "ivoire", ["son", "muet"], 1])")).ok());
}

TEST(Enregistrements, ActionAsAnArrayTypeFirst) {
  // The modifiers are positional as well: three values fill ctrl, alt and maj, and the missing
  // fourth leaves meta false.
  auto a = lire_action(json::parse(R"(["raccourci", "KeyC", [true, false, true], "C"])"));
  ASSERT_TRUE(a.ok()) << a.erreur();
  EXPECT_EQ(*a, Action(Raccourci{"KeyC", {true, false, true, false}, "C"}));
  // Only trailing elements can be left out of an array. Here the modifiers and the display are
  // missing and take the same defaults as in the object form.
  auto court = lire_action(json::parse(R"(["raccourci", "KeyC"])"));
  ASSERT_TRUE(court.ok());
  EXPECT_EQ(*court, Action(Raccourci{"KeyC", {}, ""}));
  EXPECT_FALSE(lire_action(json::parse(R"(["macro"])")).ok());
  EXPECT_FALSE(lire_action(json::parse("[]")).ok());
}

TEST(Enregistrements, PageDeviceHomeAssistantAndLanguage) {
  auto p = lire_page(json::parse(R"({"nom": "Vide", "touches": []})"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, (Page{"Vide", {}}));
  // An object is not accepted as an empty list, even though it has no members.
  EXPECT_FALSE(lire_page(json::parse(R"({"nom": "Vide", "touches": {}})")).ok());
  EXPECT_FALSE(lire_page(json::parse(R"("Vide")")).ok());

  auto a = lire_appareil(json::parse(R"(["i", "n", "e"])"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, (Appareil{"i", "n", "e"}));

  // Both members of Maison are optional, so an empty array is a complete record, just as {} is.
  auto m = lire_maison(json::parse("[]"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, Maison{});

  // json("fr") builds a JSON string directly; nothing is parsed, so no inner quotes are needed.
  EXPECT_EQ(*lire_langue(json("fr")), Langue::fr);
  // null is not a language by itself. It means "none chosen" only as the "langue" member of the
  // whole settings, which lire_config accepts.
  EXPECT_FALSE(lire_langue(json(nullptr)).ok());
  EXPECT_FALSE(lire_langue(json("es")).ok());
}

TEST(Enregistrements, ErrorNamesThePath) {
  auto r = lire_config(touche_place("300"));
  ASSERT_FALSE(r.ok());
  // Each level puts its own position in front of the message from below, which leads from the page
  // to the key to the member. Searching for the path alone leaves the rest of the wording free to
  // change.
  EXPECT_NE(r.erreur().find("pages[0]: touches[0]: place"), std::string::npos) << r.erreur();
}

// ---- Writing ----

TEST(Ecriture, ExactLayout) {
  Config c;
  c.pages = {Page{"Bureau", {Touche{"t1", 0, "Copier", "ivoire", Raccourci{"KeyC", {true, false, false, false}, "C"}}}},
             Page{"Vide", {}}};
  c.appareils = {Appareil{"a1", "iPad", "abc"}};
  c.maison = {"http://ha.local:8123", "secret"};
  c.langue = Langue::fr;
  // The comparison is byte for byte, so the order of the members, the indentation by two spaces
  // and the space after each colon are all part of the format. An empty list stays on one line as
  // [], and modifiers that are false are still written.
  EXPECT_EQ(ecrire_config(c), R"({
  "pages": [
    {
      "nom": "Bureau",
      "touches": [
        {
          "id": "t1",
          "place": 0,
          "libelle": "Copier",
          "couleur": "ivoire",
          "action": {
            "type": "raccourci",
            "code": "KeyC",
            "modificateurs": {
              "ctrl": true,
              "alt": false,
              "maj": false,
              "meta": false
            },
            "affichage": "C"
          }
        }
      ]
    },
    {
      "nom": "Vide",
      "touches": []
    }
  ],
  "appareils": [
    {
      "id": "a1",
      "nom": "iPad",
      "empreinte": "abc"
    }
  ],
  "maison": {
    "url": "http://ha.local:8123",
    "jeton": "secret"
  },
  "langue": "fr"
})");
}

TEST(Ecriture, EmptyListsAndNoLanguage) {
  // Config{} is not config_par_defaut(): it has no page at all. Each member is written even when
  // empty, and a missing language becomes an explicit null, which reads back as none.
  EXPECT_EQ(ecrire_config(Config{}), R"({
  "pages": [],
  "appareils": [],
  "maison": {
    "url": "",
    "jeton": ""
  },
  "langue": null
})");
}

TEST(Ecriture, MembersOfTheOtherActions) {
  Page p{"P",
         {Touche{"a", 1, "A", "vert", Application{"/Applications/Notes.app", "Notes"}},
          Touche{"b", 2, "B", "noir", Son{CommandeSon::suivant}},
          Touche{"c", 3, "C", "ambre", Minuteur{90}},
          Touche{"d", 4, "D", "bleu", ActionMaison{"light.salon"}}}};
  // dump() without an argument writes on one line. The members appear in the order they were
  // added, "libelle" before "couleur"; a plain nlohmann::json would sort them by name, so
  // vers_json has to return a type that keeps insertion order.
  EXPECT_EQ(vers_json(p).dump(), R"({"nom":"P","touches":[)"
            R"({"id":"a","place":1,"libelle":"A","couleur":"vert","action":{"type":"application","chemin":"/Applications/Notes.app","nom":"Notes"}},)"
            R"({"id":"b","place":2,"libelle":"B","couleur":"noir","action":{"type":"son","commande":"suivant"}},)"
            R"({"id":"c","place":3,"libelle":"C","couleur":"ambre","action":{"type":"minuteur","secondes":90}},)"
            R"({"id":"d","place":4,"libelle":"D","couleur":"bleu","action":{"type":"maison","entite":"light.salon"}}]})");
}

TEST(Ecriture, Escapes) {
  Config c;
  // The zero character is added separately because a std::string built from a literal stops at the
  // first zero byte and would drop it.
  c.maison.jeton = std::string("q\"b\\ n\nr\rt\tb\bf\f\x01\x1f/é€\x7f") + '\0';
  const std::string texte = ecrire_config(c);
  EXPECT_NE(texte.find(R"("jeton": "q\"b\\ n\nr\rt\tb\bf\f\u0001\u001f/é€)" "\x7f" R"(\u0000")"),
            std::string::npos)
      << texte;
  auto relu = lire_config(texte);
  ASSERT_TRUE(relu.ok()) << relu.erreur();
  EXPECT_EQ(relu->maison.jeton, c.maison.jeton);
}

TEST(Ecriture, NoFinalLineBreak) {
  const std::string texte = ecrire_config(config_par_defaut());
  // back() on an empty string is undefined behaviour, hence ASSERT and not EXPECT here.
  ASSERT_FALSE(texte.empty());
  EXPECT_EQ(texte.back(), '}');
}

TEST(Ecriture, InvalidUtf8InMemoryBecomesReplacement) {
  Config c;
  // The byte 0xFF never occurs in valid UTF-8, and lire_config refuses invalid UTF-8. Writing it
  // unchanged would therefore produce a settings text that could not be read again.
  c.appareils = {Appareil{"i", "Nav\xFFigateur", "e"}};
  const std::string texte = ecrire_config(c);
  auto relu = lire_config(texte);
  ASSERT_TRUE(relu.ok()) << relu.erreur();
  // The single bad byte becomes U+FFFD, the three bytes EF BF BD, and the text around it is kept.
  // The original byte is lost, so a name like this one does not survive a round trip unchanged.
  EXPECT_EQ(relu->appareils.at(0).nom, "Nav\xEF\xBF\xBDigateur");
}

// ---- Writing then reading gives the same Config ----

class Generateur {
 public:
  // The same seed gives the same run of settings, so a failure can be reproduced. The standard
  // fixes what mt19937 produces but not the distributions, so another standard library may draw
  // other settings from the same seed.
  explicit Generateur(uint32_t graine) : alea_(graine) {}

  Config config() {
    Config c;
    for (int i = 0, n = entre(0, 4); i < n; ++i) c.pages.push_back(page());
    // Only the three required members are drawn. The optional date and screen members are left to
    // the FichierTablette tests, because a random text as a date would read back as absent and
    // break the equality.
    for (int i = 0, n = entre(0, 3); i < n; ++i) c.appareils.push_back({texte(), texte(), texte()});
    c.maison = {texte(), texte()};
    // 0 leaves the language unset, 1 gives English and 2 French, so the null form is drawn as
    // well.
    const int l = entre(0, 2);
    if (l > 0) c.langue = l == 1 ? Langue::en : Langue::fr;
    return c;
  }

 private:
  // Both bounds are included, and a must not exceed b. The distribution is rebuilt at each call,
  // so alea_ holds the only state.
  int entre(int a, int b) { return std::uniform_int_distribution<int>(a, b)(alea_); }
  bool pile() { return entre(0, 1) == 1; }

  std::string texte() {
    // Each piece is valid UTF-8 on its own, so their concatenation is too; half a character here
    // would come back as U+FFFD and fail the round trip. The zero character needs the (1, '\0')
    // constructor, since "\0" alone would make an empty string.
    static const std::string morceaux[] = {"a", "Z", "0", " ", "\"", "\\", "\n", "\r", "\t", "\b", "\f",
                                           "\x01", "\x1f", "/", "é", "€", "😀", "\x7f", "{}", "[",
                                           std::string(1, '\0'), "\xEF\xBF\xBD"};
    std::string s;
    // n is drawn once, in the loop's initialiser, and not again at each turn. The index stops at
    // size - 1 because entre includes its upper bound.
    for (int i = 0, n = entre(0, 8); i < n; ++i) s += morceaux[entre(0, std::size(morceaux) - 1)];
    return s;
  }

  Action action() {
    // The bound must grow with the kinds of action, or a new one would never be drawn.
    switch (entre(0, 4)) {
      case 0: return Raccourci{texte(), {pile(), pile(), pile(), pile()}, texte()};
      case 1: return Application{texte(), texte()};
      // 5 is the last CommandeSon; a higher number would have no name to be written under.
      case 2: return Son{static_cast<CommandeSon>(entre(0, 5))};
      // entre returns an int and cannot reach the upper half of a uint32_t. A default-constructed
      // distribution covers the whole type, from 0 to 4294967295.
      case 3: return Minuteur{std::uniform_int_distribution<uint32_t>()(alea_)};
      default: return ActionMaison{texte()};
    }
  }

  // Nothing keeps identifiers or places distinct, and a label or an identifier may be empty, so
  // the round trip also relies on reading to let such pages through.
  Page page() {
    Page p{texte(), {}};
    for (int i = 0, n = entre(0, 6); i < n; ++i) {
      p.touches.push_back({texte(), static_cast<uint8_t>(entre(0, 255)), texte(), texte(), action()});
    }
    return p;
  }

  // Every draw advances this one engine, so adding or moving a draw changes everything generated
  // after it, even with the same seed.
  std::mt19937 alea_;
};

// ---- A paired tablet's optional members ----

TEST(FichierTablette, DatesAreUtcToTheSecond) {
  using namespace std::chrono;
  EXPECT_EQ(horodatage_utc(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // Within a leap day's last second; the fraction is dropped, not rounded.
  const auto t = system_clock::time_point{seconds(1709251199)} + milliseconds(999);
  // Rounding the 999 milliseconds up would give 2024-03-01T00:00:00Z: another second, day and
  // month.
  EXPECT_EQ(horodatage_utc(t), "2024-02-29T23:59:59Z");
  // What the writer produces must pass the check that reading applies; otherwise a freshly stored
  // date would be gone at the next start.
  EXPECT_TRUE(horodatage_valide(horodatage_utc(t)));
}

TEST(FichierTablette, MembersWrittenOnlyWhenSetAndReadBack) {
  Config c;
  c.pages = {Page{"P", {}}};
  // The three tablets cover both optional members set, neither set, and the screen alone. The
  // explicit nullopt only holds the date's position in the positional initialiser.
  c.appareils = {Appareil{"a1", "iPad", "e1", "2026-12-19T06:40:00Z", true}, Appareil{"a2", "iPad", "e2"},
                 Appareil{"a3", "Android", "e3", std::nullopt, true}};
  const std::string texte = ecrire_config(c);
  // The searched text runs on through the whole second tablet, so it also proves that nothing
  // follows that tablet's fingerprint.
  EXPECT_NE(texte.find(R"("empreinte": "e1",
      "appaire_le": "2026-12-19T06:40:00Z",
      "ecran_allume": true
    },
    {
      "id": "a2",
      "nom": "iPad",
      "empreinte": "e2"
    },)"),
            std::string::npos)
      << texte;
  // The only page has no keys, hence no modifiers, so a "false" could only come from an unset
  // ecran_allume being written out.
  EXPECT_EQ(texte.find("false"), std::string::npos) << texte;
  auto relu = lire_config(texte);
  ASSERT_TRUE(relu.ok()) << relu.erreur();
  EXPECT_EQ(*relu, c);
  EXPECT_EQ(ecrire_config(*relu), texte);

  // A file of older tablets comes back byte for byte.
  const std::string ancien = R"({
  "pages": [
    {
      "nom": "P",
      "touches": []
    }
  ],
  "appareils": [
    {
      "id": "a2",
      "nom": "iPad",
      "empreinte": "e2"
    }
  ],
  "maison": {
    "url": "",
    "jeton": ""
  },
  "langue": null
})";
  auto vieux = lire_config(ancien);
  ASSERT_TRUE(vieux.ok()) << vieux.erreur();
  EXPECT_FALSE(vieux->appareils.at(0).appaire_le);
  EXPECT_FALSE(vieux->appareils.at(0).ecran_allume);
  // Reading adds nothing that writing would then show, so settings without the optional members do
  // not change merely by being loaded and saved.
  EXPECT_EQ(ecrire_config(*vieux), ancien);
}

TEST(FichierTablette, AnUnusableValueReadsAsAbsentAndKeepsThePairing) {
  struct Cas {
    const char* membres;
    std::optional<std::string> date;
    bool ecran;
  };
  // A date counts only in the exact form YYYY-MM-DDThh:mm:ssZ and only if it exists: 29 February
  // passes for 2024 and not for 2026. A space for the T, an offset, a fraction or a full-width
  // digit makes it absent. For the screen only the JSON value true counts; the string "true" and
  // the number 1 read as false.
  const Cas cas[] = {
      {R"("appaire_le": "2026-12-19T06:40:00Z", "ecran_allume": true)", "2026-12-19T06:40:00Z", true},
      {R"("appaire_le": "2024-02-29T00:00:00Z")", "2024-02-29T00:00:00Z", false},
      {R"("appaire_le": "2026-02-29T00:00:00Z")", std::nullopt, false},  // not a leap year
      {R"("appaire_le": "2026-13-01T00:00:00Z")", std::nullopt, false},
      {R"("appaire_le": "2026-12-19T24:00:00Z")", std::nullopt, false},
      {R"("appaire_le": "2026-12-19T06:60:00Z")", std::nullopt, false},
      {R"("appaire_le": "2026-12-19 06:40:00Z")", std::nullopt, false},
      {R"("appaire_le": "2026-12-19T06:40:00")", std::nullopt, false},
      {R"("appaire_le": "2026-12-19T06:40:00+01:00")", std::nullopt, false},
      {R"("appaire_le": "2026-12-19T06:40:00.5Z")", std::nullopt, false},
      {R"("appaire_le": "２026-12-19T06:40:00Z")", std::nullopt, false},
      {R"("appaire_le": "")", std::nullopt, false},
      {R"("appaire_le": 1766126400)", std::nullopt, false},
      {R"("appaire_le": null, "ecran_allume": null)", std::nullopt, false},
      {R"("ecran_allume": "true")", std::nullopt, false},
      {R"("ecran_allume": 1)", std::nullopt, false},
      {R"("ecran_allume": false)", std::nullopt, false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.membres);
    const std::string texte =
        std::string(R"({"appareils": [{"id": "i", "nom": "iPad", "empreinte": "e", )") + c.membres + "}]}";
    auto lu = lire_config(texte);
    // Elsewhere a value of the wrong type refuses the whole text. These two members are the
    // exception, because a refusal would cost the user the tablet's pairing over a detail.
    ASSERT_TRUE(lu.ok()) << lu.erreur();
    ASSERT_EQ(lu->appareils.size(), 1u);
    EXPECT_EQ(lu->appareils[0].appaire_le, c.date);
    EXPECT_EQ(lu->appareils[0].ecran_allume, c.ecran);
    EXPECT_EQ(lu->appareils[0].empreinte, "e");
  }
  // The array form takes them in declaration order.
  auto a = lire_appareil(json::parse(R"(["i", "n", "e", "2026-12-19T06:40:00Z", true])"));
  ASSERT_TRUE(a.ok()) << a.erreur();
  EXPECT_EQ(*a, (Appareil{"i", "n", "e", "2026-12-19T06:40:00Z", true}));
}

TEST(AllerRetour, WritingThenReadingGivesTheSameSettings) {
  Generateur g(20261218);
  for (int i = 0; i < 300; ++i) {
    const Config c = g.config();
    const std::string texte = ecrire_config(c);
    auto relu = lire_config(texte);
    ASSERT_TRUE(relu.ok()) << relu.erreur() << "\n" << texte;
    ASSERT_EQ(*relu, c) << texte;
    // Equality alone would accept a text that changes form at each save; comparing the second
    // writing shows that the first was already stable.
    ASSERT_EQ(ecrire_config(*relu), texte);
  }
}

TEST(AllerRetour, DefaultSettingsInBothLanguages) {
  for (bool francais : {false, true}) {
    definir_langue(francais);
    const Config c = config_par_defaut();
    auto relu = lire_config(ecrire_config(c));
    ASSERT_TRUE(relu.ok());
    EXPECT_EQ(*relu, c);
  }
  // The language outlives the test, so the French set by the last turn of the loop is undone here.
  definir_langue(false);
}

TEST(AllerRetour, RecordsOnTheirOwn) {
  Generateur g(7);
  for (int i = 0; i < 50; ++i) {
    const Config c = g.config();
    for (const Page& p : c.pages) {
      // json(...) converts the ordered value into the plain type the readers take, which sorts
      // members by name. Reading must therefore find members by name and not by position.
      auto relue = lire_page(json(vers_json(p)));
      ASSERT_TRUE(relue.ok()) << relue.erreur();
      EXPECT_EQ(*relue, p);
    }
    auto maison = lire_maison(json(vers_json(c.maison)));
    ASSERT_TRUE(maison.ok());
    EXPECT_EQ(*maison, c.maison);
  }
}

}  // namespace
