// The macOS commands and event forms are plain data: checked here, on any system.
#include <gtest/gtest.h>

#include "platform/macos/commandes_mac.h"
#include "platform/macos/evenements_mac.h"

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

TEST(CommandesMac, AccesClavierOuvreLePanneauTantQuIlEstRefuse) {
  const std::optional<Commande> refuse = commande_mac_acces_clavier(false);
  ASSERT_TRUE(refuse.has_value());
  EXPECT_EQ(refuse->arguments,
            (Arguments{"/usr/bin/open",
                       "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
  EXPECT_FALSE(commande_mac_acces_clavier(true).has_value());
}

EvenementTouche touche(std::optional<uint16_t> code_mac, bool ctrl, bool alt, bool maj, bool meta) {
  EvenementTouche e;
  e.code_mac = code_mac;
  e.ctrl = ctrl;
  e.alt = alt;
  e.maj = maj;
  e.meta = meta;
  return e;
}

TEST(DrapeauxMac, ModificateursEtTouchesFn) {
  struct Cas {
    EvenementTouche e;
    uint64_t attendu;
  };
  const Cas cas[] = {
      {touche(8, false, false, false, true), 0x100000},  // Command+C
      {touche(8, true, false, false, false), 0x40000},
      {touche(8, false, true, false, false), 0x80000},
      {touche(8, false, false, true, false), 0x20000},
      {touche(0, true, true, true, true), 0x1E0000},
      {touche(126, false, false, false, false), 0xA00000},  // ArrowUp
      {touche(123, false, false, true, false), 0xA20000},   // Shift+ArrowLeft
      {touche(96, true, false, false, false), 0x840000},    // Control+F5
      {touche(80, false, false, false, false), 0x800000},   // F19
      {touche(115, false, false, false, false), 0},         // Home
      {touche(53, false, false, false, false), 0},          // Escape
      {touche(std::nullopt, true, false, false, false), 0x40000},  // Insert, which a Mac lacks
  };
  for (const Cas& c : cas) {
    for (bool enfoncee : {true, false}) {
      EvenementTouche e = c.e;
      e.enfoncee = enfoncee;
      EXPECT_EQ(drapeaux_mac(e), c.attendu) << (c.e.code_mac ? *c.e.code_mac : -1);
    }
  }
}

TEST(EvenementMediaMac, TypeEtSens) {
  struct Cas {
    ToucheMedia touche;
    int type;
  };
  for (const Cas& c : {Cas{ToucheMedia::lecture, 16}, Cas{ToucheMedia::suivant, 17}, Cas{ToucheMedia::precedent, 18}}) {
    const EvenementMediaMac bas = evenement_media_mac({c.touche, true});
    EXPECT_EQ(bas.type, c.type);
    EXPECT_EQ(bas.data1, static_cast<uint32_t>(c.type) << 16 | 0xA00);
    EXPECT_EQ(bas.drapeaux, 0xA00u);
    const EvenementMediaMac haut = evenement_media_mac({c.touche, false});
    EXPECT_EQ(haut.type, c.type);
    EXPECT_EQ(haut.data1, static_cast<uint32_t>(c.type) << 16 | 0xB00);
    EXPECT_EQ(haut.drapeaux, 0xB00u);
  }
  const EvenementMediaMac suivant = evenement_media_mac({ToucheMedia::suivant, true});
  EXPECT_EQ(suivant.data1, 0x110a00u);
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
