// Address, text and several-step keys over real HTTP: saved through the settings API, shown
// in both views, pressed from a paired tablet, against a server started in this process on
// a fake platform.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "aides/x11.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "platform/executeur.h"
#include "platform/linux/plateforme_linux.h"
#include "reglages/config.h"

using nlohmann::json;

namespace {

// Only the id, place and action vary: the label is derived from the id ("k0" gives "Key k0") and
// the colour is fixed, so a test can rebuild the expected tablet view from an index alone.
json touche(const std::string& id, int place, json action) {
  return {{"id", id}, {"place", place}, {"libelle", "Key " + id}, {"couleur", "bleu"}, {"action", std::move(action)}};
}

// The server and a paired tablet on a given platform.
template <class P>
class SortesSur : public ::testing::Test {
 protected:
  // notes.txt is written first because a key that names a missing file is refused when saved. A
  // failed ASSERT here makes gtest skip the test body, so the tests can rely on a running server
  // and a non-empty token.
  void SetUp() override {
    ecrire_fichier(fichiers_ / "notes.txt", "x");
    // The server is built here and not in a constructor: plateforme() is virtual, and the derived
    // fixture's platform does not exist yet while this base class is being constructed.
    s_.emplace(plateforme(), dossier_.chemin());
    ASSERT_TRUE(s_->demarrer());
    jeton_ = s_->appairer("Android");
    ASSERT_FALSE(jeton_.empty());
  }
  // The platform belongs to the derived fixture, whose members are destroyed before those of this
  // base. Ending the server here keeps it from outliving the platform it refers to.
  void TearDown() override { s_.reset(); }

  // Posts a complete page list with "Desk" as its one page. The answer is returned unchecked
  // because the tests expect 200, 422 or 400 depending on the content.
  ReponseTest enregistrer(const json& touches) {
    return http("POST", s_->url("/api/reglages/pages"), {s_->admin()},
                json{{"pages", {{{"nom", "Desk"}, {"touches", touches}}}}}.dump());
  }
  // Asks as the tablet, by its token, where enregistrer uses the admin header. ASSERT cannot be
  // used in a function that returns a value, hence EXPECT; parsing without exceptions turns a body
  // that is not JSON into a discarded value.
  json vue_tablette() {
    const ReponseTest r = http("GET", s_->url("/api/etat"), {"X-Jeton: " + jeton_});
    EXPECT_EQ(r.statut, 200) << r.corps;
    return json::parse(r.corps, nullptr, false);
  }

  // Called once the derived fixture is constructed. The returned object must stay alive until
  // TearDown has ended the server.
  virtual P& plateforme() = 0;

  DossierTemporaire dossier_;
  DossierTemporaire fichiers_;
  std::optional<ServeurEssai> s_;
  std::string jeton_;
};

class SortesHttp : public SortesSur<PlateformeFactice> {
 protected:
  PlateformeFactice& plateforme() override { return pf_; }
  PlateformeFactice pf_;
};

// Follows the same four actions through the save, the file, both views and the presses. The index
// i ties them together: it gives the id, the place and the expected entry.
TEST_F(SortesHttp, EachKindIsSavedShownAndPressed) {
  const std::string fichier = (fichiers_ / "notes.txt").string();
  const json actions[] = {
      {{"type", "adresse"}, {"adresse", "https://exemple.fr/page?q=1"}},
      {{"type", "adresse"}, {"adresse", fichier}},
      {{"type", "texte"}, {"texte", "Héllo, wörld!\n"}},
      {{"type", "plusieurs"},
       {"etapes",
        {{{"pause", 0}, {"action", {{"type", "son"}, {"commande", "muet"}}}},
         {{"pause", 1}, {"action", {{"type", "texte"}, {"texte", "secret"}}}},
         {{"pause", 0}, {"action", {{"type", "adresse"}, {"adresse", "http://localhost:8123"}}}}}}},
  };
  json touches = json::array();
  for (std::size_t i = 0; i < std::size(actions); ++i) touches.push_back(touche("k" + std::to_string(i), int(i), actions[i]));
  const ReponseTest r = enregistrer(touches);
  ASSERT_EQ(r.statut, 200) << r.corps;

  // The file holds them, read back as the settings in force.
  const auto lu = lire_config(lire_fichier(dossier_ / "reglages.json"));
  ASSERT_TRUE(lu) << lu.erreur();
  {
    // The inner block ends this read of the shared state before the HTTP requests below, so it is
    // not held while the server answers them.
    const Lecture l(s_->partage());
    EXPECT_EQ(*lu, l.etat().config);
  }

  // The settings view carries each action whole; the tablet only its kind, no address or text.
  const json reglages = s_->vue_reglages();
  const json vue = vue_tablette();
  for (std::size_t i = 0; i < std::size(actions); ++i) {
    // The action must come back equal to what was posted, so a field added, dropped or rewritten
    // on the way through the settings would fail here.
    EXPECT_EQ(reglages["pages"][0]["touches"][i]["action"], actions[i]) << i;
    const json& k = vue["pages"][0]["touches"][i];
    // The whole object is compared, not just its type: an extra field such as "adresse" or
    // "etapes" reaching the tablet breaks the equality. The outer parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(k, (json{{"id", "k" + std::to_string(i)},
                       {"place", i},
                       {"libelle", "Key k" + std::to_string(i)},
                       {"couleur", "bleu"},
                       {"type", actions[i]["type"]}}))
        << k;
  }

  // Drops whatever was recorded so far, so the list compared below comes from the presses alone.
  pf_.effacer();
  for (std::size_t i = 0; i < std::size(actions); ++i) {
    const ReponseTest a = s_->appui(jeton_, "k" + std::to_string(i));
    EXPECT_EQ(a.statut, 200) << i << ": " << a.corps;
  }
  // Four presses give six records, as the last key runs three steps. The records are read right
  // after the last answer, so a list must have run to its end before its press is answered.
  EXPECT_EQ(pf_.appels(), (std::vector<std::string>{"adresse https://exemple.fr/page?q=1", "adresse " + fichier,
                                                     "texte Héllo, wörld!\n", "muet", "texte secret",
                                                     "adresse http://localhost:8123"}));
}

TEST_F(SortesHttp, FailuresAnswer502WithTheStepsNumber) {
  const json touches = {
      touche("a", 0, {{"type", "adresse"}, {"adresse", "https://exemple.fr"}}),
      touche("p", 1,
             {{"type", "plusieurs"},
              {"etapes",
               {{{"pause", 0}, {"action", {{"type", "son"}, {"commande", "plus"}}}},
                {{"pause", 0}, {"action", {{"type", "adresse"}, {"adresse", "https://exemple.fr"}}}},
                {{"pause", 0}, {"action", {{"type", "son"}, {"commande", "moins"}}}}}}}),
      touche("t", 2, {{"type", "texte"}, {"texte", "ő"}}),
  };
  ASSERT_EQ(enregistrer(touches).statut, 200);
  pf_.adresse_ok_ = false;
  // The fake reports both the kind of failure and the character that caused it; the messages below
  // quote that character.
  pf_.reponse_texte_ = {Poste::inexistante, U'ő'};
  pf_.effacer();
  // Key "a" shows the plain message and key "p" the same one behind a step number. Steps count
  // from 1, so the failing address at index 1 is reported as step 2.
  const struct {
    const char* id;
    bool francais;
    const char* message;
  } cas[] = {
      {"a", false, "This address does not open."},
      {"p", false, "Step 2: This address does not open."},
      {"t", false, "This keyboard layout cannot type “ő”."},
      {"p", true, "Étape 2 : Cette adresse ne s'ouvre pas."},
      {"t", true, "Cette disposition de clavier ne peut pas taper « ő »."},
  };
  for (const auto& c : cas) {
    // The server runs in this process, so the language set here applies to the answer of the very
    // next press.
    definir_langue(c.francais);
    const ReponseTest r = s_->appui(jeton_, c.id);
    EXPECT_EQ(r.statut, 502) << c.id;
    EXPECT_EQ(erreur(r), c.message);
  }
  // The list stopped at its failing step each time: the third step never ran.
  for (const std::string& appel : pf_.appels()) EXPECT_NE(appel, "volume -6");
}

TEST_F(SortesHttp, RefusedValuesKeepTheSettings) {
  const std::string avant = lire_fichier(dossier_ / "reglages.json");
  // In the fourth row a pause of 101 breaks a limit worded as 10 seconds: the field counts tenths
  // of a second. Its first step is valid, which shows that the number names the faulty step and
  // not the list.
  const struct {
    json action;
    bool francais;
    const char* message;
  } cas[] = {
      {{{"type", "adresse"}, {"adresse", "exemple.fr"}}, false,
       "Enter a web address (http or https) or the full path of a file."},
      {{{"type", "adresse"}, {"adresse", (fichiers_ / "absent.txt").string()}}, true,
       "Ce fichier ou ce dossier n'existe pas."},
      {{{"type", "texte"}, {"texte", ""}}, false, "Enter the text to type."},
      {{{"type", "plusieurs"},
        {"etapes",
         {{{"pause", 0}, {"action", {{"type", "son"}, {"commande", "plus"}}}},
          {{"pause", 101}, {"action", {{"type", "son"}, {"commande", "plus"}}}}}}},
       false, "Step 2: A pause is 0 to 10 seconds."},
      {{{"type", "plusieurs"},
        {"etapes",
         {{{"pause", 0}, {"action", {{"type", "son"}, {"commande", "plus"}}}},
          {{"pause", 0}, {"action", {{"type", "minuteur"}, {"secondes", 60}}}}}}},
       true, "Étape 2 : Une étape est un raccourci, une application, un son, une adresse ou un texte."},
  };
  for (const auto& c : cas) {
    definir_langue(c.francais);
    const ReponseTest r = enregistrer(json::array({touche("x", 0, c.action)}));
    EXPECT_EQ(r.statut, 422) << r.corps;
    EXPECT_EQ(erreur(r), c.message);
    // Compared inside the loop, so each refusal is shown on its own to leave the file byte for
    // byte as it was.
    EXPECT_EQ(lire_fichier(dossier_ / "reglages.json"), avant);
  }
  // A list inside a step is not even readable.
  definir_langue(false);
  // The nesting is refused while the request is being read, before the value checks: hence 400 and
  // a general message, where the rows above get 422 and a step number.
  const json imbriquee = {{"type", "plusieurs"},
                          {"etapes",
                           {{{"pause", 0}, {"action", {{"type", "son"}, {"commande", "plus"}}}},
                            {{"pause", 0}, {"action", {{"type", "plusieurs"}, {"etapes", json::array()}}}}}}};
  const ReponseTest r = enregistrer(json::array({touche("x", 0, imbriquee)}));
  EXPECT_EQ(r.statut, 400) << r.corps;
  EXPECT_EQ(erreur(r), "Unreadable request.");
}

// The Linux platform itself, its runner replaced: the opener's exact arguments, its failure.
class SortesLinux : public SortesSur<PlateformeLinux> {
 protected:
  PlateformeLinux& plateforme() override { return pf_; }
  // Declared before pf_, which is constructed from it: members are built in declaration order and
  // destroyed in reverse.
  ExecuteurFactice ex_;
  PlateformeLinux pf_{ex_};
};

// A shell would act on the $( ), the backquotes, the & and the ; in this address. Finding it whole
// as a single element of the argument list shows that nothing split or expanded it.
TEST_F(SortesLinux, TheOpenerGetsTheAddressAsOneArgumentAndItsFailureAnswers502) {
  const std::string adresse = "https://exemple.fr/a?x=$(id)&y=`id`;z";
  ASSERT_EQ(enregistrer(json::array({touche("a", 0, {{"type", "adresse"}, {"adresse", adresse}})})).statut, 200);
  ASSERT_EQ(s_->appui(jeton_, "a").statut, 200);
  // Installed after the first press, which has to succeed. The command counts as started but exits
  // with 4, so it is the exit status that must lead to the 502.
  ex_.repondre = [](const Commande&) {
    Issue i;
    i.demarre = true;
    i.statut = 4;  // xdg-open: the action failed
    return i;
  };
  const ReponseTest r = s_->appui(jeton_, "a");
  EXPECT_EQ(r.statut, 502);
  EXPECT_EQ(erreur(r), "This address does not open.");
  // Exactly two entries: the failing press launched the opener once with the same arguments and
  // did not try again.
  EXPECT_EQ(ex_.arguments(), (std::vector<std::vector<std::string>>{{"xdg-open", adresse}, {"xdg-open", adresse}}));
}

// The real runner and a stand-in opener first in PATH, which writes down its arguments and
// fails for an address that says so.
class SortesOuvreur : public SortesSur<PlateformeLinux> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(outils_ / "bin");
    const auto script = outils_ / "bin" / "xdg-open";
    // Each argument is written followed by a bar and each call ends its line, so an address split
    // in two would show as "x|y|". The arguments are written before the exit, so a failing call
    // leaves its line too.
    ecrire_fichier(script, "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s|' \"$a\" >> \"" + (outils_ / "vu").string() + "\"; done\n"
                           "echo >> \"" + (outils_ / "vu").string() + "\"\n"
                           "case \"$1\" in *echec*) exit 4;; esac\n");
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Copied into a string at once, because the setenv below may invalidate the pointer that
    // getenv returned.
    if (path) ancien_path_ = path;
    ::setenv("PATH", ((outils_ / "bin").string() + ":" + ancien_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    SortesSur::SetUp();
  }
  void TearDown() override {
    SortesSur::TearDown();
    if (ancien_path_) ::setenv("PATH", ancien_path_->c_str(), 1);
  }
  PlateformeLinux& plateforme() override { return pf_; }

  DossierTemporaire outils_;
  std::optional<std::string> ancien_path_;
  PlateformeLinux pf_{executeur_systeme()};
};

TEST_F(SortesOuvreur, APressStartsTheOpenerWithoutAShell) {
  const std::string fichier = (fichiers_ / "notes.txt").string();
  const json touches = {
      touche("w", 0, {{"type", "adresse"}, {"adresse", "https://exemple.fr/?q=a%20b;$(id)&x='y'"}}),
      touche("f", 1, {{"type", "adresse"}, {"adresse", fichier}}),
      touche("e", 2, {{"type", "adresse"}, {"adresse", "https://echec.exemple.fr/"}}),
  };
  ASSERT_EQ(enregistrer(touches).statut, 200);
  EXPECT_EQ(s_->appui(jeton_, "w").statut, 200);
  EXPECT_EQ(s_->appui(jeton_, "f").statut, 200);
  const ReponseTest r = s_->appui(jeton_, "e");
  EXPECT_EQ(r.statut, 502);
  EXPECT_EQ(erreur(r), "This address does not open.");
  // Three presses, three lines, one bar on each: the %20, the quotes and the $( ) arrive
  // unchanged, and the file is passed as a plain path.
  EXPECT_EQ(lire_fichier(outils_ / "vu"),
            "https://exemple.fr/?q=a%20b;$(id)&x='y'|\n" + fichier + "|\nhttps://echec.exemple.fr/|\n");
}

// The real X11 keyboard under a private Xvfb (display numbers 56000 to 58999, which no other
// test uses) and a focused window that writes down what it gets, pressed from the tablet.
class SortesX11 : public SortesSur<PlateformeLinux> {
 protected:
  // Each step needs the one before: the window opens on the display, the platform takes the
  // display's name, and the base SetUp calls plateforme(), which dereferences pf_. On a skip or a
  // failure TearDown still runs, and resetting the empty s_ does nothing.
  void SetUp() override {
    x_ = serveur_entre(56000, 58999);
    if (x_->absent()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x_->pret());
    fenetre_ = std::make_unique<Fenetre>(x_->nom());
    ASSERT_TRUE(fenetre_->prete());
    pf_ = std::make_unique<PlateformeLinux>(ex_, x_->nom());
    SortesSur::SetUp();
  }
  PlateformeLinux& plateforme() override { return *pf_; }

  // Presses the key while the window reads, as a running application does (a spare keycode's
  // binding is looked up when its press is read); the press's answer and the window's text.
  std::pair<ReponseTest, std::string> presser(const std::string& id) {
    // Atomic because the pressing thread sets it while this thread polls it. The answer r needs no
    // such care, as it is read only after the join.
    std::atomic<bool> fini = false;
    ReponseTest r;
    std::thread t([&] {
      r = s_->appui(jeton_, id);
      fini = true;
    });
    std::size_t avant = 0;
    auto calme = std::chrono::steady_clock::now();
    const auto f = fenetre_->frappes_jusqu_a(
        [&](const std::vector<Frappe>& vu) {
          if (vu.size() != avant) {
            avant = vu.size();
            calme = std::chrono::steady_clock::now();
          }
          // Both conditions are needed: an answer alone could leave keystrokes unread, and silence
          // alone could be the pause between two steps. With the answer in and the last keystroke
          // seen at 50 ms, reading ends just after 350 ms.
          return fini && std::chrono::steady_clock::now() - calme > std::chrono::milliseconds(300);
        },
        20);
    t.join();
    return {r, texte_des_frappes(f)};
  }

  // The order of these members matters at destruction: the platform and the window go first, and
  // the X server they are connected to goes last.
  std::unique_ptr<ServeurX> x_;
  std::unique_ptr<Fenetre> fenetre_;
  ExecuteurFactice ex_;
  std::unique_ptr<PlateformeLinux> pf_;
};

TEST_F(SortesX11, TextsTypedIntoTheFocusedWindowAndTheMappingKept) {
  const json touches = {
      touche("t", 0, {{"type", "texte"}, {"texte", "Héllo, wörld!\n"}}),
      touche("p", 1,
             {{"type", "plusieurs"},
              {"etapes",
               {{{"pause", 0}, {"action", {{"type", "texte"}, {"texte", "ab"}}}},
                {{"pause", 2}, {"action", {{"type", "texte"}, {"texte", "\tő"}}}}}}}),
  };
  ASSERT_EQ(enregistrer(touches).statut, 200);
  const std::vector<unsigned long> carte = fenetre_->carte_clavier();
  // Without this, two failed reads of the mapping would compare equal at the end and prove
  // nothing.
  ASSERT_FALSE(carte.empty());
  {
    const auto [r, vu] = presser("t");
    EXPECT_EQ(r.statut, 200) << r.corps;
    EXPECT_EQ(vu, "Héllo, wörld!\n");
  }
  {
    const auto [r, vu] = presser("p");
    EXPECT_EQ(r.statut, 200) << r.corps;
    EXPECT_EQ(vu, "ab\tő");
  }
  // Typing a character the layout lacks binds a spare keycode for a while; the mapping must be
  // back to its first state after both presses.
  EXPECT_EQ(fenetre_->carte_clavier(), carte);
}

}  // namespace
