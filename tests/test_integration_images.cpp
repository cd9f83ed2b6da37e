// Pictures on keys over real HTTP: upload, use on a key, the views, fetching, refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "etat/etat.h"
#include "base/texte.h"
#include "langue/langue.h"
#include "platform/plateforme.h"
#include "reglages/images.h"

using nlohmann::json;

namespace {

std::string petit_png(unsigned cote) {
  return png_rgb(cote, cote, std::vector<unsigned char>(std::size_t{cote} * cote * 3, 0x40));
}

// Random pixels do not compress: the file is about 3 bytes a pixel.
std::string png_aleatoire(unsigned cote) {
  std::vector<unsigned char> pixels(std::size_t{cote} * cote * 3);
  std::mt19937 hasard(cote);
  for (unsigned char& p : pixels) p = static_cast<unsigned char>(hasard());
  return png_rgb(cote, cote, pixels);
}

std::string hex_sha256(const std::string& octets) { return en_hex(sha256(octets)); }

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

// Past the half mebibyte other bodies stop at, up to the picture's own limit.
TEST_F(ImagesHttp, APictureNearOneMebibyteIsTaken) {
  const std::string grande = png_aleatoire(560);
  ASSERT_GT(grande.size(), 900u * 1024);
  ASSERT_LE(grande.size(), TAILLE_MAX_IMAGE);
  const auto r = envoyer(grande, "image/png");
  ASSERT_EQ(r.statut, 200) << r.corps.substr(0, 200);
  const std::string nom = corps_json(r).at("image");
  const auto h = http("GET", s_->url("/images/" + nom));
  ASSERT_EQ(h.statut, 200);
  EXPECT_EQ(h.corps, grande);
  // One byte past the limit, and well past it (left unread).
  for (std::size_t taille : {TAILLE_MAX_IMAGE + 1, 2 * TAILLE_MAX_IMAGE}) {
    std::string trop = grande;
    trop.resize(taille, 'x');
    const auto refus = envoyer(trop, "image/png");
    EXPECT_EQ(refus.statut, 413) << taille;
    EXPECT_EQ(erreur(refus), "A picture is at most 1 MiB.") << taille;
  }
}

// A key's "image" that is not a picture name: of the wrong JSON type, the request is
// unreadable, as for every member of a key; a text not of 64 lower-case hex digits is refused
// by the checks with its own message.
TEST_F(ImagesHttp, MalformedPictureMemberOfAKey) {
  for (const json& mauvais : {json(5), json(nullptr), json(true), json::array({std::string(64, 'a')}),
                              json::object({{"nom", std::string(64, 'a')}})}) {
    json t = touche("a", 0, std::nullopt);
    t["image"] = mauvais;
    const auto r = pages(json::array({t}));
    EXPECT_EQ(r.statut, 400) << mauvais.dump();
    EXPECT_EQ(erreur(r), "Unreadable request.") << mauvais.dump();
  }
  for (bool francais : {false, true}) {
    definir_langue(francais);
    for (const std::string& mauvais :
         {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g'),
          "../" + std::string(61, 'a'), std::string(63, 'a') + ".", std::string(63, 'a') + std::string(1, '\0')}) {
      const auto r = pages(json::array({touche("a", 0, mauvais)}));
      EXPECT_EQ(r.statut, 422) << mauvais;
      EXPECT_EQ(erreur(r), francais ? "Nom d'image invalide." : "Invalid picture name.") << mauvais;
    }
  }
  definir_langue(false);
  // Nothing was saved.
  EXPECT_EQ(lire_fichier(dossier_ / "reglages.json").find("\"image\""), std::string::npos);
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

namespace {

const std::string ICONE_SVG =
    "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
    "<rect width=\"8\" height=\"8\" fill=\"#c00\"/></svg>\n";

// Apps of a folder, some with an icon file the platform names.
class IconesHttp : public ImagesHttp {
 protected:
  void SetUp() override {
    applis_ = dossier_ / "Applications";
    std::filesystem::create_directories(applis_);
    for (const char* nom : {"Png.app", "Svg.app", "Sans.app", "Abime.app", "Xpm.app", "Double.app"})
      ecrire_fichier(applis_ / nom, "");
    const auto icones = dossier_ / "icones";
    std::filesystem::create_directories(icones);
    png_ = petit_png(24);
    ecrire_fichier(icones / "png.png", png_);
    ecrire_fichier(icones / "svg.svg", ICONE_SVG);
    ecrire_fichier(icones / "abime.png", png_.substr(0, 40));
    ecrire_fichier(icones / "xpm.svg", "/* XPM */ static char* x[] = {\"<svg\"};");
    pf_.dossiers_apps_ = {applis_};
    pf_.icones_apps_ = {{applis_ / "Png.app", icones / "png.png"},
                        {applis_ / "Double.app", icones / "png.png"},
                        {applis_ / "Svg.app", icones / "svg.svg"},
                        {applis_ / "Abime.app", icones / "abime.png"},
                        {applis_ / "Xpm.app", icones / "xpm.svg"}};
    ImagesHttp::SetUp();
  }

  // The list, by app name.
  std::map<std::string, json> liste() {
    const auto r = http("GET", s_->url("/api/reglages/applications"), {s_->admin()});
    EXPECT_EQ(r.statut, 200) << r.corps;
    std::map<std::string, json> parNom;
    for (const json& a : corps_json(r)) parNom[a.at("nom")] = a;
    return parNom;
  }

  std::filesystem::path applis_;
  std::string png_;
};

}  // namespace

TEST_F(IconesHttp, TheListNamesIconsThatAreServedLikePictures) {
  auto apps = liste();
  ASSERT_EQ(apps.size(), 6u);
  const std::string png = hex_sha256(png_), svg = hex_sha256(ICONE_SVG);
  EXPECT_EQ(apps.at("Png").value("icone", ""), png);
  EXPECT_EQ(apps.at("Double").value("icone", ""), png);
  EXPECT_EQ(apps.at("Svg").value("icone", ""), svg);
  // Without an icon, or with one that is no picture: the entry as it always was.
  for (const char* nom : {"Sans", "Abime", "Xpm"})
    EXPECT_EQ(apps.at(nom).dump(), json({{"nom", nom}, {"chemin", (applis_ / (std::string(nom) + ".app")).string()}}).dump())
        << nom;

  struct Cas {
    std::string nom, octets, type;
  };
  for (const Cas& c : {Cas{png, png_, "image/png"}, Cas{svg, ICONE_SVG, "image/svg+xml"}}) {
    SCOPED_TRACE(c.type);
    // Fetched as an img tag asks, with no header: known by its name only.
    const auto h = http("GET", s_->url("/images/" + c.nom));
    ASSERT_EQ(h.statut, 200);
    EXPECT_EQ(h.corps, c.octets);
    EXPECT_EQ(h.entete("Content-Type"), c.type);
    EXPECT_EQ(h.entete("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(h.entete("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(h.entete("Content-Security-Policy"), "default-src 'none'; sandbox");
  }
  // A refused icon's bytes are served under no name.
  EXPECT_EQ(http("GET", s_->url("/images/" + hex_sha256(png_.substr(0, 40)))).statut, 404);

  // An icon whose file changed since the list is no longer served.
  ecrire_fichier(dossier_ / "icones/svg.svg", ICONE_SVG + "<!-- -->");
  EXPECT_EQ(http("GET", s_->url("/images/" + svg)).statut, 404);
  // The next list names the new bytes and forgets the old ones.
  apps = liste();
  EXPECT_EQ(apps.at("Svg").value("icone", ""), hex_sha256(ICONE_SVG + "<!-- -->"));
  EXPECT_EQ(http("GET", s_->url("/images/" + hex_sha256(ICONE_SVG + "<!-- -->"))).statut, 200);
  EXPECT_EQ(http("GET", s_->url("/images/" + png)).statut, 200);
}

TEST_F(IconesHttp, AKeyWithTheAppIconStoresItAsAPicture) {
  const std::string png = hex_sha256(png_), svg = hex_sha256(ICONE_SVG);
  // Before any list, an icon's name is no picture of this computer.
  auto r = pages(json::array({touche("a", 0, png)}));
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(erreur(r), "This picture is not on this computer.");

  liste();
  r = pages(json::array({touche("a", 0, png), touche("b", 1, svg), touche("c", 2, std::nullopt)}));
  ASSERT_EQ(r.statut, 200) << r.corps;
  const auto images = dossier_images(dossier_.chemin());
  for (const auto& [nom, extension, octets] :
       {std::tuple{png, ".png", png_}, std::tuple{svg, ".svg", ICONE_SVG}}) {
    const auto fichier = images / (nom + extension);
    EXPECT_EQ(fichier_image(images, nom), fichier);
    EXPECT_EQ(lire_fichier(fichier), octets);
    struct stat st {};
    ASSERT_EQ(::stat(fichier.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  // The tablet view names them as any stored picture, and they outlive the icon files.
  const std::string jeton = s_->appairer("Android");
  ASSERT_FALSE(jeton.empty());
  const auto vue = http("GET", s_->url("/api/etat"), {"X-Jeton: " + jeton});
  ASSERT_EQ(vue.statut, 200);
  const json touches = corps_json(vue).at("pages").at(0).at("touches");
  EXPECT_EQ(touches.at(0).value("image", ""), png);
  EXPECT_EQ(touches.at(1).value("image", ""), svg);
  EXPECT_FALSE(touches.at(2).contains("image"));
  std::filesystem::remove_all(dossier_ / "icones");
  const auto h = http("GET", s_->url("/images/" + svg));
  ASSERT_EQ(h.statut, 200);
  EXPECT_EQ(h.corps, ICONE_SVG);
  EXPECT_EQ(h.entete("Content-Type"), "image/svg+xml");
  EXPECT_EQ(h.entete("Content-Security-Policy"), "default-src 'none'; sandbox");

  // Unused, a copied icon goes like any picture.
  r = pages(json::array({touche("a", 0, png)}));
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_TRUE(fichier_image(images, svg).empty());
  EXPECT_FALSE(fichier_image(images, png).empty());
}

TEST_F(IconesHttp, AnIconChangedOrUnknownIsRefused) {
  liste();
  const std::string svg = hex_sha256(ICONE_SVG);
  // The file changed after the list: its bytes no longer have that name.
  ecrire_fichier(dossier_ / "icones/svg.svg", ICONE_SVG + " ");
  for (bool francais : {false, true}) {
    definir_langue(francais);
    for (const std::string& nom : {svg, hex_sha256(png_.substr(0, 40)), std::string(64, '7')}) {
      const auto r = pages(json::array({touche("a", 0, nom)}));
      EXPECT_EQ(r.statut, 400) << nom;
      EXPECT_EQ(erreur(r), francais ? "Cette image n'est pas sur cet ordinateur." : "This picture is not on this computer.");
    }
  }
  definir_langue(false);
  EXPECT_FALSE(std::filesystem::exists(dossier_images(dossier_.chemin()) / (svg + ".svg")));
}

// A picture deleted while the program was stopped: the key comes back without it, and only the
// settings page is told, until the pages are saved again.
TEST(ImagesDemarrage, AMissingPictureIsToldToTheSettingsPageUntilTheNextSave) {
  DossierTemporaire dossier;
  PlateformeFactice pf;
  std::string nom, gardee;
  {
    ServeurEssai s(pf, dossier.chemin());
    ASSERT_TRUE(s.demarrer());
    for (auto [cote, vers] : {std::pair{6u, &nom}, std::pair{7u, &gardee}}) {
      const auto r = http("POST", s.url("/api/reglages/image"), {s.admin(), "Content-Type: image/png"}, petit_png(cote));
      ASSERT_EQ(r.statut, 200) << r.corps;
      *vers = corps_json(r).at("image");
    }
    const json touches = json::array({touche("a", 0, nom), touche("b", 1, gardee), touche("c", 2, std::nullopt)});
    const json corps = {{"pages", json::array({{{"nom", "Bureau"}, {"touches", touches}}})}};
    const auto r = http("POST", s.url("/api/reglages/pages"), {s.admin()}, corps.dump());
    ASSERT_EQ(r.statut, 200) << r.corps;
    // Nothing is missing: the view has no such member at all.
    EXPECT_EQ(r.corps.find("image_absente"), std::string::npos);
  }
  ASSERT_TRUE(std::filesystem::remove(fichier_image(dossier_images(dossier.chemin()), nom)));

  ServeurEssai s(pf, dossier.chemin());
  ASSERT_TRUE(s.demarrer());
  const json reglages = s.vue_reglages().at("pages").at(0).at("touches");
  EXPECT_FALSE(reglages.at(0).contains("image"));
  EXPECT_EQ(reglages.at(0).value("image_absente", false), true);
  EXPECT_EQ(reglages.at(1).value("image", ""), gardee);
  EXPECT_FALSE(reglages.at(1).contains("image_absente"));
  EXPECT_FALSE(reglages.at(2).contains("image_absente"));
  // The tablets only see a key without a picture.
  const std::string jeton = s.appairer("Android");
  ASSERT_FALSE(jeton.empty());
  const auto vue = http("GET", s.url("/api/etat"), {"X-Jeton: " + jeton});
  ASSERT_EQ(vue.statut, 200);
  EXPECT_EQ(vue.corps.find("image_absente"), std::string::npos);
  EXPECT_FALSE(corps_json(vue).at("pages").at(0).at("touches").at(0).contains("image"));

  // A save of the pages, whatever it holds, ends the telling; its answer already shows it.
  const json touches = json::array({touche("a", 0, std::nullopt), touche("b", 1, gardee)});
  const json corps = {{"pages", json::array({{{"nom", "Bureau"}, {"touches", touches}}})}};
  const auto r = http("POST", s.url("/api/reglages/pages"), {s.admin()}, corps.dump());
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(r.corps.find("image_absente"), std::string::npos);
  EXPECT_EQ(s.vue_reglages().dump().find("image_absente"), std::string::npos);
}
