// Pictures on keys over real HTTP: upload, use on a key, the views, fetching, refusals.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "reglages/images.h"

using nlohmann::json;

namespace {

std::string petit_png(unsigned cote) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = cote;
  image.height = cote;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image), 0x40);
  png_alloc_size_t taille = 0;
  png_image_write_to_memory(&image, nullptr, &taille, 0, pixels.data(), 0, nullptr);
  std::string octets(taille, '\0');
  png_image_write_to_memory(&image, octets.data(), &taille, 0, pixels.data(), 0, nullptr);
  octets.resize(taille);
  return octets;
}

json touche(const std::string& id, int place, const std::optional<std::string>& image) {
  json t = {{"id", id},
            {"place", place},
            {"libelle", "Louder"},
            {"couleur", "noir"},
            {"action", {{"type", "son"}, {"commande", "plus"}}}};
  if (image) t["image"] = *image;
  return t;
}

class ImagesHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    s_.emplace(pf_, dossier_.chemin());
    ASSERT_TRUE(s_->demarrer());
  }
  void TearDown() override { s_.reset(); }

  ReponseTest envoyer(const std::string& octets, const std::string& type) {
    return http("POST", s_->url("/api/reglages/image"), {s_->admin(), "Content-Type: " + type}, octets);
  }
  ReponseTest pages(const json& touches) {
    const json corps = {{"pages", json::array({{{"nom", "Bureau"}, {"touches", touches}}})}};
    return http("POST", s_->url("/api/reglages/pages"), {s_->admin()}, corps.dump());
  }

  DossierTemporaire dossier_;
  PlateformeFactice pf_;
  std::optional<ServeurEssai> s_;
};

}  // namespace

TEST_F(ImagesHttp, UploadUseViewFetchAndCleanUp) {
  const std::string png = petit_png(16);
  auto r = envoyer(png, "image/png");
  ASSERT_EQ(r.statut, 200) << r.corps;
  const std::string nom = corps_json(r).at("image");
  EXPECT_TRUE(nom_image_valide(nom));

  // Unknown names, and a well-formed one that is not stored.
  for (const std::string& autre : {std::string(64, '0'), nom + "x", nom.substr(1), std::string("..%2freglages.json")}) {
    const auto h = http("GET", s_->url("/images/" + autre));
    EXPECT_EQ(h.statut, 404) << autre;
    EXPECT_EQ(erreur(h), "Page not found.");
  }
  // A well-formed name no file holds cannot go on a key.
  r = pages(json::array({touche("a", 0, std::string(64, 'b'))}));
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(erreur(r), "This picture is not on this computer.");

  r = pages(json::array({touche("a", 0, nom), touche("b", 1, std::nullopt)}));
  ASSERT_EQ(r.statut, 200) << r.corps;
  const std::string fichier = lire_fichier(dossier_ / "reglages.json");
  EXPECT_NE(fichier.find("\"couleur\": \"noir\",\n          \"image\": \"" + nom + "\""), std::string::npos)
      << fichier;

  // Both views name it on that key only.
  const json reglages = s_->vue_reglages();
  const json& touches = reglages.at("pages").at(0).at("touches");
  EXPECT_EQ(touches.at(0).value("image", ""), nom);
  EXPECT_FALSE(touches.at(1).contains("image"));
  const std::string jeton = s_->appairer("Android");
  ASSERT_FALSE(jeton.empty());
  const auto vue = http("GET", s_->url("/api/etat"), {"X-Jeton: " + jeton});
  ASSERT_EQ(vue.statut, 200);
  const json tablette = corps_json(vue).at("pages").at(0).at("touches");
  EXPECT_EQ(tablette.at(0).value("image", ""), nom);
  EXPECT_FALSE(tablette.at(1).contains("image"));

  // Fetched with no header at all, as an img tag asks.
  const auto h = http("GET", s_->url("/images/" + nom));
  ASSERT_EQ(h.statut, 200);
  EXPECT_EQ(h.corps, png);
  EXPECT_EQ(h.entete("Content-Type"), "image/png");
  EXPECT_EQ(h.entete("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(h.entete("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(h.entete("Content-Security-Policy"), "default-src 'none'; sandbox");

  // Once no key uses it, the next save removes it.
  r = pages(json::array({touche("b", 1, std::nullopt)}));
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(http("GET", s_->url("/images/" + nom)).statut, 404);
  EXPECT_TRUE(fichier_image(dossier_images(dossier_.chemin()), nom).empty());
}

TEST_F(ImagesHttp, RefusalsInBothLanguages) {
  struct Cas {
    std::string octets, type;
    long statut;
    const char* en;
    const char* fr;
  };
  const Cas cas[] = {
      {petit_png(4), "image/gif", 415, "Pictures must be PNG or JPEG.", "Les images doivent être en PNG ou en JPEG."},
      {petit_png(4).substr(0, 30), "image/png", 400, "This picture cannot be read.", "Cette image est illisible."},
      {petit_png(2100), "image/png", 400, "A picture is at most 2048 × 2048 pixels.",
       "Une image fait au plus 2048 × 2048 pixels."},
  };
  for (bool francais : {false, true}) {
    definir_langue(francais);
    for (const Cas& c : cas) {
      SCOPED_TRACE(c.en);
      const auto r = envoyer(c.octets, c.type);
      EXPECT_EQ(r.statut, c.statut);
      EXPECT_EQ(erreur(r), francais ? c.fr : c.en);
    }
  }
  definir_langue(false);
  // Without the settings key.
  const auto sans = http("POST", s_->url("/api/reglages/image"), {"Content-Type: image/png"}, petit_png(4));
  EXPECT_EQ(sans.statut, 401);
  EXPECT_FALSE(std::filesystem::exists(dossier_images(dossier_.chemin())));
}

TEST_F(ImagesHttp, TooLargeBody) {
  const auto r = envoyer(std::string(TAILLE_MAX_IMAGE + 1, 'x'), "image/png");
  EXPECT_EQ(r.statut, 413);
  EXPECT_EQ(erreur(r), "A picture is at most 1 MiB.");
}

// At start-up a key whose picture is gone shows none, and pictures no key uses go.
TEST(ImagesDemarrage, MissingAndUnusedPictures) {
  DossierTemporaire dossier;
  PlateformeFactice pf;
  const auto images = dossier_images(dossier.chemin());
  const auto gardee = enregistrer_image(images, petit_png(3), "image/png");
  const auto inutile = enregistrer_image(images, petit_png(5), "image/png");
  ASSERT_TRUE(gardee.ok() && inutile.ok());
  const json touches = json::array({touche("a", 0, *gardee), touche("b", 1, std::string(64, 'e'))});
  const json config = {{"pages", json::array({{{"nom", "Bureau"}, {"touches", touches}}})}};
  ecrire_fichier(dossier / "reglages.json", config.dump(2));
  ServeurEssai s(pf, dossier.chemin());
  ASSERT_TRUE(s.demarrer());
  const json vue = s.vue_reglages().at("pages").at(0).at("touches");
  EXPECT_EQ(vue.at(0).value("image", ""), *gardee);
  EXPECT_FALSE(vue.at(1).contains("image"));
  EXPECT_FALSE(fichier_image(images, *gardee).empty());
  EXPECT_TRUE(fichier_image(images, *inutile).empty());
}
