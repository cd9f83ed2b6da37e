// The icon theme lookup of app icons, over small theme trees built in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aides/aides.h"
#include "platform/linux/icones_linux.h"

namespace {

namespace fs = std::filesystem;

// The eight bytes that open a PNG file, then plain text: enough where the kind of a picture is
// judged from its first bytes.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "not decoded here";
const std::string SVG = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
// Also written under .png names, to show that the extension alone does not make a picture
// acceptable.
const std::string XPM = "/* XPM */\nstatic char *x[] = {};\n";

// hicolor as Debian ships it, cut down: threshold folders and a scalable one.
const std::string HICOLOR =
    "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,64x64/apps,128x128/apps,256x256/apps,scalable/apps\n\n"
    "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n\n"
    "[64x64/apps]\nSize=64\nContext=Applications\nType=Threshold\n\n"
    "[128x128/apps]\nSize=128\nContext=Applications\nType=Threshold\n\n"
    "[256x256/apps]\nMinSize=64\nSize=256\nMaxSize=256\nContext=Applications\nType=Scalable\n\n"
    "[scalable/apps]\nMinSize=1\nSize=128\nMaxSize=256\nContext=Applications\nType=Scalable\n";

// Builds an index.theme that describes four folders whatever the arguments, while its Directories
// line names just those in dossiers. The cases thus pick the folders in use without rewriting
// their groups. An empty inherits leaves the Inherits key out instead of writing it with no value.
std::string theme(const std::string& inherits, const std::string& dossiers) {
  std::string t = "[Icon Theme]\nName=T\nDirectories=" + dossiers + "\n";
  if (!inherits.empty()) t += "Inherits=" + inherits + "\n";
  for (const auto& d : {"48x48/apps", "128x128/apps", "256x256/apps"}) {
    // The size is the text before the x: "128x128/apps" gives Size=128.
    t += std::string("\n[") + d + "]\nSize=" + std::string(d).substr(0, std::string(d).find('x')) + "\nType=Fixed\n";
  }
  t += "\n[scalable/apps]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n";
  return t;
}

// One lookup: the files to lay out, the icon and theme asked for, and the file that must come
// back.
struct Cas {
  const char* nom;
  std::map<std::string, std::string> fichiers;  // under the fixture root
  std::string icone;                            // the entry's Icon= value; "@" stands for the root
  std::string theme;                            // the user's theme
  std::optional<std::string> attendu;           // under the root; none: no icon
};

void ecrire(const fs::path& p, const std::string& contenu) {
  fs::create_directories(p.parent_path());
  ecrire_fichier(p, contenu);
}

std::string remplacer_racine(std::string s, const fs::path& racine) {
  // The root is known only once the temporary folder exists, so the table writes "@" and this puts
  // the path in. Just the first one is replaced, which is enough as the rows use one at most.
  if (const size_t at = s.find('@'); at != std::string::npos) s.replace(at, 1, racine.string());
  return s;
}

// A std::string and not a literal, so that the rows can join names to it with +.
const std::string H = "share/icons/hicolor/";

TEST(Icones, TableOfLookups) {
  // The size rule behind the rows: within one theme, the smallest PNG of at least 96 pixels wins,
  // or else the largest there is, and a scalable SVG goes before both. So 256 and 128 give 128,
  // while 64 and 48 give 64. Theme order outweighs size: a 48 in the user's theme is taken before
  // a 128 in hicolor. The search goes from the user's theme to the themes it inherits, then
  // hicolor, then pixmaps.
  const std::vector<Cas> cas = {
      {"absolute PNG path", {{"opt/app/logo.png", PNG}}, "@/opt/app/logo.png", "", "opt/app/logo.png"},
      {"absolute SVG path", {{"opt/app/logo.svg", SVG}}, "@/opt/app/logo.svg", "", "opt/app/logo.svg"},
      {"absolute XPM path refused", {{"opt/app/logo.xpm", XPM}}, "@/opt/app/logo.xpm", "", std::nullopt},
      {"absolute path with a PNG name but other bytes", {{"opt/app/logo.png", XPM}}, "@/opt/app/logo.png", "",
       std::nullopt},
      {"absolute path missing", {}, "@/opt/app/absent.png", "", std::nullopt},
      {"48 and 128: the one at least 96",
       {{H + "index.theme", HICOLOR}, {H + "48x48/apps/app.png", PNG}, {H + "128x128/apps/app.png", PNG}},
       "app", "", H + "128x128/apps/app.png"},
      {"128 over a 256 PNG the theme lets be drawn smaller",
       {{H + "index.theme", HICOLOR}, {H + "256x256/apps/app.png", PNG}, {H + "128x128/apps/app.png", PNG}},
       "app", "", H + "128x128/apps/app.png"},
      {"only 64: the largest there is",
       {{H + "index.theme", HICOLOR}, {H + "64x64/apps/app.png", PNG}, {H + "48x48/apps/app.png", PNG}},
       "app", "", H + "64x64/apps/app.png"},
      {"scalable SVG over a 48 PNG",
       {{H + "index.theme", HICOLOR}, {H + "48x48/apps/app.png", PNG}, {H + "scalable/apps/app.svg", SVG}},
       "app", "", H + "scalable/apps/app.svg"},
      {"extension on the name forgiven",
       {{H + "index.theme", HICOLOR}, {H + "48x48/apps/app.png", PNG}}, "app.png", "", H + "48x48/apps/app.png"},
      {"user theme over hicolor",
       {{H + "index.theme", HICOLOR},
        {H + "128x128/apps/app.png", PNG},
        {"share/icons/Mine/index.theme", theme("", "48x48/apps")},
        {"share/icons/Mine/48x48/apps/app.png", PNG}},
       "app", "Mine", "share/icons/Mine/48x48/apps/app.png"},
      {"128 and 256: the smaller one at least 96",
       {{"share/icons/Mine/index.theme", theme("", "256x256/apps,48x48/apps,128x128/apps")},
        {"share/icons/Mine/256x256/apps/app.png", PNG},
        {"share/icons/Mine/48x48/apps/app.png", PNG},
        {"share/icons/Mine/128x128/apps/app.png", PNG}},
       "app", "Mine", "share/icons/Mine/128x128/apps/app.png"},
      {"scalable SVG over 128 and 256 PNG",
       {{"share/icons/Mine/index.theme", theme("", "256x256/apps,128x128/apps,scalable/apps")},
        {"share/icons/Mine/256x256/apps/app.png", PNG},
        {"share/icons/Mine/128x128/apps/app.png", PNG},
        {"share/icons/Mine/scalable/apps/app.svg", SVG}},
       "app", "Mine", "share/icons/Mine/scalable/apps/app.svg"},
      {"user theme lacking the icon: hicolor",
       {{H + "index.theme", HICOLOR},
        {H + "128x128/apps/app.png", PNG},
        {"share/icons/Mine/index.theme", theme("", "48x48/apps")},
        {"share/icons/Mine/48x48/apps/other.png", PNG}},
       "app", "Mine", H + "128x128/apps/app.png"},
      {"inherited theme before hicolor",
       {{H + "index.theme", HICOLOR},
        {H + "128x128/apps/app.png", PNG},
        {"share/icons/Mine/index.theme", theme("Base", "48x48/apps")},
        {"share/icons/Base/index.theme", theme("hicolor", "256x256/apps,scalable/apps")},
        {"share/icons/Base/256x256/apps/app.png", PNG}},
       "app", "Mine", "share/icons/Base/256x256/apps/app.png"},
      {"theme in ~/.icons",
       {{H + "index.theme", HICOLOR},
        {H + "128x128/apps/app.png", PNG},
        {"home/.icons/Mine/index.theme", theme("", "scalable/apps")},
        {"home/.icons/Mine/scalable/apps/app.svg", SVG}},
       "app", "Mine", "home/.icons/Mine/scalable/apps/app.svg"},
      {"theme without index.theme ignored",
       {{H + "index.theme", HICOLOR},
        {H + "64x64/apps/app.png", PNG},
        {"share/icons/Mine/48x48/apps/app.png", PNG}},
       "app", "Mine", H + "64x64/apps/app.png"},
      {"folder not listed in Directories ignored",
       {{H + "index.theme", HICOLOR}, {H + "512x512/apps/app.png", PNG}}, "app", "", std::nullopt},
      {"pixmaps last",
       {{H + "index.theme", HICOLOR}, {"pixmaps/app.png", PNG}}, "app", "", "pixmaps/app.png"},
      {"XPM ignored everywhere",
       {{H + "index.theme", HICOLOR}, {H + "48x48/apps/app.xpm", XPM}, {"pixmaps/app.xpm", XPM}}, "app", "",
       std::nullopt},
      {"XPM in pixmaps passed over for the SVG",
       {{"pixmaps/app.xpm", XPM}, {"pixmaps/app.svg", SVG}}, "app", "", "pixmaps/app.svg"},
      {"missing icon", {{H + "index.theme", HICOLOR}, {H + "48x48/apps/other.png", PNG}}, "app", "",
       std::nullopt},
      {"relative path refused", {{"pixmaps/sub/app.png", PNG}}, "sub/app", "", std::nullopt},
      {"name climbing out refused", {{"app.png", PNG}}, "..", "", std::nullopt},
      {"Inherits cycle ends",
       {{H + "index.theme", HICOLOR},
        {H + "48x48/apps/app.png", PNG},
        {"share/icons/A/index.theme", theme("B", "48x48/apps")},
        {"share/icons/B/index.theme", theme("A,B", "48x48/apps")}},
       "app", "A", H + "48x48/apps/app.png"},
      {"Inherits cycle ends without any icon",
       {{"share/icons/A/index.theme", theme("B", "48x48/apps")},
        {"share/icons/B/index.theme", theme("A", "48x48/apps")}},
       "app", "A", std::nullopt},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // A new folder for each row, so that files left by one cannot satisfy the next.
    DossierTemporaire d;
    for (const auto& [chemin, contenu] : c.fichiers) ecrire(d / chemin, contenu);
    const fs::path entree = d / "app.desktop";
    ecrire(entree, "[Desktop Entry]\nType=Application\nName=App\nIcon=" + remplacer_racine(c.icone, d.chemin()) +
                       "\nExec=app\n");
    ReglagesIcones r;
    // No row creates "other": a data folder that does not exist must simply be passed over.
    r.donnees = {d / "share", d / "other"};
    r.maison = d / "home";
    r.theme = c.theme;
    // Like the data and home folders above, this points inside d, which keeps the icon folders of
    // the machine out of the search.
    r.pixmaps = d / "pixmaps";
    const auto trouve = icone_application(entree, r);
    if (c.attendu) {
      // ASSERT, because the next line reads the optional. It leaves the whole test, so the rows
      // after a missing icon are not tried.
      ASSERT_TRUE(trouve);
      EXPECT_EQ(*trouve, d / *c.attendu);
    } else {
      EXPECT_FALSE(trouve) << *trouve;
    }
  }
}

// A theme's folder may be spread over several bases; index.theme comes from the first.
TEST(Icones, ThemeSpreadOverBasesAndScale) {
  DossierTemporaire d;
  // Base a holds the index and no picture, b the pictures and no index, so finding anything means
  // joining the two. Both folders say Size=48; Scale=2 is what sets the second apart.
  ecrire(d / "a/icons/hicolor/index.theme",
         "[Icon Theme]\nDirectories=48x48/apps,48x48@2/apps\n[48x48/apps]\nSize=48\nType=Fixed\n"
         "[48x48@2/apps]\nSize=48\nScale=2\nType=Fixed\n");
  ecrire(d / "b/icons/hicolor/48x48/apps/app.png", PNG);
  ecrire(d / "b/icons/hicolor/48x48@2/apps/app.png", PNG);
  // No user theme is named here, and hicolor must be searched all the same.
  ReglagesIcones r;
  r.donnees = {d / "a", d / "b"};
  r.pixmaps = d / "pixmaps";
  // Doubled, the second folder's picture is 96 pixels wide: the one wanted.
  EXPECT_EQ(chercher_icone("app", r), d / "b/icons/hicolor/48x48@2/apps/app.png");
}

TEST(Icones, EntryWithoutIconOrUnreadable) {
  DossierTemporaire d;
  ReglagesIcones r;
  r.donnees = {d / "share"};
  r.pixmaps = d / "pixmaps";
  // The picture is there from the start, so each refusal below comes from the entry and not from a
  // missing icon. The last check proves it by finding this file.
  ecrire(d / "pixmaps/app.png", PNG);
  for (const std::string& texte : {std::string("[Desktop Entry]\nType=Application\nName=App\n"),
                                   std::string("[Desktop Entry]\nIcon=\n"), std::string("Icon=app\n"),
                                   std::string("[Other]\nIcon=app\n")}) {
    SCOPED_TRACE(texte);
    ecrire(d / "e.desktop", texte);
    EXPECT_FALSE(icone_application(d / "e.desktop", r));
  }
  // An entry that does not exist gives no icon, like one that names none.
  EXPECT_FALSE(icone_application(d / "absent.desktop", r));
  ecrire(d / "e.desktop", "[Desktop Entry]\nIcon=app\n");
  EXPECT_EQ(icone_application(d / "e.desktop", r), d / "pixmaps/app.png");
}

// A long chain of themes is cut short rather than followed to its end.
TEST(Icones, LongInheritanceChainIsBounded) {
  DossierTemporaire d;
  // T0 inherits from T1, and so on up to T39, which names a T40 that is not created. No theme
  // comes up twice, so stopping at a repeated name would not end this walk early; only a limit on
  // its length does.
  for (int i = 0; i < 40; ++i) {
    ecrire(d / ("share/icons/T" + std::to_string(i) + "/index.theme"),
           theme("T" + std::to_string(i + 1), "48x48/apps"));
  }
  // "near" is in the third theme of the chain and "far" in the fortieth. The limit may lie
  // anywhere between them without breaking the test.
  ecrire(d / "share/icons/T2/48x48/apps/near.png", PNG);
  ecrire(d / "share/icons/T39/48x48/apps/far.png", PNG);
  ReglagesIcones r;
  r.donnees = {d / "share"};
  r.theme = "T0";
  r.pixmaps = d / "pixmaps";
  EXPECT_EQ(chercher_icone("near", r), d / "share/icons/T2/48x48/apps/near.png");
  EXPECT_FALSE(chercher_icone("far", r));
}

// One object serves a whole app list: each theme folder is listed once, whatever the number
// of apps, and what the listings hold answers as the files did.
TEST(Icones, OneListingPerFolderForAWholeList) {
  DossierTemporaire d;
  ecrire(d / (H + "index.theme"), HICOLOR);
  // Mine lists three folders but only its scalable one receives files; hicolor lists five and gets
  // files in 48 and 128. Folders that are listed but absent from the disk must not add to the
  // count checked below.
  ecrire(d / "share/icons/Mine/index.theme", theme("", "48x48/apps,128x128/apps,scalable/apps"));
  std::vector<std::pair<std::string, std::optional<std::string>>> applis;
  // Three kinds of ten apps each: 0, 3, 6 and so on have a PNG in hicolor, 1, 4, 7 an SVG in Mine,
  // and 2, 5, 8 just an XPM, for which no icon is expected.
  for (int i = 0; i < 30; ++i) {
    const std::string n = "app" + std::to_string(i);
    std::optional<std::string> attendu;
    if (i % 3 == 0) attendu = H + "128x128/apps/" + n + ".png";
    if (i % 3 == 1) attendu = "share/icons/Mine/scalable/apps/" + n + ".svg";
    if (attendu) ecrire(d / *attendu, attendu->ends_with(".svg") ? SVG : PNG);
    // Names the listing holds, but not as a picture this program shows.
    if (i % 3 == 2) ecrire(d / (H + "48x48/apps/" + n + ".xpm"), XPM);
    applis.emplace_back(n, attendu);
  }
  // A name in the listing whose bytes are not a picture: passed over as before.
  ecrire(d / (H + "128x128/apps/app2.png"), XPM);
  ecrire(d / "pixmaps/app5.png", PNG);
  // App 5 is of the third kind (5 % 3 is 2), so the themes offer just its XPM and the search goes
  // on to pixmaps. The index matches the number because the list was filled in order.
  applis[5].second = "pixmaps/app5.png";

  ReglagesIcones r;
  r.donnees = {d / "share"};
  r.theme = "Mine";
  r.pixmaps = d / "pixmaps";
  const ThemesIcones themes(r);
  // Building the object reads no theme folder; the listings are made when a lookup first needs
  // them.
  EXPECT_EQ(themes.dossiers_lus(), 0u);
  // The second round asks the same object for the same names: the answers must hold while the
  // count stays put.
  for (int tour = 0; tour < 2; ++tour) {
    for (const auto& [nom, attendu] : applis) {
      SCOPED_TRACE(nom);
      const fs::path entree = d / (nom + ".desktop");
      // The entries written in the first round are still there in the second.
      if (tour == 0) ecrire(entree, "[Desktop Entry]\nType=Application\nName=A\nIcon=" + nom + "\n");
      const auto trouve = themes.icone_application(entree);
      // Comparing the optionals covers both outcomes: the same path, or nothing on either side.
      EXPECT_EQ(trouve, attendu ? std::optional(d / *attendu) : std::nullopt);
      // The same answer as a lookup of its own.
      EXPECT_EQ(trouve, icone_application(entree, r));
    }
    // The three theme folders that exist (Mine's scalable, hicolor's 48 and 128), each listed
    // once over both rounds.
    EXPECT_EQ(themes.dossiers_lus(), 3u);
    std::printf("theme folders listed for %zu apps: %zu\n", applis.size(), themes.dossiers_lus());
  }
}

TEST(Icones, ThemeNameFromGtkSettings) {
  DossierTemporaire d;
  const fs::path utilisateur = d / "home/.config";
  const fs::path systeme = d / "etc/xdg";
  // The order is the priority: a later folder counts only when the earlier ones give no usable
  // name.
  const std::vector<fs::path> dossiers = {utilisateur, systeme};
  // No settings file exists yet, and the answer is none, not a default name.
  EXPECT_FALSE(theme_icones_gtk(dossiers));

  // The spaces around the = belong to neither the key nor the value.
  ecrire(systeme / "gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name = Sys\n");
  EXPECT_EQ(theme_icones_gtk(dossiers), "Sys");
  // The user's file names no icon theme: the system's still counts.
  ecrire(utilisateur / "gtk-3.0/settings.ini", "# mine\n[Settings]\ngtk-theme-name=Adwaita-dark\n");
  EXPECT_EQ(theme_icones_gtk(dossiers), "Sys");
  // The file now has both keys; gtk-theme-name sets the look of the widgets and must not be taken
  // for the icon theme.
  ecrire(utilisateur / "gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Adwaita-dark\ngtk-icon-theme-name=Papirus\n");
  EXPECT_EQ(theme_icones_gtk(dossiers), "Papirus");
  // GTK 4's file first in each folder.
  ecrire(utilisateur / "gtk-4.0/settings.ini", "[Settings]\ngtk-icon-theme-name=Four\n");
  EXPECT_EQ(theme_icones_gtk(dossiers), "Four");
  // A name that would leave the icons folder is no theme.
  ecrire(utilisateur / "gtk-4.0/settings.ini", "[Settings]\ngtk-icon-theme-name=../../etc\n");
  // A refused name does not end the search: the user's GTK 3 file is read next and still says
  // Papirus.
  EXPECT_EQ(theme_icones_gtk(dossiers), "Papirus");

  // From the environment, as the program reads it.
  const std::map<std::string, std::string> vars = {
      {"HOME", (d / "home").string()},
      {"XDG_CONFIG_DIRS", systeme.string()},
      {"XDG_DATA_DIRS", "relative:" + (d / "share").string()},
  };
  // Answers as getenv does, with null for a name that is not set. The pointers it returns belong
  // to vars, which outlives the call.
  const auto r = reglages_icones([&vars](const char* nom) -> const char* {
    auto it = vars.find(nom);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
  // XDG_CONFIG_HOME is not set, so the user's folder is .config under HOME, where the files
  // written above still are.
  EXPECT_EQ(r.theme, "Papirus");
  EXPECT_EQ(r.maison, d / "home");
  // With XDG_DATA_HOME unset, .local/share under HOME comes first. The item "relative" is dropped
  // because it is not an absolute path.
  EXPECT_EQ(r.donnees, (std::vector<fs::path>{d / "home/.local/share", d / "share"}));
}

}  // namespace
