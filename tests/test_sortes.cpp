// Keys that open an address, type a text or run several steps: their file form, their rules
// and what a press does with them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/actions.h"
#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "platform/linux/plateforme_linux.h"
#include "reglages/config.h"
#include "reglages/validation.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Repeats the bytes of `s`, so `n` counts characters when `s` holds one: repete("é", 100) is 100
// characters but 200 bytes in UTF-8. The limit tests use this to tell a count of characters from a
// count of bytes.
std::string repete(const std::string& s, std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

// Ctrl alone, the flags being in the order ctrl, alt, maj, meta. Pressing it leaves two entries in
// the fake platform's calls, the key going down and then up, so a list holding this step shows
// more calls than steps.
Raccourci copier() { return Raccourci{"KeyC", {true, false, false, false}, "C"}; }

// Pauses are whole tenths of a second: 5 is 500 ms and 100 is the 10 s limit.
Plusieurs etapes(std::vector<EtapeAction> e) { return Plusieurs{std::move(e)}; }

// The label "Key" is part of the expected results: messages about a shortcut or an app quote it,
// as in “Key”: app not found. Changing it here breaks those comparisons.
Touche touche(Action a) { return Touche{"t1", 0, "Key", "ambre", std::move(a), ""}; }

// Goes through the validation of whole pages, with one page holding one key. The page name and the
// key's fixed fields must therefore pass their own rules, or an action's result would be hidden by
// theirs. No value means accepted; otherwise it is the message to show.
std::optional<std::string> valider(Action a) { return valider_pages({Page{"Desk", {touche(std::move(a))}}}); }

// The language is shared by the whole program and decides the text of the messages. It is set to
// English before each test and put back after it, even when an ASSERT ends the test early, so a
// test that switches to French does not affect the next one.
class ReglesSortes : public ::testing::Test {
 protected:
  void SetUp() override { definir_langue(false); }
  void TearDown() override { definir_langue(false); }
};

// ---- Reading ----

TEST(LectureSortes, ReadsOrRefusesEachMember) {
  // A missing or mistyped member refuses the action, and one unreadable step refuses its whole
  // list. An unknown member is ignored in the object form ("autre"), while an extra item in the
  // array form is refused. A pause must be a whole number from 0: -1, 1.5 and "1" all fail. An
  // empty list still reads, since the number of steps is left to the rules.
  const struct {
    const char* texte;
    std::optional<Action> attendu;  // none: unreadable
  } cas[] = {
      {R"({"type":"adresse","adresse":"https://exemple.fr/a?b=c"})", Adresse{"https://exemple.fr/a?b=c"}},
      {R"({"type":"adresse","adresse":"/home/léa/Notes.txt","autre":1})", Adresse{"/home/léa/Notes.txt"}},
      {R"({"type":"adresse"})", std::nullopt},
      {R"({"type":"adresse","adresse":42})", std::nullopt},
      {R"({"type":"adresse","adresse":null})", std::nullopt},
      {R"({"type":"texte","texte":"Héllo,\n\twörld 😀"})", Texte{"Héllo,\n\twörld 😀"}},
      {R"({"type":"texte","texte":""})", Texte{""}},  // read; the rules refuse it
      {R"({"type":"texte"})", std::nullopt},
      {R"({"type":"texte","texte":["a"]})", std::nullopt},
      {R"({"type":"plusieurs","etapes":[{"pause":0,"action":{"type":"son","commande":"muet"}},)"
       R"({"pause":15,"action":{"type":"texte","texte":"ok"}}]})",
       etapes({{0, Son{CommandeSon::muet}}, {15, Texte{"ok"}}})},
      // A timer step reads; the rules refuse it when settings are edited.
      {R"({"type":"plusieurs","etapes":[{"pause":0,"action":{"type":"minuteur","secondes":5}}]})",
       etapes({{0, Minuteur{5}}})},
      {R"({"type":"plusieurs","etapes":[]})", etapes({})},
      {R"({"type":"plusieurs"})", std::nullopt},
      {R"({"type":"plusieurs","etapes":{}})", std::nullopt},
      {R"({"type":"plusieurs","etapes":[{"action":{"type":"son","commande":"muet"}}]})", std::nullopt},
      {R"({"type":"plusieurs","etapes":[{"pause":0}]})", std::nullopt},
      {R"({"type":"plusieurs","etapes":[{"pause":-1,"action":{"type":"son","commande":"muet"}}]})", std::nullopt},
      {R"({"type":"plusieurs","etapes":[{"pause":1.5,"action":{"type":"son","commande":"muet"}}]})", std::nullopt},
      {R"({"type":"plusieurs","etapes":[{"pause":"1","action":{"type":"son","commande":"muet"}}]})", std::nullopt},
      {R"({"type":"plusieurs","etapes":[{"pause":0,"action":{"type":"macro"}}]})", std::nullopt},
      {R"({"type":"plusieurs","etapes":[{"pause":0,"action":{"type":"plusieurs","etapes":[]}}]})", std::nullopt},
      {R"({"type":"plusieurs","etapes":[3]})", std::nullopt},
      // The array forms, members in declaration order.
      {R"(["adresse","http://a.b"])", Adresse{"http://a.b"}},
      {R"(["texte","x"])", Texte{"x"}},
      {R"(["plusieurs",[[3,["son","plus"]],[0,["adresse","http://a.b"]]]])",
       etapes({{3, Son{CommandeSon::plus}}, {0, Adresse{"http://a.b"}}})},
      {R"(["texte","x","y"])", std::nullopt},
      {R"({"type":"macro"})", std::nullopt},
  };
  for (const auto& c : cas) {
    // json::parse throws on malformed JSON, so each row has to be well formed: the refusals tested
    // here come from lire_action.
    const auto lu = lire_action(json::parse(c.texte));
    // Stops the test on a mismatch, because the comparison below dereferences `lu`, which holds an
    // action only after a successful read.
    ASSERT_EQ(lu.ok(), c.attendu.has_value()) << c.texte << (lu ? "" : ": " + lu.erreur());
    if (c.attendu) {
      EXPECT_EQ(*lu, *c.attendu) << c.texte;
    }
  }
}

TEST(LectureSortes, ANestedListIsRefusedBeforeItIsRead) {
  // Deep nesting of lists stops at the first step that holds one, with a message saying so.
  std::string texte = R"({"type":"son","commande":"plus"})";
  // Each turn wraps the previous text in one more list, which leaves 30 lists around a single
  // sound action.
  for (int i = 0; i < 30; ++i) texte = R"({"type":"plusieurs","etapes":[{"pause":0,"action":)" + texte + "}]}";
  const auto lu = lire_action(json::parse(texte));
  ASSERT_FALSE(lu.ok());
  // The path names etapes[0] once, which places the refusal at the outermost list's first step and
  // not somewhere deeper.
  EXPECT_EQ(lu.erreur(), "etapes[0]: action: type: a step cannot hold a list of steps");
}

// One unreadable key must not cost the user the rest of the page: "b" holds a list within a list
// and disappears, while its neighbours "a" and "c" are kept.
TEST(LectureSortes, ANestedListInAFileIsDroppedByTheRepairAlone) {
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", R"({"pages":[{"nom":"P","touches":[)"
                                       R"({"id":"a","place":0,"libelle":"A","couleur":"noir","action":{"type":"texte","texte":"bonjour"}},)"
                                       R"({"id":"b","place":1,"libelle":"B","couleur":"noir","action":{"type":"plusieurs","etapes":[)"
                                       R"({"pause":0,"action":{"type":"plusieurs","etapes":[]}}]}},)"
                                       R"({"id":"c","place":2,"libelle":"C","couleur":"noir","action":{"type":"adresse","adresse":"https://x.fr"}}]}]})");
  const Config c = charger_config(d.chemin());
  ASSERT_EQ(c.pages.size(), 1u);
  // Checked before indexing. With "b" gone, "c" moves up to index 1 although its place on the page
  // is 2.
  ASSERT_EQ(c.pages[0].touches.size(), 2u);
  EXPECT_EQ(c.pages[0].touches[0].action, Action(Texte{"bonjour"}));
  EXPECT_EQ(c.pages[0].touches[1].action, Action(Adresse{"https://x.fr"}));
  // The load also leaves this second file in the folder, so a repair can be noticed afterwards.
  EXPECT_TRUE(std::filesystem::exists(d / "reglages.illisible.json"));
}

// ---- Writing ----

TEST(EcritureSortes, TypesAndMembersInFileOrder) {
  // type_action gives a C string, so the characters are compared and not the pointers. These names
  // are the "type" values found in settings files.
  EXPECT_STREQ(type_action(Adresse{}), "adresse");
  EXPECT_STREQ(type_action(Texte{}), "texte");
  EXPECT_STREQ(type_action(Plusieurs{}), "plusieurs");
  // The older kinds keep their indexes.
  EXPECT_EQ(Action(ActionMaison{}).index(), 4u);
  // The values hold an accent, a new line, a tab and quotes, to show which are escaped when
  // written. The list mixes older and newer kinds of step.
  Page p{"P",
         {Touche{"a", 0, "A", "vert", Adresse{"https://exemple.fr/é?q=1"}, ""},
          Touche{"b", 1, "B", "noir", Texte{"l1\nl2\t\"fin\""}, ""},
          Touche{"c", 2, "C", "bleu",
                 etapes({{5, copier()}, {0, Application{"/a.app", "A"}}, {100, Adresse{"/tmp"}}}), ""}}};
  // Comparing the text, not parsed values, also checks the order of the members, such as "pause"
  // before "action". In these raw strings \n is a backslash and a letter, the escaped form of the
  // real new line held by the key. The empty last field of each key is not written.
  EXPECT_EQ(vers_json(p).dump(),
            R"({"nom":"P","touches":[)"
            R"({"id":"a","place":0,"libelle":"A","couleur":"vert","action":{"type":"adresse","adresse":"https://exemple.fr/é?q=1"}},)"
            R"({"id":"b","place":1,"libelle":"B","couleur":"noir","action":{"type":"texte","texte":"l1\nl2\t\"fin\""}},)"
            R"({"id":"c","place":2,"libelle":"C","couleur":"bleu","action":{"type":"plusieurs","etapes":[)"
            R"({"pause":5,"action":{"type":"raccourci","code":"KeyC","modificateurs":{"ctrl":true,"alt":false,"maj":false,"meta":false},"affichage":"C"}},)"
            R"({"pause":0,"action":{"type":"application","chemin":"/a.app","nom":"A"}},)"
            R"({"pause":100,"action":{"type":"adresse","adresse":"/tmp"}}]}}]})");
}

TEST(EcritureSortes, WrittenThenReadIsTheSameAndLaidOutAsTheRest) {
  Config c;
  c.pages = {Page{"P",
                  {Touche{"a", 0, "A", "vert", Texte{"é"}, ""},
                   Touche{"b", 1, "B", "noir", etapes({{1, Texte{"x"}}, {2, Son{CommandeSon::muet}}}), ""}}}};
  const std::string texte = ecrire_config(c);
  const auto relu = lire_config(texte);
  // `relu` is dereferenced next, so a failed read has to end the test here, with its message.
  ASSERT_TRUE(relu) << relu.erreur();
  EXPECT_EQ(*relu, c);
  // The raw string starts with a new line, so the match begins at the start of a line and the
  // indentation counts: two spaces a level, hence ten before "action", a member of a key within a
  // page. The final comma shows that a second step follows.
  EXPECT_NE(texte.find(R"(
          "action": {
            "type": "plusieurs",
            "etapes": [
              {
                "pause": 1,
                "action": {
                  "type": "texte",
                  "texte": "x"
                }
              },)"),
            std::string::npos)
      << texte;
}

// ---- Rules ----

TEST_F(ReglesSortes, AddressRules) {
  // A path is accepted only if it exists, so the test needs a real folder with a real file in it.
  DossierTemporaire d;
  ecrire_fichier(d / "notes.txt", "x");
  const std::string ENTRER = "Enter a web address (http or https) or the full path of a file.";
  const std::string LONGUE = "An address is at most 2,000 characters.";
  const std::string ABSENT = "This file or folder does not exist.";
  // 19 characters long, so 1,981 more reach the limit of 2,000 exactly. With "é" the address then
  // takes 3,981 bytes and still passes; 1,982 more make 2,001 characters and fail.
  const std::string debut = "https://exemple.fr/";
  // Some rows break two rules and so fix the order of the checks. The path of 2,001 characters
  // does not exist either, yet is reported as too long; the one with a new line in its name is
  // reported for its form, not as absent.
  const struct {
    std::string adresse;
    std::optional<std::string> attendu;
  } cas[] = {
      {"https://exemple.fr/chemin?q=1#haut", std::nullopt},
      {"http://localhost:8080", std::nullopt},
      {"HTTPS://Exemple.fr", std::nullopt},
      {"http://[::1]:8123/", std::nullopt},
      {"https://léa@exemple.fr/été", std::nullopt},
      {(d / "notes.txt").string(), std::nullopt},
      {d.chemin().string(), std::nullopt},
      {debut + repete("a", 2000 - debut.size()), std::nullopt},
      {debut + repete("é", 2000 - debut.size()), std::nullopt},  // characters, not bytes
      {debut + repete("a", 2001 - debut.size()), LONGUE},
      {"/" + repete("a", 2000), LONGUE},
      {"", ENTRER},
      {"exemple.fr", ENTRER},
      {"ftp://exemple.fr", ENTRER},
      {"file:///etc/hosts", ENTRER},
      {"https://", ENTRER},
      {"https:///chemin", ENTRER},
      {"https://:80/", ENTRER},
      {"https://exemple.fr:http/", ENTRER},
      {"https://[::1/", ENTRER},
      {"https://exemple.fr/a b", ENTRER},
      {"https://exemple.fr/\u00a0", ENTRER},
      {"https://exemple.fr/\t", ENTRER},
      {"https://exemple.fr/\n", ENTRER},
      {"-https://exemple.fr", ENTRER},
      {"notes.txt", ENTRER},
      {"~/notes.txt", ENTRER},
      {(d / "notes\n.txt").string(), ENTRER},
      {(d / "absent.txt").string(), ABSENT},
  };
  for (const auto& c : cas) EXPECT_EQ(valider(Adresse{c.adresse}), c.attendu) << c.adresse;
}

TEST_F(ReglesSortes, TextRules) {
  const std::string CONTROLE = "A text can hold new lines and tabs, but no other control characters.";
  // 500 times "ő" is 1,000 bytes and passes, so characters are counted. A carriage return is
  // refused although a new line is accepted. The row with a zero byte gives its length, since a
  // plain C string would end at "a" and pass. U+0085 is a control character of two bytes in UTF-8,
  // which a test of single bytes below 0x20 would miss.
  const struct {
    std::string texte;
    std::optional<std::string> attendu;
  } cas[] = {
      {"a", std::nullopt},
      {" ", std::nullopt},
      {"Héllo, wörld!\n\tnext line 😀", std::nullopt},
      {repete("ő", 500), std::nullopt},
      {repete("ő", 501), "A text is at most 500 characters."},
      {"", "Enter the text to type."},
      {"a\rb", CONTROLE},
      {"a\x1b[2J", CONTROLE},
      {std::string("a\0b", 3), CONTROLE},
      {"a\x7f", CONTROLE},
      {"a\u0085b", CONTROLE},
  };
  for (const auto& c : cas) EXPECT_EQ(valider(Texte{c.texte}), c.attendu) << c.texte;
}

TEST_F(ReglesSortes, StepRules) {
  const std::string NOMBRE = "A key does 2 to 10 actions.";
  const std::string SORTE = "A step is a shortcut, an app, a sound, an address or a text.";
  const std::string PAUSE = "A pause is 0 to 10 seconds.";
  const std::string DUREE = "The actions last at most 30 seconds in all.";
  // A valid step without a pause, used as filler so that a row's result comes from its other steps
  // or from their number.
  const EtapeAction son{0, Son{CommandeSon::plus}};
  // The number of steps is checked first, then each step in order, then the total. The text rows
  // add 290 tenths of pauses, 29 s, to 100 characters at 10 ms, 1 s, for exactly 30 s; the 101st
  // character makes 30.01 s. In the last row the pauses add up to 40.1 s, yet step 4 is named.
  // Shortcut and app messages keep the key's label after the step number.
  const struct {
    const char* nom;
    std::vector<EtapeAction> etapes;
    std::optional<std::string> attendu;
  } cas[] = {
      {"two steps", {son, {3, copier()}}, std::nullopt},
      {"ten steps", std::vector<EtapeAction>(10, son), std::nullopt},
      {"none", {}, NOMBRE},
      {"one", {son}, NOMBRE},
      {"eleven", std::vector<EtapeAction>(11, son), NOMBRE},
      {"a timer", {son, {0, Minuteur{60}}}, "Step 2: " + SORTE},
      {"a device", {{0, ActionMaison{"light.salon"}}, son}, "Step 1: " + SORTE},
      {"a list in a list", {son, son, {0, etapes({son, son})}}, "Step 3: " + SORTE},
      {"a pause of 10 s", {{100, Texte{"a"}}, son}, std::nullopt},
      {"a pause of 10.1 s", {son, {101, Texte{"a"}}}, "Step 2: " + PAUSE},
      {"the step's own rule", {son, {0, Raccourci{"keyq", {}, "Q"}}}, "Step 2: “Key”: pick a keyboard key."},
      {"an empty text", {{0, Texte{""}}, son}, "Step 1: Enter the text to type."},
      {"a missing app", {son, son, {0, Application{"/nulle/part.app", "Nulle"}}}, "Step 3: “Key”: app not found."},
      {"a bad address", {son, {0, Adresse{"exemple.fr"}}},
       "Step 2: Enter a web address (http or https) or the full path of a file."},
      {"30 s of pauses", {{100, son.action}, {100, son.action}, {100, son.action}}, std::nullopt},
      {"30.1 s of pauses", {{100, son.action}, {100, son.action}, {100, son.action}, {1, son.action}}, DUREE},
      // Typing counts at 10 ms a character: 29 s of pauses leave room for 100 characters.
      {"pauses and a text that fit",
       {{100, son.action}, {100, son.action}, {90, Texte{repete("é", 100)}}},
       std::nullopt},
      {"pauses and a text one character too long",
       {{100, son.action}, {100, son.action}, {90, Texte{repete("é", 101)}}},
       DUREE},
      // The first failing step is the one reported, before the total.
      {"a bad step in a list too long", {{100, son.action}, {100, son.action}, {100, son.action}, {101, son.action}},
       "Step 4: " + PAUSE},
  };
  for (const auto& c : cas) EXPECT_EQ(valider(etapes(c.etapes)), c.attendu) << c.nom;
}

TEST_F(ReglesSortes, MessagesInFrench) {
  // Replaces the English set by the fixture. The step's prefix and the message it introduces must
  // both follow the language, and the comparison is exact, down to the spaces around colons and
  // quotes.
  definir_langue(true);
  EXPECT_EQ(valider(Adresse{"https://exemple.fr/" + repete("a", 2000)}), "Une adresse fait au plus 2 000 caractères.");
  EXPECT_EQ(valider(Texte{""}), "Saisissez le texte à taper.");
  EXPECT_EQ(valider(etapes({{0, Son{}}, {101, Son{}}})), "Étape 2 : Une pause dure de 0 à 10 secondes.");
  EXPECT_EQ(valider(etapes({{0, Son{}}, {0, Application{"/nulle/part.app", "Nulle"}}})),
            "Étape 2 : « Key » : application introuvable.");
  EXPECT_EQ(valider(etapes({{0, Son{}}})), "Une touche fait de 2 à 10 actions.");
}

// The step's message can quote a label typed by the user, which may contain braces. It has to be
// inserted as plain text: formatting the result a second time would treat those braces as a
// placeholder. This test has no fixture, so it sets the language itself.
TEST(MessageEtapeSortes, APlaceholderInTheStepsMessageStaysAsItIs) {
  definir_langue(false);
  EXPECT_EQ(message_etape(3, "“{}”: x"), "Step 3: “{}”: x");
  EXPECT_EQ(message_etape(10, ""), "Step 10: ");
}

// ---- Presses ----

class AppuisSortes : public ReglesSortes {
 protected:
  // Records each wait among the platform's calls, so their order shows; never sleeps.
  Attente horloge() {
    // The function keeps a pointer to the fixture and must not outlive it. Each wait goes into
    // both lists: `attentes` for exact durations, the platform's calls for its position among the
    // actions.
    return [this](std::chrono::milliseconds d) {
      attentes.push_back(d);
      pf.noter("pause " + std::to_string(d.count()));
    };
  }
  // Presses without validating first, so a test can run lists that the rules would refuse. The
  // platform's calls add up from one press to the next until effacer() is called.
  Resultat presser(Action a) { return appuyer(p, touche(std::move(a)), false, Maison{}, horloge()); }

  // Declared before the Partage that is built from it: members are constructed in this order and
  // destroyed in reverse, so the platform and the folder outlast it.
  PlateformeFactice pf;
  DossierTemporaire d;
  Partage p{d.chemin(), "cle", 0, pf};
  std::vector<std::chrono::milliseconds> attentes;
};

TEST_F(AppuisSortes, AnAddressOpensOrSaysItDidNot) {
  ASSERT_TRUE(presser(Adresse{"https://exemple.fr/?q=a"}).ok());
  ASSERT_TRUE(presser(Adresse{"/home/léa/Notes.txt"}).ok());
  EXPECT_EQ(pf.appels(), (std::vector<std::string>{"adresse https://exemple.fr/?q=a", "adresse /home/léa/Notes.txt"}));
  // Stays false for the rest of the test, so the same failure is met in both languages.
  pf.adresse_ok_ = false;
  Resultat r = presser(Adresse{"https://exemple.fr"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), "This address does not open.");
  definir_langue(true);
  EXPECT_EQ(presser(Adresse{"https://exemple.fr"}).erreur(), "Cette adresse ne s'ouvre pas.");
}

TEST_F(AppuisSortes, ATextIsTypedOrTheMissingCharacterNamed) {
  ASSERT_TRUE(presser(Texte{"Héllo, wörld!\n"}).ok());
  EXPECT_EQ(pf.appels(), (std::vector<std::string>{"texte Héllo, wörld!\n"}));
  // The pressed text is "ő" in each row, so a message naming 😀 proves that the character comes
  // from the platform's reply. A control character has nothing to show and is written as its code,
  // U+001B. With a refusal the character is not used.
  const struct {
    TexteTape reponse;
    bool francais;
    const char* attendu;
  } cas[] = {
      {{Poste::inexistante, U'ő'}, false, "This keyboard layout cannot type “ő”."},
      {{Poste::inexistante, U'ő'}, true, "Cette disposition de clavier ne peut pas taper « ő »."},
      {{Poste::inexistante, U'😀'}, false, "This keyboard layout cannot type “😀”."},
      {{Poste::inexistante, 0x1B}, false, "This keyboard layout cannot type “U+001B”."},
      {{Poste::refuse, 0}, false, "Shortcuts need a desktop session on this computer."},
  };
  for (const auto& c : cas) {
    definir_langue(c.francais);
    pf.reponse_texte_ = c.reponse;
    Resultat r = presser(Texte{"ő"});
    ASSERT_FALSE(r.ok()) << c.attendu;
    EXPECT_EQ(r.erreur(), c.attendu);
  }
  // Without the keyboard, nothing is handed to it.
  definir_langue(false);
  // Drops the calls of the presses above, so that the empty list below speaks for the last press
  // alone. The fake still holds the refusal of the last row, which gives the same message, so the
  // message would not be enough to show that the press stopped earlier.
  pf.effacer();
  pf.acces_ = false;
  EXPECT_EQ(presser(Texte{"a"}).erreur(), "Shortcuts need a desktop session on this computer.");
  EXPECT_TRUE(pf.appels().empty());
}

TEST_F(AppuisSortes, StepsRunInOrderEachAfterItsPause) {
  // Each pause comes before its own step: the 5 of the second step is waited after the shortcut's
  // key is released and before the volume changes.
  Resultat r = presser(etapes({{0, copier()},
                               {5, Son{CommandeSon::moins}},
                               {100, Adresse{"https://exemple.fr"}},
                               {1, Application{"/a.app", "A"}},
                               {20, Texte{"fin\t"}}}));
  ASSERT_TRUE(r.ok()) << r.erreur();
  EXPECT_EQ(pf.appels(), (std::vector<std::string>{"touche 8 0x40000 bas", "touche 8 0x40000 haut", "pause 500",
                                                    "volume -6", "pause 10000", "adresse https://exemple.fr",
                                                    "pause 100", "application /a.app", "pause 2000", "texte fin\t"}));
  // Four waits for five steps: a pause of 0 does not call the wait function at all. They add up to
  // 12.6 s, recorded without being slept.
  EXPECT_EQ(attentes, (std::vector<std::chrono::milliseconds>{500ms, 10000ms, 100ms, 2000ms}));
}

TEST_F(AppuisSortes, TheFirstFailingStepEndsTheListWithItsNumber) {
  pf.application_ok_ = false;
  // The failing step's own pause is still waited, then the list ends: neither the 400 ms nor the
  // sound of the third step happens. What the first step did is not undone.
  Resultat r = presser(etapes({{2, Son{CommandeSon::muet}}, {3, Application{"/a.app", "A"}}, {4, Son{CommandeSon::plus}}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), "Step 2: This app does not open.");
  EXPECT_EQ(pf.appels(), (std::vector<std::string>{"pause 200", "muet", "pause 300", "application /a.app"}));

  pf.effacer();
  pf.reponse_texte_ = {Poste::inexistante, U'ő'};
  r = presser(etapes({{0, Son{CommandeSon::plus}}, {0, Texte{"ő"}}}));
  EXPECT_EQ(r.erreur(), "Step 2: This keyboard layout cannot type “ő”.");

  // The keyboard's absence is found when a step needs it, not before the list starts: the volume
  // goes up, step 2 fails on its shortcut, and the volume is never lowered.
  pf.effacer();
  pf.acces_ = false;
  definir_langue(true);
  r = presser(etapes({{0, Son{CommandeSon::plus}}, {0, copier()}, {0, Son{CommandeSon::moins}}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), "Étape 2 : Les raccourcis demandent une session de bureau sur cet ordinateur.");
  EXPECT_EQ(pf.appels(), (std::vector<std::string>{"volume +6"}));
}

TEST_F(AppuisSortes, AHandEditedListStaysBoundedAndRefusesKeyOnlyKinds) {
  // Not validated when read from a file: a pause beyond the limit waits the limit.
  ASSERT_TRUE(presser(etapes({{60000, Son{CommandeSon::muet}}, {0, Son{CommandeSon::muet}}})).ok());
  // 60,000 tenths would be 6,000 s, cut to 10 s. The second step has no pause, so this is the
  // single wait.
  EXPECT_EQ(attentes, (std::vector<std::chrono::milliseconds>{10000ms}));
  pf.effacer();
  // A timer within a list is refused at the press too, with the same sentence as in the rules,
  // after the step before it has run.
  Resultat r = presser(etapes({{0, Son{CommandeSon::muet}}, {0, Minuteur{5}}, {0, Son{CommandeSon::plus}}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), "Step 2: A step is a shortcut, an app, a sound, an address or a text.");
  EXPECT_EQ(pf.appels(), (std::vector<std::string>{"muet"}));
  {
    const Lecture l(p);
    // The refused step must not have started a timer in the shared state before failing.
    EXPECT_TRUE(l.etat().minuteurs.empty());
  }
}

TEST(OuvreurLinux, TheDesktopsOpenerWithTheAddressAsItsOneArgument) {
  definir_langue(false);
  ExecuteurFactice ex;
  PlateformeLinux pf{ex};
  // Spaces, $(...), backquotes and a semicolon would be split or interpreted by a shell. Each
  // address must reach the command as one unchanged argument.
  const std::string adresses[] = {"https://exemple.fr/a b?x=$(id)&y=`id`;z", "/home/léa/Mes notes.txt"};
  for (const std::string& a : adresses) EXPECT_TRUE(pf.ouvrir_adresse(a)) << a;
  // Checked before commands 0 and 1 are indexed; it also shows that each address runs exactly one
  // command.
  ASSERT_EQ(ex.commandes().size(), 2u);
  EXPECT_EQ(ex.arguments(), (std::vector<std::vector<std::string>>{{"xdg-open", adresses[0]}, {"xdg-open", adresses[1]}}));
  // The opener's output and errors are both discarded; success is judged from how the command
  // ended.
  EXPECT_EQ(ex.commandes()[0].sortie, Flux::jete);
  EXPECT_EQ(ex.commandes()[0].erreur, Flux::jete);

  // xdg-open's statuses: 1 for a bad argument, 2 for a missing file, 3 for a missing tool, 4
  // for a failed action; or it could not start at all.
  const Issue echecs[] = {{true, 1, ""}, {true, 2, ""}, {true, 3, ""}, {true, 4, ""}, {false, -1, ""}};
  for (const Issue& issue : echecs) {
    // The reply is captured by copy, so it does not depend on the loop's variable. It serves both
    // calls below: the platform's method, which returns false, and the function that turns this
    // into a message.
    ex.repondre = [issue](const Commande&) { return issue; };
    EXPECT_FALSE(pf.ouvrir_adresse("https://exemple.fr")) << issue.statut;
    Resultat r = ouvrir_adresse(pf, "https://exemple.fr");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "This address does not open.");
  }
}

}  // namespace
