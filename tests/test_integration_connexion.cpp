// The start-at-login switch over real HTTP, against a server started in this process on a
// fake platform whose autostart entry sits in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "api/connexion.h"
#include "langue/langue.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The keys of a desktop entry's main group.
std::map<std::string, std::string> cles(const std::string& texte) {
  std::map<std::string, std::string> r;
  std::istringstream flux(texte);
  std::string ligne;
  std::getline(flux, ligne);
  EXPECT_EQ(ligne, "[Desktop Entry]");
  while (std::getline(flux, ligne)) {
    const auto egal = ligne.find('=');
    EXPECT_NE(egal, std::string::npos) << ligne;
    if (egal != std::string::npos) r[ligne.substr(0, egal)] = ligne.substr(egal + 1);
  }
  return r;
}

// What the folder holds, by name: to see that nothing was left or changed.
std::map<std::string, std::string> contenu(const fs::path& dossier) {
  std::map<std::string, std::string> r;
  std::error_code e;
  for (const auto& f : fs::directory_iterator(dossier, e))
    r[f.path().filename().string()] = f.is_regular_file() ? lire_fichier(f.path()) : "<folder>";
  return r;
}

class Connexion : public ::testing::Test {
 protected:
  void SetUp() override {
    pf_.entree_connexion_ = entree_;
    s_.emplace(pf_, donnees_.chemin());
    ASSERT_TRUE(s_->demarrer());
  }
  void TearDown() override { s_.reset(); }

  std::string url() const { return s_->url("/api/reglages/connexion"); }
  ReponseTest lire() { return http("GET", url(), {s_->admin()}); }
  ReponseTest mettre(const std::string& corps) { return http("POST", url(), {s_->admin()}, corps); }
  ReponseTest mettre(bool active) { return mettre(json{{"active", active}}.dump()); }

  DossierTemporaire donnees_;
  DossierTemporaire config_;
  fs::path entree_ = config_ / "autostart/org.quillmarsh.Quillmarsh.desktop";
  PlateformeFactice pf_;
  std::optional<ServeurEssai> s_;
};

const std::string ETEINTE = R"({"active":false,"disponible":true})";
const std::string ALLUMEE = R"({"active":true,"disponible":true})";

TEST_F(Connexion, OnWritesTheEntryOffRemovesIt) {
  auto r = lire();
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, ETEINTE);

  // The autostart folder does not exist yet: it is made.
  r = mettre(true);
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(r.corps, ALLUMEE);
  ASSERT_TRUE(fs::is_regular_file(entree_));
  EXPECT_EQ(fs::status(entree_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(contenu(entree_.parent_path()).size(), 1u) << "no temporary file left";
  EXPECT_EQ(lire().corps, ALLUMEE);

  // The menu entry's keys, with the login mark and the GNOME switch.
  auto attendues = cles(lire_fichier(fs::path(QM_SOURCES) / "data/org.quillmarsh.Quillmarsh.desktop"));
  // Once the program is removed, a session skips the entry instead of running a missing file.
  EXPECT_EQ(cles(lire_fichier(entree_))["TryExec"], "quillmarsh");
  attendues["Exec"] = "env QUILLMARSH_CONNEXION=1 quillmarsh";
  attendues["X-GNOME-Autostart-enabled"] = "true";
  EXPECT_EQ(cles(lire_fichier(entree_)), attendues);
  // Byte for byte: the menu entry in its own order, its Exec line marked, the switch last.
  std::string menu = lire_fichier(fs::path(QM_SOURCES) / "data/org.quillmarsh.Quillmarsh.desktop");
  const std::string exec = "\nExec=quillmarsh\n";
  ASSERT_NE(menu.find(exec), std::string::npos);
  menu.replace(menu.find(exec), exec.size(), "\nExec=env QUILLMARSH_CONNEXION=1 quillmarsh\n");
  EXPECT_EQ(lire_fichier(entree_), menu + "X-GNOME-Autostart-enabled=true\n");

  // On again keeps one entry; off removes it, and off again is still off.
  EXPECT_EQ(mettre(true).corps, ALLUMEE);
  r = mettre(false);
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, ETEINTE);
  EXPECT_FALSE(fs::exists(entree_));
  EXPECT_EQ(mettre(false).corps, ETEINTE);

  // An entry the user put there by hand counts as on.
  ecrire_fichier(entree_, "[Desktop Entry]\nType=Application\nExec=quillmarsh\n");
  EXPECT_EQ(lire().corps, ALLUMEE);
}

TEST_F(Connexion, SettingsKeyAndUnreadableRequests) {
  for (const auto& entetes : std::vector<std::vector<std::string>>{{}, {"X-Admin: faux"}}) {
    auto r = http("POST", url(), entetes, R"({"active":true})");
    EXPECT_EQ(r.statut, 401);
    EXPECT_EQ(r.corps, R"({"erreur":"Reopen the settings from the Quillmarsh icon."})");
    EXPECT_EQ(http("GET", url(), entetes).statut, 401);
  }
  for (const char* corps : {"", "{}", R"({"active":1})", R"({"active":null})", "[true, 1]", "oui"}) {
    auto r = mettre(std::string(corps));
    EXPECT_EQ(r.statut, 400) << corps;
    EXPECT_EQ(r.corps, R"({"erreur":"Unreadable request."})") << corps;
  }
  EXPECT_EQ(http("DELETE", url(), {s_->admin()}).statut, 404);
  EXPECT_FALSE(fs::exists(entree_.parent_path()));
}

// Failures that hold for root too: something in the way of the folder or of the entry.
TEST_F(Connexion, AFailureSaysSoAndChangesNothing) {
  definir_langue(true);
  const std::string dossier = entree_.parent_path().string();
  ecrire_fichier(entree_.parent_path(), "not a folder");
  auto r = mettre(true);
  EXPECT_EQ(r.statut, 422);
  EXPECT_EQ(json::parse(r.corps)["erreur"],
            "Impossible d'activer le démarrage à l'ouverture de session : " + dossier +
                " n'est pas accessible en écriture.");
  EXPECT_EQ(lire_fichier(entree_.parent_path()), "not a folder");
  EXPECT_EQ(lire().corps, ETEINTE);
  fs::remove(entree_.parent_path());

  // A non-empty folder where the entry goes: it can be neither replaced nor removed.
  fs::create_directories(entree_);
  ecrire_fichier(entree_ / "garde", "x");
  const auto avant = contenu(entree_.parent_path());
  definir_langue(false);
  r = mettre(true);
  EXPECT_EQ(r.statut, 422);
  EXPECT_EQ(r.corps, json({{"erreur", "Could not turn on start at login: " + dossier + " cannot be written."}}).dump());
  EXPECT_EQ(contenu(entree_.parent_path()), avant);
  r = mettre(false);
  EXPECT_EQ(r.statut, 422);
  EXPECT_EQ(r.corps,
            json({{"erreur", "Could not turn off start at login: " + entree_.string() + " cannot be removed."}}).dump());
  EXPECT_EQ(lire_fichier(entree_ / "garde"), "x");
}

// Only a regular file at the entry's path is an entry the session starts.
TEST_F(Connexion, SomethingElseAtTheEntryReadsAsOff) {
  fs::create_directories(entree_.parent_path());
  const fs::path cible = config_ / "ailleurs.desktop";
  fs::create_symlink(cible, entree_);  // dangling
  EXPECT_EQ(lire().corps, ETEINTE);
  ecrire_fichier(cible, "[Desktop Entry]\nType=Application\nExec=quillmarsh\n");
  EXPECT_EQ(lire().corps, ETEINTE) << "a link is not our file";
  fs::remove(entree_);
  fs::create_directory(entree_);
  EXPECT_EQ(lire().corps, ETEINTE);
  fs::remove(entree_);
  ASSERT_EQ(::mkfifo(entree_.c_str(), 0600), 0);
  EXPECT_EQ(lire().corps, ETEINTE);
  // Turning it on replaces what was there with the entry.
  const auto r = mettre(true);
  EXPECT_EQ(r.corps, ALLUMEE);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entree_)));
}

// Permission bits hold for everyone but root.
TEST_F(Connexion, AReadOnlyFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  fs::create_directories(entree_.parent_path());
  ASSERT_EQ(mettre(true).statut, 200);
  fs::permissions(entree_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(mettre(false).statut, 422);
  EXPECT_TRUE(fs::exists(entree_));
  fs::permissions(entree_.parent_path(), fs::perms::owner_all);
  ASSERT_EQ(mettre(false).statut, 200);
  fs::permissions(entree_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(mettre(true).statut, 422);
  EXPECT_TRUE(contenu(entree_.parent_path()).empty());
  fs::permissions(entree_.parent_path(), fs::perms::owner_all);
}

TEST_F(Connexion, ASystemWithoutAnEntry) {
  pf_.entree_connexion_.reset();
  auto r = lire();
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, R"({"active":false,"disponible":false})");
  for (bool active : {true, false}) {
    r = mettre(active);
    EXPECT_EQ(r.statut, 409);
    EXPECT_EQ(r.corps, R"({"erreur":"Start at login is not available on this system."})");
  }
}

}  // namespace
