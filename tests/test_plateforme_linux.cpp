// The Linux platform with a fake runner: exact commands, environment rules, desktop entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/x11.h"
#include "platform/linux/plateforme_linux.h"

namespace {

using Arguments = std::vector<std::string>;

// Builds the answer the fake runner will give; sortie matters just for commands whose output is
// captured.
Issue issue(bool demarre, int statut, std::string sortie = {}) {
  Issue i;
  i.demarre = demarre;
  i.statut = statut;
  i.sortie = std::move(sortie);
  return i;
}

// The function owns its map, so the pointers it hands out stay valid as long as it does. A name
// not in the map gives null and an empty value gives "", which keeps unset and empty apart as
// getenv does.
LireVariable env(std::map<std::string, std::string> valeurs) {
  return [v = std::move(valeurs)](const char* nom) -> const char* {
    auto it = v.find(nom);
    return it == v.end() ? nullptr : it->second.c_str();
  };
}

class PlateformeLinuxTest : public ::testing::Test {
 protected:
  ExecuteurFactice ex;
  // Built on ex, which is therefore declared first. Changing ex.repondre later still takes effect,
  // because the platform runs its commands through that same object.
  PlateformeLinux pf{ex};
};

TEST_F(PlateformeLinuxTest, Louder) {
  ex.repondre = [](const Commande& c) {
    return issue(true, 0, c.arguments[1] == "get-sink-volume" ? "Volume: front-left: 42000 /  64% / -11.6 dB\n" : "");
  };
  EXPECT_TRUE(pf.regler_volume(6));
  // The level can be read only once it has been raised, hence this order. At 64% nothing needs
  // correcting, so the unmute follows directly.
  EXPECT_EQ(ex.arguments(), (std::vector<Arguments>{
                                {"pactl", "set-sink-volume", "@DEFAULT_SINK@", "+6%"},
                                {"pactl", "get-sink-volume", "@DEFAULT_SINK@"},
                                {"pactl", "set-sink-mute", "@DEFAULT_SINK@", "0"},
                            }));
  const auto c = ex.commandes();
  // These two are run for their effect, so their text is dropped; the read at index 1 has to be
  // captured to be parsed.
  for (size_t k : {0u, 2u}) {
    EXPECT_EQ(c[k].sortie, Flux::jete);
    EXPECT_EQ(c[k].erreur, Flux::jete);
  }
  EXPECT_EQ(c[1].sortie, Flux::capture);
}

TEST_F(PlateformeLinuxTest, LouderAboveAHundredComesBackToAHundred) {
  // The channels differ: 100% on the left and 104% on the right. The louder one decides, so the
  // level is set back to 100%, which the first figure alone would not have caused.
  ex.repondre = [](const Commande& c) {
    return issue(true, 0,
                 c.arguments[1] == "get-sink-volume"
                     ? "Volume: front-left: 66000 / 100% / 0.19 dB,   front-right: 68000 / 104% / 0.97 dB\n"
                       "        balance 0.03\n"
                     : "");
  };
  EXPECT_TRUE(pf.regler_volume(6));
  EXPECT_EQ(ex.arguments(), (std::vector<Arguments>{
                                {"pactl", "set-sink-volume", "@DEFAULT_SINK@", "+6%"},
                                {"pactl", "get-sink-volume", "@DEFAULT_SINK@"},
                                {"pactl", "set-sink-volume", "@DEFAULT_SINK@", "100%"},
                                {"pactl", "set-sink-mute", "@DEFAULT_SINK@", "0"},
                            }));
}

TEST_F(PlateformeLinuxTest, Quieter) {
  EXPECT_TRUE(pf.regler_volume(-6));
  // Going down cannot push the level past 100%, so nothing is read back. The sound is still
  // unmuted, as it is when going up.
  EXPECT_EQ(ex.arguments(), (std::vector<Arguments>{
                                {"pactl", "set-sink-volume", "@DEFAULT_SINK@", "-6%"},
                                {"pactl", "set-sink-mute", "@DEFAULT_SINK@", "0"},
                            }));
}

TEST_F(PlateformeLinuxTest, Mute) {
  EXPECT_TRUE(pf.basculer_muet());
  // The flip is left to pactl, so the current state need not be read first.
  EXPECT_EQ(ex.arguments(), (std::vector<Arguments>{{"pactl", "set-sink-mute", "@DEFAULT_SINK@", "toggle"}}));
  EXPECT_EQ(ex.commandes()[0].sortie, Flux::jete);
  EXPECT_EQ(ex.commandes()[0].erreur, Flux::jete);
}

// Exit status 1 or a missing pactl: false, and nothing more is run.
TEST_F(PlateformeLinuxTest, SoundFailure) {
  for (const Issue& reponse : {issue(true, 1), issue(false, -1)}) {
    // A new runner for each answer, so that the count below starts from zero.
    ExecuteurFactice e;
    PlateformeLinux p{e};
    e.repondre = [&](const Commande&) { return reponse; };
    EXPECT_FALSE(p.regler_volume(6));
    EXPECT_FALSE(p.regler_volume(-6));
    EXPECT_FALSE(p.basculer_muet());
    // Three calls, three commands: after a failed change there is neither a read nor an unmute.
    EXPECT_EQ(e.commandes().size(), 3u);
  }
}

TEST_F(PlateformeLinuxTest, UnmuteFailure) {
  ex.repondre = [](const Commande& c) { return issue(true, c.arguments[1] == "set-sink-mute" ? 1 : 0); };
  // The level did change, yet the result is false: both commands have to succeed.
  EXPECT_FALSE(pf.regler_volume(-6));
}

// The volume was raised; not being able to read it back is no failure.
TEST_F(PlateformeLinuxTest, VolumeReadFailure) {
  ex.repondre = [](const Commande& c) { return issue(true, c.arguments[1] == "get-sink-volume" ? 1 : 0); };
  EXPECT_TRUE(pf.regler_volume(6));
  // Raise, failed read, unmute. Without a level there is no correction, but the unmute still takes
  // place.
  EXPECT_EQ(ex.commandes().size(), 3u);
}

TEST_F(PlateformeLinuxTest, OpeningAnApp) {
  EXPECT_TRUE(pf.ouvrir_application("/usr/share/applications/firefox-esr.desktop"));
  // The -- ends the options, so that the path after it is taken as a file whatever its first
  // character.
  EXPECT_EQ(ex.arguments(),
            (std::vector<Arguments>{{"gio", "launch", "--", "/usr/share/applications/firefox-esr.desktop"}}));
  EXPECT_EQ(ex.commandes()[0].sortie, Flux::herite);
  // Error text is dropped; the caller learns of a failure from the return value.
  EXPECT_EQ(ex.commandes()[0].erreur, Flux::jete);

  // An entry that gio cannot launch and a gio that does not start both come back as false.
  ex.repondre = [](const Commande&) { return issue(true, 1); };
  EXPECT_FALSE(pf.ouvrir_application("/effacee.desktop"));
  ex.repondre = [](const Commande&) { return issue(false, -1); };
  EXPECT_FALSE(pf.ouvrir_application("/x.desktop"));
}

TEST_F(PlateformeLinuxTest, OpeningAnAddressAndTheEndSound) {
  ex.repondre = [](const Commande&) { return issue(false, -1); };  // ignored
  pf.ouvrir("http://127.0.0.1:4280/reglages#cle=abc");
  pf.jouer_son_fin();
  // The address is a single argument with no shell in between, so its # and = need no quoting.
  EXPECT_EQ(ex.arguments(), (std::vector<Arguments>{
                                {"xdg-open", "http://127.0.0.1:4280/reglages#cle=abc"},
                                {"paplay", "/usr/share/sounds/freedesktop/stereo/complete.oga"},
                            }));
  // Nothing of xdg-open's or the browser's reaches the console.
  const auto c = ex.commandes();
  EXPECT_EQ(c[0].sortie, Flux::jete);
  EXPECT_EQ(c[0].erreur, Flux::jete);
}

TEST_F(PlateformeLinuxTest, WhatDoesNotDependOnTheEnvironment) {
  EXPECT_EQ(pf.systeme(), "linux");
  EXPECT_EQ(modificateur_principal(), ModificateurPrincipal::ctrl);
  EXPECT_TRUE(pf.applications_integrees().empty());
  EXPECT_STREQ(pf.message_clavier_bloque(),
               "Shortcuts need a desktop session on this computer.");
  EXPECT_STREQ(pf.message_touche_absente(), "This key does not exist on this keyboard.");
  EXPECT_STREQ(pf.message_volume(), "The volume of this audio output cannot be set from this computer.");
  // None of the answers above may cost a command.
  EXPECT_TRUE(ex.commandes().empty());
}

// On X11 there is nothing to grant and no settings to show: asking only tries a new
// connection, and opens nothing even when no display accepts the keys.
TEST(AccesClavierLinux, AskingOpensNothing) {
  ExecuteurFactice ex;
  // The second argument sets the display to try, so the result does not depend on whether the
  // tests run inside a desktop session.
  PlateformeLinux pf(ex, affichage_inexistant(45000, 49999));
  EXPECT_FALSE(pf.acces_clavier());
  pf.demander_acces_clavier();
  // Asking does not count as being granted: the new attempt fails too, and the answer stays false.
  EXPECT_FALSE(pf.acces_clavier());
  EXPECT_TRUE(ex.commandes().empty());
}

TEST(OctetsAleatoires, FillsTheBuffer) {
  // At 4096 bytes, two equal buffers or an all-zero one would come up by chance once in 2 to the
  // power 32768, so the comparisons do not fail by bad luck.
  std::vector<unsigned char> a(4096, 0), b(4096, 0);
  ASSERT_TRUE(octets_aleatoires(a.data(), a.size()));
  ASSERT_TRUE(octets_aleatoires(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<unsigned char>(4096, 0));
  // Asking for no bytes succeeds, and the null pointer does not matter because nothing is written.
  EXPECT_TRUE(octets_aleatoires(nullptr, 0));
}

TEST(LangueLinux, Table) {
  struct Cas {
    std::map<std::string, std::string> variables;
    std::string attendu;
  };
  // LANGUAGE goes first, and just its first item counts: "fr_CA:en_GB:en" gives "fr_CA". When it
  // is unset, empty or starts with a colon, LC_ALL, LC_MESSAGES and LANG are tried in that order,
  // skipping empty ones. The value comes back as written, with its ".UTF-8" suffix, and "C" is
  // returned like the rest.
  const Cas cas[] = {
      {{}, ""},
      {{{"LANG", "fr_FR.UTF-8"}}, "fr_FR.UTF-8"},
      {{{"LANGUAGE", "fr_CA:en_GB:en"}, {"LANG", "de_DE.UTF-8"}}, "fr_CA"},
      {{{"LANGUAGE", "en"}, {"LC_ALL", "fr_FR.UTF-8"}}, "en"},
      {{{"LANGUAGE", ""}, {"LC_ALL", "fr_BE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "fr_BE.UTF-8"},
      {{{"LANGUAGE", ":fr"}, {"LANG", "en_US.UTF-8"}}, "en_US.UTF-8"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "en_US"}}, "fr_FR"},
      {{{"LC_MESSAGES", ""}, {"LANG", "en_US"}}, "en_US"},
      {{{"LC_ALL", "C"}, {"LANG", "fr_FR"}}, "C"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(langue_linux(env(c.variables)), c.attendu) << testing::PrintToString(c.variables);
  }
}

TEST(DossierLinux, Table) {
  struct Cas {
    std::map<std::string, std::string> variables;
    std::string attendu;
  };
  // XDG_CONFIG_HOME counts only when absolute: "conf" and an empty value both fall back to .config
  // under HOME. HOME itself may be relative, and without it the result is relative to the working
  // folder.
  const Cas cas[] = {
      {{{"HOME", "/home/ana"}}, "/home/ana/.config/quillmarsh"},
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", ""}}, "/home/ana/.config/quillmarsh"},
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "conf"}}, "/home/ana/.config/quillmarsh"},
      {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/srv/conf"}}, "/srv/conf/quillmarsh"},
      {{{"XDG_CONFIG_HOME", "/srv/conf"}}, "/srv/conf/quillmarsh"},
      {{}, ".config/quillmarsh"},
      {{{"HOME", ""}}, ".config/quillmarsh"},
      {{{"HOME", "ana"}}, "ana/.config/quillmarsh"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(dossier_linux(env(c.variables)).string(), c.attendu) << testing::PrintToString(c.variables);
    // The autostart entry follows the same rule, beside the data folder, but never relative to
    // the working folder.
    const std::string base = c.attendu.substr(0, c.attendu.size() - std::string("quillmarsh").size());
    const auto entree = entree_connexion_linux(env(c.variables));
    // A leading slash in the expected folder means an absolute base was found:
    // /srv/conf/quillmarsh leaves /srv/conf/, to which autostart/ and the file name are added. The
    // three relative rows must give no entry at all.
    if (c.attendu.front() == '/') {
      EXPECT_EQ(entree, std::filesystem::path(base + "autostart/org.quillmarsh.Quillmarsh.desktop"))
          << testing::PrintToString(c.variables);
    } else {
      EXPECT_EQ(entree, std::nullopt) << testing::PrintToString(c.variables);
    }
  }
}

TEST(DossiersApplications, Defaults) {
  // With XDG_DATA_DIRS unset, its standard default applies: /usr/local/share, then /usr/share. The
  // order is the user's folder, the system's, then the Flatpak exports, the user's before the
  // shared ones.
  EXPECT_EQ(dossiers_applications_linux(env({{"HOME", "/home/ana"}})),
            (std::vector<std::filesystem::path>{
                "/home/ana/.local/share/applications",
                "/usr/local/share/applications",
                "/usr/share/applications",
                "/home/ana/.local/share/flatpak/exports/share/applications",
                "/var/lib/flatpak/exports/share/applications",
            }));
}

TEST(DossiersApplications, XdgVariables) {
  // The empty item, the relative one and the repeated /usr/share are dropped, which leaves two
  // system folders out of five items. The user's Flatpak exports move along with XDG_DATA_HOME,
  // while the shared ones stay under /var/lib.
  EXPECT_EQ(dossiers_applications_linux(env({{"HOME", "/home/ana"},
                                             {"XDG_DATA_HOME", "/d/perso"},
                                             {"XDG_DATA_DIRS", "/opt/a::relatif:/usr/share:/usr/share"}})),
            (std::vector<std::filesystem::path>{
                "/d/perso/applications",
                "/opt/a/applications",
                "/usr/share/applications",
                "/d/perso/flatpak/exports/share/applications",
                "/var/lib/flatpak/exports/share/applications",
            }));
  // A relative XDG_DATA_HOME is ignored; with no home at all only system folders remain.
  EXPECT_EQ(dossiers_applications_linux(env({{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}, {"XDG_DATA_DIRS", "/s"}}))[0],
            "/h/.local/share/applications");
  EXPECT_EQ(dossiers_applications_linux(env({{"XDG_DATA_DIRS", "/s"}})),
            (std::vector<std::filesystem::path>{"/s/applications", "/var/lib/flatpak/exports/share/applications"}));
}

TEST(NomLocal, CutsAtTheFirstDot) {
  EXPECT_EQ(nom_local_depuis_hote("atelier"), "atelier");
  EXPECT_EQ(nom_local_depuis_hote("atelier.maison.lan"), "atelier");
  // With nothing before the first dot the answer is no name, not an empty one.
  EXPECT_EQ(nom_local_depuis_hote(""), std::nullopt);
  EXPECT_EQ(nom_local_depuis_hote(".maison"), std::nullopt);
  ExecuteurFactice ex;
  // The name depends on the machine and may be absent, so only the rule about dots can be checked.
  auto nom = PlateformeLinux(ex).nom_local();
  if (nom) {
    EXPECT_EQ(nom->find('.'), std::string::npos);
  }
}

TEST(VolumeMaximal, PactlOutputs) {
  // Only a number followed by % counts; 65536 and 0.00 are passed over.
  EXPECT_EQ(volume_maximal("Volume: mono: 65536 / 100% / 0.00 dB\n"), 100);
  // The padding before the 0 is accepted, and the larger of 0 and 121 is kept.
  EXPECT_EQ(volume_maximal("Volume: front-left: 1 /   0% / -inf dB,   front-right: 79000 / 121% / 4.9 dB\n"), 121);
  // No percentage gives no value, which a caller can tell from a real 0.
  EXPECT_EQ(volume_maximal("Failure: No such entity\n"), std::nullopt);
  EXPECT_EQ(volume_maximal(""), std::nullopt);
}

class EntreesBureau : public ::testing::Test {
 protected:
  DossierTemporaire d;
  // The name is used both for the file and as the name to judge, so a case can fail by its
  // extension as well as by its content.
  std::optional<std::string> juger(const std::string& nom, const std::string& contenu) {
    ecrire_fichier(d / nom, contenu);
    return nom_entree_bureau(d / nom, nom);
  }
};

TEST_F(EntreesBureau, Table) {
  struct Cas {
    const char* quoi;
    std::string nom;
    std::string contenu;
    std::optional<std::string> attendu;
  };
  // A complete entry that other cases extend by a line or save under another file name, so that a
  // refusal can come only from the change. It has one group, so keys added at its end belong to
  // [Desktop Entry].
  const std::string bonne = "[Desktop Entry]\nType=Application\nName=Éditeur\nExec=editeur %U\n";
  // One malformed line refuses the whole entry, even when a good Name came before it: a key ahead
  // of the first group, a line without =, an unclosed header or an unknown escape in Name.
  // Name[fr] neither replaces Name nor stands in for it, and keys of other groups do not count. In
  // the escapes row, the text \sA\\B becomes a space, an A, one backslash and a B.
  const Cas cas[] = {
      {"good", "editeur.desktop", bonne, "Éditeur"},
      {"comments, blanks, CRLF, spaces around =, localised names, other groups",
       "a.desktop",
       "# c\n\n[Desktop Entry]\r\nName[fr]=Bloc\nName = Notes  \r\nType=Application\n"
       "[Desktop Action Neuf]\nName=New\n",
       "Notes"},
      {"escapes", "e.desktop", "[Desktop Entry]\nType=Application\nName=\\sA\\\\B\n", " A\\B"},
      {"NoDisplay", "n.desktop", bonne + "NoDisplay=true\n", std::nullopt},
      {"NoDisplay false", "n2.desktop", bonne + "NoDisplay=false\n", "Éditeur"},
      {"Hidden", "h.desktop", bonne + "Hidden=true\n", std::nullopt},
      {"Type=Link", "l.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=http://x\n", std::nullopt},
      {"no Type", "t.desktop", "[Desktop Entry]\nName=Sans\n", std::nullopt},
      {"no Name", "s.desktop", "[Desktop Entry]\nType=Application\nName[fr]=Seul\n", std::nullopt},
      {"empty Name", "v.desktop", "[Desktop Entry]\nType=Application\nName=\n", std::nullopt},
      {"keys of another group only", "g.desktop", "[Autre]\nType=Application\nName=X\n", std::nullopt},
      {"key before any group", "k.desktop", "Name=X\n" + bonne, std::nullopt},
      {"line that is no key", "m.desktop", "[Desktop Entry]\nType=Application\nName=X\nn'importe quoi\n",
       std::nullopt},
      {"broken group header", "b.desktop", "[Desktop Entry\nType=Application\nName=X\n", std::nullopt},
      {"bad escape", "x.desktop", "[Desktop Entry]\nType=Application\nName=a\\q\n", std::nullopt},
      {"Name not UTF-8", "u.desktop", "[Desktop Entry]\nType=Application\nName=caf\xe9\n", std::nullopt},
      {"Name overlong UTF-8", "o.desktop", "[Desktop Entry]\nType=Application\nName=\xc0\xaf\n", std::nullopt},
      {"Name cut UTF-8", "c.desktop", "[Desktop Entry]\nType=Application\nName=ab\xe2\x82", std::nullopt},
      {"Name four-byte UTF-8", "q.desktop", "[Desktop Entry]\nType=Application\nName=Musique \xf0\x9f\x8e\xb5",
       "Musique \xf0\x9f\x8e\xb5"},
      {"upper-case extension", "editeur.Desktop", bonne, std::nullopt},
      {"no stem", ".desktop", bonne, std::nullopt},
      {"other extension", "editeur.desktop.bak", bonne, std::nullopt},
      {"two dots", "org.gnome.Editeur.desktop", bonne, "Éditeur"},
  };
  // A name that is not valid UTF-8 is refused, not repaired: the cut one ends after two bytes of a
  // three-byte character. The file name must have something before a final ".desktop" in lower
  // case, and further dots in it do no harm.
  for (const auto& c : cas) EXPECT_EQ(juger(c.nom, c.contenu), c.attendu) << c.quoi;
}

TEST_F(EntreesBureau, WhatCannotBeRead) {
  EXPECT_EQ(nom_entree_bureau(d / "absente.desktop", "absente.desktop"), std::nullopt);
  // The name would pass, so it is being a folder that gets it refused.
  std::filesystem::create_directory(d / "dossier.desktop");
  EXPECT_EQ(nom_entree_bureau(d / "dossier.desktop", "dossier.desktop"), std::nullopt);
  // A FIFO must be refused without blocking.
  ASSERT_EQ(mkfifo((d / "tube.desktop").c_str(), 0600), 0);
  // Nobody writes to this pipe, so an ordinary open for reading would wait forever and the test
  // would hang instead of failing.
  EXPECT_EQ(nom_entree_bureau(d / "tube.desktop", "tube.desktop"), std::nullopt);
}

// The platform judges one entry at the path it is given, a subfolder's included.
TEST_F(EntreesBureau, InASubfolderAndThroughThePlatform) {
  std::filesystem::create_directory(d / "kde");
  ecrire_fichier(d / "kde/ecrire.desktop", "[Desktop Entry]\nType=Application\nName=Écrire\n");
  // The link sits one level above the entry it points to; it is followed, and the entry is judged
  // under the link's name.
  std::filesystem::create_symlink(d / "kde/ecrire.desktop", d / "lien.desktop");
  ExecuteurFactice ex;
  PlateformeLinux pf{ex};
  EXPECT_EQ(pf.nom_application(d / "kde/ecrire.desktop", "ecrire.desktop"), "Écrire");
  EXPECT_EQ(pf.nom_application(d / "lien.desktop", "lien.desktop"), "Écrire");
  // A folder gives no name even though a good entry lies inside it: the call does not look into
  // folders.
  EXPECT_EQ(pf.nom_application(d / "kde", "kde"), std::nullopt);
}

}  // namespace
