// A Wayland session: presses from a paired tablet go through the virtual keyboard, here a plain
// file standing in for /dev/uinput (its ioctls answered by a no-op), with the program's own
// start-up record and the real server on loopback. The real device is tried in tests/vm.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "langue/langue.h"
#include "platform/linux/plateforme_linux.h"

namespace {

using nlohmann::json;

constexpr const char* MESSAGE =
    "Shortcuts need access to /dev/uinput: install the Quillmarsh package, or add the udev rule from its "
    "README, then log in again.";
constexpr const char* MESSAGE_FR =
    "Les raccourcis ont besoin d'accéder à /dev/uinput : installez le paquet Quillmarsh, ou ajoutez la règle "
    "udev indiquée dans son README, puis reconnectez-vous.";

LireVariable session_wayland_factice() {
  return [](const char* nom) -> const char* {
    return std::string_view(nom) == "XDG_SESSION_TYPE" ? "wayland" : nullptr;
  };
}

class Ordinateur {
 public:
  explicit Ordinateur(const std::filesystem::path& appareil) {
    ReglagesUinput u;
    u.chemin = appareil;
    u.ioctl = [](int, unsigned long, unsigned long) { return 0; };
    u.attente_creation = std::chrono::milliseconds(0);
    plateforme_ = std::make_unique<PlateformeLinux>(executeur_, session_wayland_factice(), u);
    serveur_.emplace(*plateforme_, dossier_ / "donnees");
    pret_ = serveur_->demarrer();
  }

  bool pret() const { return pret_; }
  std::string appairer() { return serveur_->appairer(); }
  ReponseTest appui(const std::string& jeton, const std::string& id) { return serveur_->appui(jeton, id); }
  json reglages() { return serveur_->vue_reglages(); }

  const ExecuteurFactice& executeur() const { return executeur_; }

 private:
  DossierTemporaire dossier_;
  ExecuteurFactice executeur_;
  std::unique_ptr<PlateformeLinux> plateforme_;
  std::optional<ServeurEssai> serveur_;
  bool pret_ = false;
};

// The key events in the file (each followed by a SYN_REPORT) as (code, value).
std::vector<std::pair<int, int>> touches(const std::filesystem::path& fichier) {
  const std::string octets = lire_fichier(fichier);
  std::vector<std::pair<int, int>> r;
  for (size_t i = 0; i + sizeof(input_event) <= octets.size(); i += sizeof(input_event)) {
    input_event e;
    std::memcpy(&e, octets.data() + i, sizeof e);
    if (e.type == EV_KEY) r.emplace_back(e.code, e.value);
  }
  return r;
}

TEST(SessionWayland, PressesGoThroughTheVirtualKeyboard) {
  DossierTemporaire d;
  const auto appareil = d / "uinput";
  ecrire_fichier(appareil, "");
  Ordinateur o(appareil);
  ASSERT_TRUE(o.pret());
  const std::string jeton = o.appairer();
  ASSERT_EQ(jeton.size(), 32u);
  EXPECT_EQ(o.reglages().value("clavier", false), true);
  // The default deck's Copy (Control+C) and Play.
  for (const char* id : {"depart0", "depart5"}) {
    ReponseTest r = o.appui(jeton, id);
    EXPECT_EQ(r.statut, 200) << id << " " << r.corps;
  }
  const std::vector<std::pair<int, int>> attendu = {{KEY_LEFTCTRL, 1}, {KEY_C, 1},         {KEY_C, 0},
                                                    {KEY_LEFTCTRL, 0}, {KEY_PLAYPAUSE, 1}, {KEY_PLAYPAUSE, 0}};
  EXPECT_EQ(touches(appareil), attendu);
  EXPECT_TRUE(o.executeur().commandes().empty());
}

// Without access the settings view says so and presses answer how to get it, in both
// languages; access granted later works without a restart.
TEST(SessionWayland, WithoutAccessToTheDevice) {
  DossierTemporaire d;
  const auto appareil = d / "uinput";
  Ordinateur o(appareil);
  ASSERT_TRUE(o.pret());
  const std::string jeton = o.appairer();
  ASSERT_EQ(jeton.size(), 32u);
  EXPECT_EQ(o.reglages().value("clavier", true), false);
  for (bool francais : {false, true}) {
    definir_langue(francais);
    for (const char* id : {"depart0", "depart5"}) {
      ReponseTest r = o.appui(jeton, id);
      EXPECT_EQ(r.statut, 502) << id;
      EXPECT_EQ(erreur(r), francais ? MESSAGE_FR : MESSAGE) << id;
    }
  }
  definir_langue(false);

  ecrire_fichier(appareil, "");
  EXPECT_EQ(o.reglages().value("clavier", false), true);
  EXPECT_EQ(o.appui(jeton, "depart5").statut, 200);
  EXPECT_EQ(touches(appareil), (std::vector<std::pair<int, int>>{{KEY_PLAYPAUSE, 1}, {KEY_PLAYPAUSE, 0}}));
}

}  // namespace
