// The private folder and the settings page that the browser is given instead of the key:
// which folders count as private, the page's mode and content, its removal, the sweep.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "prive/dossier_prive.h"
#include "prive/page_reglages.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The key sits after the '#', in the fragment, which a browser keeps to itself and does not send
// in the HTTP request. Tests below look for its first letters in file names.
const std::string ADRESSE = "http://127.0.0.1:4280/reglages#cle=AbCdEfGhIjKlMnOpQrStUvWxYz012-_9";

// The mode given to mkdir is filtered by the umask, so chmod sets the exact one afterwards,
// including the sticky bit of 01777. A failed ASSERT leaves this helper but not the test that
// called it.
void dossier(const fs::path& p, mode_t mode) {
  ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// Uses lstat, so a symbolic link is described itself and not its target. The mask keeps the
// permission bits with setuid, setgid and sticky. A missing path gives 0, which matches none of
// the modes expected below.
mode_t mode_de(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets a file's modification time `age` in the past.
void vieillir(const fs::path& p, std::chrono::seconds age) {
  timeval t[2] = {};
  t[0].tv_sec = t[1].tv_sec = ::time(nullptr) - age.count();
  // lutimes changes a symbolic link itself, where utimes would age the file it points to.
  ASSERT_EQ(::lutimes(p.c_str(), t), 0);
}

}  // namespace

// Each case prepares a root folder, proposes a path and says which folder must come back. A
// proposal that is turned down leads to the fallback under tmp, and a fallback that is turned down
// leads to no folder at all.
TEST(DossierPrive, WhichFolderIsTaken) {
  const uid_t moi = ::geteuid();
  const std::string repli_nom = "quillmarsh-" + std::to_string(moi);
  struct Cas {
    const char* nom;
    std::function<void(const fs::path&)> preparer;  // given the test's root folder
    std::optional<std::string> propose;              // "R/" stands for the root
    const char* attendu;                             // "xdg", "repli" or "aucun"
  };
  const Cas cas[] = {
      {"the system's folder", [](const fs::path& r) { dossier(r / "xdg", 0700); }, "R/xdg", "xdg"},
      {"with a trailing slash", [](const fs::path& r) { dossier(r / "xdg", 0700); }, "R/xdg//", "xdg"},
      {"0500 is closed too", [](const fs::path& r) { dossier(r / "xdg", 0500); }, "R/xdg", "xdg"},
      {"none proposed", nullptr, std::nullopt, "repli"},
      {"empty", nullptr, "", "repli"},
      {"relative", [](const fs::path& r) { dossier(r / "xdg", 0700); }, "xdg", "repli"},
      {"missing", nullptr, "R/xdg", "repli"},
      {"open to the group", [](const fs::path& r) { dossier(r / "xdg", 0750); }, "R/xdg", "repli"},
      {"searchable by others", [](const fs::path& r) { dossier(r / "xdg", 0701); }, "R/xdg", "repli"},
      {"a file", [](const fs::path& r) { ecrire_fichier(r / "xdg", ""); ::chmod((r / "xdg").c_str(), 0600); },
       "R/xdg", "repli"},
      {"a link to a closed folder",
       [](const fs::path& r) {
         // The target is closed and ours, so being a link is the one reason left to refuse the
         // path.
         dossier(r / "vrai", 0700);
         fs::create_directory_symlink(r / "vrai", r / "xdg");
       },
       "R/xdg", "repli"},
      {"the same link with a slash, which lstat would follow",
       [](const fs::path& r) {
         dossier(r / "vrai", 0700);
         fs::create_directory_symlink(r / "vrai", r / "xdg");
       },
       "R/xdg/", "repli"},
      {"the fallback already there and closed",
       [&](const fs::path& r) { dossier(r / "tmp" / repli_nom, 0700); }, std::nullopt, "repli"},
      {"the fallback open to others",
       [&](const fs::path& r) { dossier(r / "tmp" / repli_nom, 0755); }, std::nullopt, "aucun"},
      {"the fallback closed to us",
       [&](const fs::path& r) { dossier(r / "tmp" / repli_nom, 0500); }, std::nullopt, "aucun"},
      {"the fallback a link to a closed folder of ours",
       [&](const fs::path& r) {
         // Here the link takes the place of the fallback itself. There is nothing further to fall
         // back to, so the answer is no folder.
         dossier(r / "vrai", 0700);
         fs::create_directory_symlink(r / "vrai", r / "tmp" / repli_nom);
       },
       std::nullopt, "aucun"},
      {"the fallback a file", [&](const fs::path& r) { ecrire_fichier(r / "tmp" / repli_nom, ""); }, std::nullopt,
       "aucun"},
      {"no fallback parent", [](const fs::path& r) { fs::remove(r / "tmp"); }, std::nullopt, "aucun"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // A new root per case, because many cases create the same names with different modes or types.
    DossierTemporaire racine;
    dossier(racine / "tmp", 01777);
    // A nullptr preparer makes an empty std::function, which tests false; calling it would throw.
    if (c.preparer) c.preparer(racine.chemin());
    std::optional<fs::path> propose;
    // substr(1) drops the R and keeps the slash, so "R/xdg//" becomes the root followed by
    // "/xdg//". Other texts pass unchanged: "xdg" stays relative, and "" becomes an empty path,
    // which is not the same input as no proposal.
    if (c.propose) propose = c.propose->rfind("R/", 0) == 0 ? racine.chemin().string() + c.propose->substr(1) : *c.propose;
    const auto obtenu = dossier_prive(propose, racine / "tmp", moi);
    const std::string attendu = c.attendu;
    if (attendu == "xdg") {
      // Paths are compared element by element and a trailing slash adds an empty element, so the
      // "R/xdg//" case also requires the slashes to be gone from the result.
      EXPECT_EQ(obtenu, std::optional<fs::path>(racine / "xdg"));
    } else if (attendu == "repli") {
      EXPECT_EQ(obtenu, std::optional<fs::path>(racine / "tmp" / repli_nom));
      // The mode must be exactly 0700 whether the folder was just created or was there before.
      EXPECT_EQ(mode_de(racine / "tmp" / repli_nom), 0700u);
    } else {
      EXPECT_EQ(obtenu, std::nullopt);
    }
  }
}

// Folders of another user, as root makes them.
TEST(DossierPrive, AnotherUsersFoldersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  DossierTemporaire racine;
  dossier(racine / "tmp", 01777);
  dossier(racine / "xdg", 0700);
  ASSERT_EQ(::chown((racine / "xdg").c_str(), 65534, 65534), 0);
  // The name ends in 0 because the call below passes 0 as the user, so this is the fallback it
  // will meet. Both candidates then belong to someone else and neither can be taken.
  dossier(racine / "tmp" / "quillmarsh-0", 0700);
  ASSERT_EQ(::chown((racine / "tmp" / "quillmarsh-0").c_str(), 65534, 65534), 0);
  EXPECT_EQ(dossier_prive(racine / "xdg", racine / "tmp", 0), std::nullopt);
  // ...while that user takes them as its own.
  EXPECT_EQ(dossier_prive(racine / "xdg", racine / "tmp", 65534), std::optional<fs::path>(racine / "xdg"));
}

TEST(PageReglages, ForwardsWithARefreshAndALink) {
  const std::string texte = texte_page(ADRESSE);
  EXPECT_NE(texte.find("<meta http-equiv=\"refresh\" content=\"0; url=" + ADRESSE + "\">"), std::string::npos);
  EXPECT_NE(texte.find("<a href=\"" + ADRESSE + "\">"), std::string::npos);
  EXPECT_EQ(texte.find("<script"), std::string::npos);  // file:// pages get no policy of ours
  // Whatever the address holds stays inside its attributes.
  const std::string piege = texte_page("http://127.0.0.1:1/\"><script>alert('x')</script>&");
  // The address tries to close its attribute with a quote and open a script element. With quotes
  // and angle brackets escaped, neither the tag nor the quoted x survives as markup.
  EXPECT_EQ(piege.find("<script"), std::string::npos);
  EXPECT_EQ(piege.find("'x'"), std::string::npos);
  EXPECT_NE(piege.find("&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;"), std::string::npos);
}

TEST(PageReglages, WrittenForThisUserAloneUnderANewName) {
  DossierTemporaire d;
  // The page must end up 0600 under any of these masks. The last is the hard one: 0600 filtered by
  // 0277 leaves 0400, so a mode given at creation is not enough there.
  for (mode_t masque : {022, 0, 077, 0277}) {
    SCOPED_TRACE(masque);
    // The umask belongs to the whole process, so it is restored right after the call, before an
    // assertion can leave the test.
    const mode_t avant = ::umask(masque);
    const auto page = ecrire_page(d.chemin(), ADRESSE);
    ::umask(avant);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->parent_path(), d.chemin());
    EXPECT_EQ(mode_de(*page), 0600u);
    EXPECT_EQ(page_vers(*page), ADRESSE);
    EXPECT_EQ(page->string().find("AbCdEf"), std::string::npos);  // the key is not in the name
  }
  size_t pages = 0;
  // The comparison adds 1 for an .html entry and 0 for another.
  for (const auto& e : fs::directory_iterator(d.chemin())) pages += e.path().extension() == ".html";
  EXPECT_EQ(pages, 4u);  // four names, none reused
  EXPECT_EQ(ecrire_page(d / "absent", ADRESSE), std::nullopt);
}

TEST(PageReglages, OpenedThenRemoved) {
  DossierTemporaire d;
  PlateformeFactice pf;
  ASSERT_TRUE(ouvrir_par_page(pf, ADRESSE, d.chemin(), 300ms));
  const auto appels = pf.appels();
  ASSERT_EQ(appels.size(), 1u);
  ASSERT_EQ(appels[0].rfind("ouvrir " + d.chemin().string() + "/", 0), 0u) << appels[0];
  // Drops the seven characters of "ouvrir " to keep the path of the page.
  const fs::path page = appels[0].substr(7);
  EXPECT_EQ(page_vers(page), ADRESSE);
  // The page goes away some time after the call has returned, so the test polls for it. The 10 s
  // limit leaves a slow machine ample room beyond the 300 ms asked for.
  const auto limite = std::chrono::steady_clock::now() + 10s;
  while (fs::exists(page) && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(page));

  // No private folder: nothing opens, and the address goes nowhere else.
  PlateformeFactice sans;
  EXPECT_FALSE(ouvrir_par_page(sans, ADRESSE, std::nullopt, 300ms));
  EXPECT_FALSE(ouvrir_par_page(sans, ADRESSE, d / "absent", 300ms));
  EXPECT_TRUE(sans.appels().empty());
}

TEST(PageReglages, TheDefaultGoesToThePrivateFolder) {
  PriveTemporaire prive;
  PlateformeFactice pf;
  // Called without folder or delay, so this covers the default arguments; the page must land in
  // the folder that PriveTemporaire provides.
  ASSERT_TRUE(ouvrir_par_page(pf, ADRESSE));
  const auto appels = pf.appels();
  ASSERT_EQ(appels.size(), 1u);
  EXPECT_EQ(fs::path(appels[0].substr(7)).parent_path(), prive.chemin());
  EXPECT_EQ(page_vers(appels[0].substr(7)), ADRESSE);
}

TEST(PageReglages, TheSweepTakesOnlyOldPagesOfOurs) {
  DossierTemporaire d;
  DossierTemporaire ailleurs;
  // Of these six entries just this one meets all the conditions: the name pattern, a regular file
  // and enough age. The others miss one or more, so a sweep that forgot a condition would remove
  // something it must keep.
  const fs::path vieille = d / "quillmarsh-reglages-0123456789abcdef0123456789abcdef.html";
  const fs::path jeune = d / "quillmarsh-reglages-fedcba9876543210fedcba9876543210.html";
  const fs::path autre = d / "autre.html";
  const fs::path secret = d / "quillmarsh-4280.secret";
  const fs::path lien = d / "quillmarsh-reglages-lien.html";
  const fs::path repertoire = d / "quillmarsh-reglages-dossier.html";
  for (const auto& f : {vieille, jeune, autre, secret}) ecrire_fichier(f, "x");
  ecrire_fichier(ailleurs / "cible.html", "x");
  fs::create_symlink(ailleurs / "cible.html", lien);
  fs::create_directory(repertoire);
  // Ageing comes after all the writing, since writing a file sets its modification time to now.
  // The sweep's age limit must lie between the 10 s of the young page and these 120 s.
  for (const auto& f : {vieille, autre, secret, lien, repertoire}) vieillir(f, 120s);
  vieillir(jeune, 10s);  // another copy's page, still waiting for its browser

  balayer_pages(d.chemin());
  EXPECT_FALSE(fs::exists(vieille));
  for (const auto& f : {jeune, autre, secret, repertoire}) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_symlink(lien));
  EXPECT_TRUE(fs::exists(ailleurs / "cible.html"));
  balayer_pages(d / "absent");  // nothing to do, no fault
}
