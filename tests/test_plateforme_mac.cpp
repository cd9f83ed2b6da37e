// The macOS commands are plain data: checked here, on any system.
#include <gtest/gtest.h>

#include "platform/macos/commandes_mac.h"

namespace {

using Arguments = std::vector<std::string>;

void flux(const Commande& c, Flux sortie, Flux erreur) {
  EXPECT_EQ(c.entree, Flux::herite);
  EXPECT_EQ(c.sortie, sortie);
  EXPECT_EQ(c.erreur, erreur);
}

TEST(CommandesMac, Volume) {
  const Commande plus = commande_mac_volume(6);
  EXPECT_EQ(plus.arguments,
            (Arguments{"/usr/bin/osascript", "-e",
                       "set v to (output volume of (get volume settings)) + (6)\n"
                       "set volume output volume v without output muted"}));
  flux(plus, Flux::jete, Flux::jete);

  const Commande moins = commande_mac_volume(-6);
  EXPECT_EQ(moins.arguments,
            (Arguments{"/usr/bin/osascript", "-e",
                       "set v to (output volume of (get volume settings)) + (-6)\n"
                       "set volume output volume v without output muted"}));
  flux(moins, Flux::jete, Flux::jete);
}

TEST(CommandesMac, Muet) {
  const Commande c = commande_mac_muet();
  EXPECT_EQ(c.arguments, (Arguments{"/usr/bin/osascript", "-e",
                                    "set volume output muted (not (output muted of (get volume settings)))"}));
  flux(c, Flux::jete, Flux::jete);
}

TEST(CommandesMac, Ouvrir) {
  const Commande appli = commande_mac_ouvrir_application("/Applications/Notes Rapides.app");
  EXPECT_EQ(appli.arguments, (Arguments{"/usr/bin/open", "-a", "/Applications/Notes Rapides.app"}));
  flux(appli, Flux::herite, Flux::jete);

  const Commande adresse = commande_mac_ouvrir("http://127.0.0.1:4281/reglages#cle=k");
  EXPECT_EQ(adresse.arguments, (Arguments{"/usr/bin/open", "http://127.0.0.1:4281/reglages#cle=k"}));
  flux(adresse, Flux::herite, Flux::herite);
}

TEST(CommandesMac, SonLangueNom) {
  const Commande son = commande_mac_son_fin();
  EXPECT_EQ(son.arguments, (Arguments{"/usr/bin/afplay", "/System/Library/Sounds/Glass.aiff"}));

  const Commande langues = commande_mac_langues();
  EXPECT_EQ(langues.arguments, (Arguments{"/usr/bin/defaults", "read", "-g", "AppleLanguages"}));
  EXPECT_EQ(langues.sortie, Flux::capture);

  const Commande nom = commande_mac_nom_local();
  EXPECT_EQ(nom.arguments, (Arguments{"/usr/sbin/scutil", "--get", "LocalHostName"}));
  EXPECT_EQ(nom.sortie, Flux::capture);
}

TEST(LangueDepuisDefaults, Table) {
  struct Cas {
    std::string sortie;
    std::string attendu;
  };
  const Cas cas[] = {
      {"(\n    \"en-GB\",\n    \"fr-FR\"\n)\n", "en-GB"},
      {"(\n    \"fr-FR\"\n)\n", "fr-FR"},
      {"(\r\n    \"fr-CA\",\r\n    \"en\"\r\n)\r\n", "fr-CA"},
      {"(\n    en\n)", "en"},
      {"(\n  \"zh-Hans-CN\"", "zh-Hans-CN"},
      {"", ""},
      {"(", ""},
      {"(\n", ""},
      {"(\n)\n", ")"},
      // Only spaces, double quotes and commas go; a tab stays.
      {"(\n\t\"fr\",\n)\n", "\t\"fr"},
  };
  for (const auto& c : cas) EXPECT_EQ(langue_depuis_defaults(c.sortie), c.attendu) << c.sortie;
}

}  // namespace
