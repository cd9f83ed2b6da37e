// The menu-bar shell over a fake toolkit: when the settings page opens (a page in the private
// folder that forwards to its address), the menu's items, the retitle after a language
// change, Quit, and the defects that stop the process.
#include <gtest/gtest.h>
#include <png.h>

#include <thread>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "application/barre.h"
#include "etat/etat.h"
#include "langue/langue.h"

namespace {

const std::string CLE = "AbCdEfGhIjKlMnOpQrStUvWxYz012-_9";
const std::string OUVERTURE = "ouvrir http://127.0.0.1:4281/reglages#cle=" + CLE;

// The platform's calls, with each page that was opened replaced by the address it forwards to.
std::vector<std::string> appels_lus(const PlateformeFactice& pf) {
  std::vector<std::string> r;
  for (const auto& a : pf.appels()) {
    if (a.rfind("ouvrir ", 0) != 0) {
      r.push_back(a);
      continue;
    }
    const std::string page = a.substr(7);
    // Never the key itself on the opener's command line.
    EXPECT_EQ(page.find(CLE), std::string::npos) << page;
    r.push_back("ouvrir " + page_vers(page));
  }
  return r;
}

class Coquille : public ::testing::Test {
 protected:
  void SetUp() override { definir_langue(false); }
  void TearDown() override { definir_langue(false); }

  // Runs the shell to the end of the script; openings run in line so that they are seen.
  int lancer(bool premier_lancement, std::string_view png = icone_integree()) {
    return executer_barre(p, premier_lancement, barre, png, [](std::function<void()> f) { f(); });
  }
  std::vector<std::string> ouvertures() const {
    std::vector<std::string> r;
    for (const auto& a : appels_lus(pf))
      if (a.rfind("ouvrir ", 0) == 0) r.push_back(a);
    return r;
  }
  std::vector<std::string> titres() const {
    std::vector<std::string> r;
    for (const auto& a : barre.appels())
      if (a.rfind("titrer ", 0) == 0) r.push_back(a);
    return r;
  }

  PriveTemporaire prive;
  PlateformeFactice pf;
  Partage p{"/tmp/quillmarsh-factice", CLE, 4281, pf};
  BarreFactice barre;
};

TEST(CoquilleCas, WhenTheSettingsPageOpens) {
  struct Cas {
    const char* nom;
    bool premier_lancement;
    CreationElement creation;
    std::function<void(BarreFactice&)> script;
    size_t ouvertures;
    bool adresse_affichee;  // the address on standard output: the way in without a tray
  };
  const Cas cas[] = {
      {"first start", true, CreationElement::faite, nullptr, 1, false},
      {"later start", false, CreationElement::faite, nullptr, 0, false},
      {"no status item", false, CreationElement::impossible, nullptr, 1, true},
      {"no status item at first start: once", true, CreationElement::impossible, nullptr, 1, true},
      {"open chosen", false, CreationElement::faite, [](BarreFactice& b) { b.choisir("e1"); }, 1, false},
      {"reopen", false, CreationElement::faite, [](BarreFactice& b) { b.reouvrir(); }, 1, false},
      {"open, reopen, open", true, CreationElement::faite,
       [](BarreFactice& b) {
         b.choisir("e1");
         b.reouvrir();
         b.choisir("e1");
       },
       4, false},
      {"the separator and unknown identifiers", false, CreationElement::faite,
       [](BarreFactice& b) {
         b.choisir("e2");
         b.choisir("inconnu");
         b.poster(std::string());
         b.choisir("E1");
       },
       0, false},
  };
  PriveTemporaire prive;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    PlateformeFactice pf;
    Partage p{"/tmp/quillmarsh-factice", CLE, 4281, pf};
    BarreFactice barre;
    barre.creation_ = c.creation;
    if (c.script) c.script(barre);
    testing::internal::CaptureStdout();
    const int statut = executer_barre(p, c.premier_lancement, barre, icone_integree(),
                                      [](std::function<void()> f) { f(); });
    const std::string sortie = testing::internal::GetCapturedStdout();
    EXPECT_EQ(statut, -1);  // still running when the script ran out
    EXPECT_EQ(appels_lus(pf), std::vector<std::string>(c.ouvertures, OUVERTURE));
    EXPECT_EQ(sortie, c.adresse_affichee ? OUVERTURE.substr(7) + "\n" : "");
    const std::vector<std::string> debut = {"entree e1 Open settings…", "separateur e2",
                                            "entree e3 Quit Quillmarsh", "element 44x44 Quillmarsh"};
    EXPECT_EQ(barre.appels(), debut);  // nothing retitled, removed or ended
    // The shell's retitle is in place: the first one installed is kept, so this one never runs.
    bool autre = false;
    p.rafraichir_menu.installer([&autre] { autre = true; });
    p.rafraichir_menu.appeler();
    EXPECT_FALSE(autre);
  }
}

TEST_F(Coquille, QuitRemovesTheItemAndEndsWithStatusZero) {
  barre.choisir("e3");
  barre.choisir("e1");  // comes after Quit: never handled
  EXPECT_EQ(lancer(true), 0);
  EXPECT_EQ(barre.appels(), (std::vector<std::string>{"entree e1 Open settings…", "separateur e2",
                                                      "entree e3 Quit Quillmarsh", "element 44x44 Quillmarsh",
                                                      "retirer", "terminer 0"}));
  EXPECT_EQ(ouvertures(), std::vector<std::string>{OUVERTURE});  // the first start's only
}

TEST_F(Coquille, TheMenuFollowsTheLanguage) {
  barre.plus_tard([this] {
    definir_langue(true);
    // As the settings API does, from a request thread; the event is queued before it returns.
    std::thread([this] { p.rafraichir_menu.appeler(); }).join();
    // Back to English once that retitle has been handled.
    barre.plus_tard([this] {
      definir_langue(false);
      p.rafraichir_menu.appeler();
      barre.choisir("e1");
    });
  });
  EXPECT_EQ(lancer(false), -1);
  EXPECT_EQ(titres(), (std::vector<std::string>{"titrer e1 Ouvrir les réglages…", "titrer e3 Quitter Quillmarsh",
                                                "titrer e1 Open settings…", "titrer e3 Quit Quillmarsh"}));
  // A retitle opens nothing; the item keeps its identifier across languages.
  EXPECT_EQ(ouvertures(), std::vector<std::string>{OUVERTURE});
}

TEST_F(Coquille, AStartInFrench) {
  definir_langue(true);
  EXPECT_EQ(lancer(false), -1);
  const auto a = barre.appels();
  ASSERT_GE(a.size(), 3u);
  EXPECT_EQ(a[0], "entree e1 Ouvrir les réglages…");
  EXPECT_EQ(a[2], "entree e3 Quitter Quillmarsh");
}

// The built-in icon, pixel by pixel: black everywhere, a rounded keypad with six holes.
TEST(IconeIntegree, TheDrawing) {
  const auto icone = decoder_icone(icone_integree());
  ASSERT_TRUE(icone) << icone.erreur();
  ASSERT_EQ(icone->largeur, 44u);
  ASSERT_EQ(icone->hauteur, 44u);
  ASSERT_EQ(icone->pixels.size(), 44u * 44 * 4);
  auto alpha = [&](int x, int y) { return icone->pixels[(y * 44 + x) * 4 + 3]; };
  auto colonne_de_trou = [](int x) { return (x >= 10 && x <= 15) || (x >= 19 && x <= 24) || (x >= 28 && x <= 33); };
  int partiels = 0;
  for (int y = 0; y < 44; ++y) {
    for (int x = 0; x < 44; ++x) {
      SCOPED_TRACE("x " + std::to_string(x) + " y " + std::to_string(y));
      const auto* px = &icone->pixels[(y * 44 + x) * 4];
      EXPECT_EQ(px[0] | px[1] | px[2], 0);
      const bool pave = x >= 4 && x <= 39 && y >= 8 && y <= 35;
      const bool coin = pave && (x < 8 || x > 35) && (y < 12 || y > 31);
      const bool trou = colonne_de_trou(x) && ((y >= 14 && y <= 19) || (y >= 24 && y <= 29));
      const bool pale = colonne_de_trou(x) && (y == 20 || y == 23);
      if (!pave || trou)
        EXPECT_EQ(alpha(x, y), 0);
      else if (pale)
        EXPECT_EQ(alpha(x, y), 0x33);
      else if (!coin)
        EXPECT_EQ(alpha(x, y), 0xff);
      else
        partiels += alpha(x, y) > 0 && alpha(x, y) < 0xff;
    }
  }
  // Each corner is rounded over a few pixels of partial opacity, and its tip is cut.
  EXPECT_GE(partiels, 8);
  for (auto [x, y] : {std::pair{4, 8}, {39, 8}, {4, 35}, {39, 35}}) EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  for (auto [x, y] : {std::pair{8, 8}, {4, 12}, {35, 35}, {39, 31}}) EXPECT_EQ(alpha(x, y), 0xff) << x << "," << y;
}

// Every side a tray may want, black and light, from one drawing: the 44 one is the PNG's.
TEST(IconeIntegree, EverySideInBothForms) {
  const JeuIcones jeu = icones_integrees();
  EXPECT_EQ(jeu.nom, "org.quillmarsh.Quillmarsh-symbolic");
  ASSERT_EQ(jeu.sombres.size(), 6u);
  ASSERT_EQ(jeu.claires.size(), 6u);
  const uint32_t cotes[] = {16, 22, 24, 32, 44, 48};
  const auto png = decoder_icone(icone_integree());
  ASSERT_TRUE(png);
  for (size_t i = 0; i < 6; ++i) {
    const IconeRvba& noire = jeu.sombres[i];
    const IconeRvba& claire = jeu.claires[i];
    SCOPED_TRACE(cotes[i]);
    ASSERT_EQ(noire.largeur, cotes[i]);
    ASSERT_EQ(noire.hauteur, cotes[i]);
    ASSERT_EQ(claire.largeur, cotes[i]);
    ASSERT_EQ(noire.pixels.size(), size_t{cotes[i]} * cotes[i] * 4);
    ASSERT_EQ(claire.pixels.size(), noire.pixels.size());
    size_t encre = 0;
    for (size_t j = 0; j < noire.pixels.size(); j += 4) {
      EXPECT_EQ(noire.pixels[j] | noire.pixels[j + 1] | noire.pixels[j + 2], 0);
      EXPECT_EQ(claire.pixels[j], 0xF2);
      EXPECT_EQ(claire.pixels[j + 1], 0xF0);
      EXPECT_EQ(claire.pixels[j + 2], 0xEA);
      EXPECT_EQ(claire.pixels[j + 3], noire.pixels[j + 3]);  // the same drawing
      encre += noire.pixels[j + 3] != 0;
    }
    // About the keypad's share of the grid: 36 x 28 less six holes, out of 44 x 44.
    const double part = static_cast<double>(encre) / (cotes[i] * cotes[i]);
    EXPECT_NEAR(part, (36.0 * 28 - 6 * 36) / (44 * 44), 0.08);
    if (cotes[i] == 44) EXPECT_EQ(noire.pixels, png->pixels);
  }
}

// The shell offers every form before it creates the item, on each start event.
TEST(IconeIntegree, TheShellOffersThemBeforeTheItem) {
  struct BarreQuiNote : BarreFactice {
    std::vector<std::string> notes;
    void proposer_icones(const JeuIcones& jeu) override {
      notes.push_back("icones " + std::to_string(jeu.sombres.size()) + " " + std::to_string(jeu.claires.size()) +
                      " " + jeu.nom);
    }
    CreationElement creer_element(const IconeRvba& icone, const std::string& infobulle) override {
      notes.push_back("element");
      return BarreFactice::creer_element(icone, infobulle);
    }
  };
  PriveTemporaire prive;
  PlateformeFactice pf;
  Partage p{"/tmp/quillmarsh-factice", CLE, 4281, pf};
  BarreQuiNote barre;
  executer_barre(p, false, barre, icone_integree(), [](std::function<void()> f) { f(); });
  EXPECT_EQ(barre.notes, (std::vector<std::string>{"icones 6 6 org.quillmarsh.Quillmarsh-symbolic", "element"}));
}

std::string png_de(uint32_t largeur, uint32_t hauteur) {
  std::vector<uint8_t> pixels(static_cast<size_t>(largeur) * hauteur * 4, 0);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = largeur;
  image.height = hauteur;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t taille = 0;
  png_image_write_get_memory_size(image, taille, 0, pixels.data(), 0, nullptr);
  std::string r(taille, '\0');
  png_image_write_to_memory(&image, r.data(), &taille, 0, pixels.data(), 0, nullptr);
  r.resize(taille);
  return r;
}

TEST(IconeIntegree, DecodingOtherImages) {
  EXPECT_EQ(decoder_icone("").erreur(), "icône PNG");
  EXPECT_EQ(decoder_icone("GIF89a").erreur(), "icône PNG");
  EXPECT_EQ(decoder_icone(icone_integree().substr(0, 60)).erreur(), "icône PNG");  // cut inside the data
  EXPECT_EQ(decoder_icone(png_de(513, 1)).erreur(), "taille de l'icône");
  EXPECT_EQ(decoder_icone(png_de(1, 513)).erreur(), "taille de l'icône");
  const auto petite = decoder_icone(png_de(1, 512));
  ASSERT_TRUE(petite);
  EXPECT_EQ(petite->pixels.size(), 512u * 4);
}

using CoquilleMort = Coquille;

TEST_F(CoquilleMort, AFaultStopsTheProcessWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lancer(false, "pas une image"), testing::ExitedWithCode(1), "icône PNG");
  EXPECT_EXIT(lancer(false, png_de(600, 1)), testing::ExitedWithCode(1), "taille de l'icône");
  barre.creation_ = CreationElement::pixels_refuses;
  EXPECT_EXIT(lancer(true), testing::ExitedWithCode(1), "icône RVBA");
  barre.creation_ = CreationElement::faite;
  barre.refuser_entrees_ = true;
  EXPECT_EXIT(lancer(true), testing::ExitedWithCode(1), "menu de la barre");
}

}  // namespace
