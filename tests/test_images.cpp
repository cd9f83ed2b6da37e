// Pictures on keys: the decoding checks, storage under the hash, and the clean-up.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "langue/langue.h"
#include "reglages/config.h"
#include "aides/aides.h"
#include "reglages/images.h"
#include "reglages/validation.h"

namespace fs = std::filesystem;

namespace {

// Builds a PNG whose samples all have the value 0x80, three bytes per pixel, through the shared
// png_rgb helper. An empty result is reported as a failure, but the string is still returned and
// the test goes on.
std::string png_valide(unsigned largeur, unsigned hauteur) {
  // Widening the width first makes the whole product a size_t: 2048 × 2048 gives 12582912 bytes of
  // samples.
  std::string octets = png_rgb(largeur, hauteur, std::vector<unsigned char>(std::size_t{largeur} * hauteur * 3, 0x80));
  EXPECT_FALSE(octets.empty());
  return octets;
}

// Compresses an RGB picture in memory with libjpeg. The calls follow the order the library needs:
// error manager, create, destination, dimensions and colour space, defaults, start, one write per
// row, finish.
std::string jpeg_valide(unsigned largeur, unsigned hauteur) {
  jpeg_compress_struct info{};
  jpeg_error_mgr erreur{};
  // The error manager is set before jpeg_create_compress, which may already report an error
  // through it. The standard one ends the process on a fatal error, so no return code is checked
  // below.
  info.err = jpeg_std_error(&erreur);
  jpeg_create_compress(&info);
  unsigned char* tampon = nullptr;
  unsigned long taille = 0;
  // A null buffer with size 0 makes libjpeg allocate the output itself. Both variables hold their
  // final values only after jpeg_finish_compress.
  jpeg_mem_dest(&info, &tampon, &taille);
  info.image_width = largeur;
  info.image_height = hauteur;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so it has to be set before this call.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> ligne(largeur * 3);
  for (unsigned y = 0; y < hauteur; ++y) {
    // A pattern that varies along and across the rows, cut to a byte: x = 40, y = 0 gives 280,
    // stored as 24.
    for (unsigned x = 0; x < largeur * 3; ++x) ligne[x] = static_cast<unsigned char>((x * 7 + y * 13) & 0xff);
    JSAMPROW rang = ligne.data();
    jpeg_write_scanlines(&info, &rang, 1);
  }
  jpeg_finish_compress(&info);
  // The bytes are copied out before the buffer is freed, with the length that jpeg_finish_compress
  // settled.
  std::string octets(reinterpret_cast<char*>(tampon), taille);
  jpeg_destroy_compress(&info);
  // jpeg_destroy_compress does not release the memory destination's buffer. It came from malloc,
  // so it goes back through free.
  std::free(tampon);
  return octets;
}

// A PNG chunk: length, type, data, CRC over type and data.
std::string morceau(const char* type, const std::string& donnees) {
  std::string m;
  // The length counts the data alone, without type or CRC, and is written most significant byte
  // first: 13 bytes of header data give 00 00 00 0D.
  const auto n = static_cast<uint32_t>(donnees.size());
  for (int i = 3; i >= 0; --i) m.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  m += type;
  m += donnees;
  // Skips the four length bytes, since the CRC covers type and data only. This relies on the type
  // being exactly four letters.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(m.data() + 4), static_cast<uInt>(m.size() - 4));
  for (int i = 3; i >= 0; --i) m.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
  return m;
}

// A well-formed header declaring 100000 × 100000 RGBA pixels, followed by a few compressed zeros.
std::string bombe_png() {
  // Writes a 32-bit number most significant byte first, as PNG wants it: 100000 is 0x186A0 and
  // becomes 00 01 86 A0.
  auto mot = [](uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
  };
  // Two 4-byte sides and five single bytes make the 13 bytes of an IHDR: 8 bits per sample, colour
  // type 6 for RGBA, then compression, filter and interlacing at 0. The brace list keeps the zero
  // bytes, which would cut short a plain C string.
  std::string ihdr = mot(100000) + mot(100000) + std::string{8, 6, 0, 0, 0};
  std::string zeros(64 * 1024, '\0');
  // compressBound gives the worst-case size for the buffer. compress then replaces it with the
  // real size, to which the string is cut, so that no padding ends up in the IDAT chunk.
  uLongf taille = compressBound(zeros.size());
  std::string comprime(taille, '\0');
  compress(reinterpret_cast<Bytef*>(comprime.data()), &taille, reinterpret_cast<const Bytef*>(zeros.data()),
           zeros.size());
  comprime.resize(taille);
  return std::string("\x89PNG\r\n\x1a\n", 8) + morceau("IHDR", ihdr) + morceau("IDAT", comprime) +
         morceau("IEND", "");
}

// Gives each test its own new folder under /tmp and starts it in English. The pictures folder path
// comes from dossier_images, so tests that need files outside it put them directly under racine_.
class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    definir_langue(false);
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // six X's.
    char modele[] = "/tmp/qm_images_XXXXXX";
    ASSERT_NE(::mkdtemp(modele), nullptr);
    racine_ = modele;
    dossier_ = dossier_images(racine_);
  }
  void TearDown() override {
    // A test may have switched to French, and the language is shared by the whole process, so it
    // is put back for the tests that follow.
    definir_langue(false);
    fs::remove_all(racine_);
  }
  fs::path racine_, dossier_;
};

}  // namespace

// Runs verifier_image over a table of bytes and declared types. A refusal must carry both the HTTP
// status and the English message; the status 0 and empty message of accepted rows are not
// compared.
TEST_F(Images, DecodingChecksTable) {
  const std::string png = png_valide(40, 30);
  const std::string jpeg = jpeg_valide(40, 30);
  struct Cas {
    const char* nom;
    std::string octets;
    std::string type;
    bool ok;
    int statut;
    const char* message;
  };
  // The limit holds for each side by itself: 2048 × 2048 passes, while 2049 × 10 is refused
  // although it has far fewer pixels. The bomb must get the dimensions message, not the unreadable
  // one, so its declared size has to be judged before its pixels are decoded.
  const Cas cas[] = {
      {"good PNG", png, "image/png", true, 0, ""},
      {"good JPEG", jpeg, "image/jpeg", true, 0, ""},
      {"largest PNG", png_valide(2048, 2048), "image/png", true, 0, ""},
      {"truncated PNG", png.substr(0, png.size() / 2), "image/png", false, 400, "This picture cannot be read."},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2), "image/jpeg", false, 400, "This picture cannot be read."},
      {"wrong magic PNG", "GIF89a" + png.substr(6), "image/png", false, 400, "This picture cannot be read."},
      {"wrong magic JPEG", "XX" + jpeg.substr(2), "image/jpeg", false, 400, "This picture cannot be read."},
      {"PNG sent as JPEG", png, "image/jpeg", false, 400, "This picture cannot be read."},
      {"empty", "", "image/png", false, 400, "This picture cannot be read."},
      {"too many pixels PNG", png_valide(2049, 10), "image/png", false, 400, "A picture is at most 2048 × 2048 pixels."},
      {"too many pixels JPEG", jpeg_valide(10, 2049), "image/jpeg", false, 400,
       "A picture is at most 2048 × 2048 pixels."},
      {"PNG bomb", bombe_png(), "image/png", false, 400, "A picture is at most 2048 × 2048 pixels."},
      {"too large", png + std::string(TAILLE_MAX_IMAGE, '\0'), "image/png", false, 413, "A picture is at most 1 MiB."},
      {"GIF type", png, "image/gif", false, 415, "Pictures must be PNG or JPEG."},
      {"SVG type", "<svg/>", "image/svg+xml", false, 415, "Pictures must be PNG or JPEG."},
      {"no type", png, "", false, 415, "Pictures must be PNG or JPEG."},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto r = verifier_image(c.octets, c.type);
    // Stops the test on a mismatch, because erreur() below is meant for a refused result only.
    ASSERT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.erreur().statut, c.statut);
      EXPECT_EQ(r.erreur().message, c.message);
    }
  }
}

// The inputs are wrong in more than one way, which fixes the order of the checks: "x" sent as GIF
// is refused for its type, and the oversized run of x's for its size, before either is found
// unreadable.
TEST_F(Images, RefusalsInFrench) {
  definir_langue(true);
  EXPECT_EQ(verifier_image("x", "image/gif").erreur().message, "Les images doivent être en PNG ou en JPEG.");
  EXPECT_EQ(verifier_image(std::string(TAILLE_MAX_IMAGE + 1, 'x'), "image/png").erreur().message,
            "Une image fait au plus 1 Mio.");
  EXPECT_EQ(verifier_image(bombe_png(), "image/png").erreur().message, "Une image fait au plus 2048 × 2048 pixels.");
  EXPECT_EQ(verifier_image("x", "image/jpeg").erreur().message, "Cette image est illisible.");
}

// Follows a picture from enregistrer_image back through fichier_image and type_image. The name
// returned has no extension; the extension on disk comes from the type, and lookup by name finds
// it again.
TEST_F(Images, StoredOnceUnderTheHashPrivately) {
  const std::string png = png_valide(8, 8);
  const auto nom = enregistrer_image(dossier_, png, "image/png");
  ASSERT_TRUE(nom.ok()) << nom.erreur().message;
  EXPECT_TRUE(nom_image_valide(*nom));
  const fs::path fichier = dossier_ / (*nom + ".png");
  EXPECT_EQ(fichier_image(dossier_, *nom), fichier);
  EXPECT_EQ(type_image(fichier), "image/png");
  struct stat s {};
  ASSERT_EQ(::stat(fichier.c_str(), &s), 0);
  // The mask drops the file-type bits but keeps setuid, setgid and sticky, so the comparison
  // covers every permission bit.
  EXPECT_EQ(s.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dossier_.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0700u);
  std::ifstream lu(fichier, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lu), {}), png);

  // The same bytes again: the same name, still one file, no temporary left.
  const auto encore = enregistrer_image(dossier_, png, "image/png");
  ASSERT_TRUE(encore.ok());
  EXPECT_EQ(*encore, *nom);
  const auto jpeg = enregistrer_image(dossier_, jpeg_valide(8, 8), "image/jpeg");
  ASSERT_TRUE(jpeg.ok());
  EXPECT_EQ(type_image(fichier_image(dossier_, *jpeg)), "image/jpeg");
  // One PNG and one JPEG. A duplicate or a forgotten temporary file would raise the count to 3.
  EXPECT_EQ(std::distance(fs::directory_iterator(dossier_), fs::directory_iterator()), 2);

  // A refused picture writes nothing.
  EXPECT_FALSE(enregistrer_image(dossier_, "x", "image/png").ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(dossier_), fs::directory_iterator()), 2);
}

// A name is exactly 64 lowercase hex digits, and fichier_image gives an empty path for anything
// else.
TEST_F(Images, NamesAreStrictHex) {
  const std::string bon(64, 'a');
  EXPECT_TRUE(nom_image_valide(bon));
  // The "../" name is padded to 64 characters, so only its characters can get it refused, not its
  // length.
  for (const std::string& mauvais : std::vector<std::string>{std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                    std::string(63, 'a') + "g", std::string("../") + std::string(61, 'a'),
                                    std::string()}) {
    EXPECT_FALSE(nom_image_valide(mauvais)) << mauvais;
    EXPECT_TRUE(fichier_image(dossier_, mauvais).empty());
  }
  // A well-formed name also gives an empty path when no such picture is stored.
  EXPECT_TRUE(fichier_image(dossier_, bon).empty());
}

TEST_F(Images, CleanUpRemovesOnlyUnusedPictures) {
  // Different sides give different bytes, hence three separate names and files.
  const auto a = enregistrer_image(dossier_, png_valide(4, 4), "image/png");
  const auto b = enregistrer_image(dossier_, png_valide(5, 5), "image/png");
  const auto c = enregistrer_image(dossier_, jpeg_valide(6, 6), "image/jpeg");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // A file that is not a picture of ours stays.
  std::ofstream(dossier_ / "notes.txt") << "x";
  // The list names the pictures to keep, and the result counts the files removed: a and c here,
  // whatever their type. The second call below returns 0, so the text file is not counted either.
  EXPECT_EQ(nettoyer_images(dossier_, {*b}), 2u);
  EXPECT_TRUE(fichier_image(dossier_, *a).empty());
  EXPECT_FALSE(fichier_image(dossier_, *b).empty());
  EXPECT_TRUE(fichier_image(dossier_, *c).empty());
  EXPECT_TRUE(fs::exists(dossier_ / "notes.txt"));
  EXPECT_EQ(nettoyer_images(dossier_, {*b}), 0u);
  // No folder yet: nothing to do, no error.
  EXPECT_EQ(nettoyer_images(racine_ / "absent", {}), 0u);
}

// An app's icon: a PNG that passes the checks, or an SVG of UTF-8 text with an <svg element;
// read through a cap, never from anything but a regular file.
TEST_F(Images, AppIconsReadAndChecked) {
  const std::string png = png_valide(32, 32);
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"><circle r=\"4\"/></svg>";
  struct Cas {
    const char* nom;
    std::string octets;
    const char* type;  // none: no icon
  };
  // The padded SVG rows sit on both sides of the limit: exactly TAILLE_MAX_IMAGE bytes is
  // accepted, one more is not. A JPEG is refused here although verifier_image takes it as a key
  // picture.
  const Cas cas[] = {
      {"PNG", png, "image/png"},
      {"PNG under the other name", png, "image/png"},
      {"SVG", svg, "image/svg+xml"},
      {"SVG with a prolog and a byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- x -->\n<svg\n>" , "image/svg+xml"},
      {"SVG of 1 MiB", svg + std::string(TAILLE_MAX_IMAGE - svg.size(), ' '), "image/svg+xml"},
      {"SVG one byte over 1 MiB", svg + std::string(TAILLE_MAX_IMAGE - svg.size() + 1, ' '), nullptr},
      {"PNG over 1 MiB", png + std::string(TAILLE_MAX_IMAGE, '\0'), nullptr},
      {"truncated PNG", png.substr(0, png.size() / 2), nullptr},
      {"PNG bomb", bombe_png(), nullptr},
      {"too many pixels", png_valide(2049, 4), nullptr},
      {"JPEG", jpeg_valide(8, 8), nullptr},
      {"SVG not UTF-8", "<svg>\xff\xfe</svg>", nullptr},
      {"text naming svg only", "<svgx/> <!-- <svg", nullptr},
      {"XPM", "/* XPM */\nstatic char *x[] = {};\n", nullptr},
      {"empty", "", nullptr},
  };
  fs::create_directories(racine_ / "icones");
  // The row number picks the extension, .png for even and .svg for odd, so the order of the table
  // matters: row 1 is a PNG named .svg and row 2 an SVG named .png. Inserting a row shifts this
  // for those after it.
  int i = 0;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // Named as a theme names them; the bytes decide.
    const fs::path f = racine_ / "icones" / (std::to_string(i) + (i % 2 ? ".svg" : ".png"));
    ++i;
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // lire_icone opens the file.
    std::ofstream(f, std::ios::binary) << c.octets;
    const auto icone = lire_icone(f);
    ASSERT_EQ(icone.has_value(), c.type != nullptr);
    if (!icone) continue;
    EXPECT_EQ(icone->type, c.type);
    EXPECT_EQ(icone->octets, c.octets);
    EXPECT_TRUE(nom_image_valide(icone->nom));
  }
  // Neither a folder, a missing file nor a pipe (which would block the reader) is an icon.
  ASSERT_EQ(::mkfifo((racine_ / "tube.svg").c_str(), 0600), 0);
  for (const char* autre : {"icones", "absent.svg", "tube.svg"}) EXPECT_FALSE(lire_icone(racine_ / autre)) << autre;
}

TEST_F(Images, AppIconsStoredAsPicturesSvgIncluded) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  fs::create_directories(racine_ / "icones");
  std::ofstream(racine_ / "icones/a.svg", std::ios::binary) << svg;
  std::ofstream(racine_ / "icones/b.png", std::ios::binary) << png_valide(16, 16);
  const auto a = lire_icone(racine_ / "icones/a.svg");
  const auto b = lire_icone(racine_ / "icones/b.png");
  ASSERT_TRUE(a && b);
  const auto nom_a = enregistrer_icone(dossier_, *a);
  const auto nom_b = enregistrer_icone(dossier_, *b);
  ASSERT_TRUE(nom_a.ok() && nom_b.ok());
  // lire_icone already works out the name and enregistrer_icone stores under that same one, so a
  // caller can refer to the icon before it is stored.
  EXPECT_EQ(*nom_a, a->nom);
  const fs::path fichier = dossier_ / (a->nom + ".svg");
  EXPECT_EQ(fichier_image(dossier_, a->nom), fichier);
  EXPECT_EQ(type_image(fichier), "image/svg+xml");
  EXPECT_EQ(fichier_image(dossier_, b->nom), dossier_ / (b->nom + ".png"));
  struct stat st {};
  ASSERT_EQ(::stat(fichier.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream lu(fichier, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lu), {}), svg);

  // Bytes that no longer match their name, or no longer pass the checks, are not stored.
  IconeLue autre = *a;
  // The added space leaves a readable SVG, but nom still belongs to the bytes without it.
  autre.octets += " ";
  EXPECT_FALSE(enregistrer_icone(dossier_, autre).ok());
  // The name set below has the right form but belongs to other bytes, and the content has no <svg
  // element.
  IconeLue truquee{"<script>1</script>", "image/svg+xml", {}};
  truquee.nom = autre.nom;
  EXPECT_FALSE(enregistrer_icone(dossier_, truquee).ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(dossier_), fs::directory_iterator()), 2);

  // The clean-up treats them as any picture.
  EXPECT_EQ(nettoyer_images(dossier_, {b->nom}), 1u);
  EXPECT_TRUE(fichier_image(dossier_, a->nom).empty());
  EXPECT_FALSE(fichier_image(dossier_, b->nom).empty());
}

// Checks the optional image member through writing, reading and validation: absent from the text
// when unset, kept by a round trip when set.
TEST(ImageDeTouche, WrittenOnlyWhenSetAndReadBack) {
  definir_langue(false);
  Config c = config_par_defaut();
  const std::string sans = ecrire_config(c);
  EXPECT_EQ(sans.find("\"image\""), std::string::npos);
  auto relu = lire_config(sans);
  ASSERT_TRUE(relu.ok()) << relu.erreur();
  // Comparing the rewritten text with the first one covers every member written, without listing
  // them.
  EXPECT_EQ(ecrire_config(*relu), sans);

  // A reference into c, so each later change of t.image also changes what ecrire_config and
  // valider_pages see.
  Touche& t = c.pages.at(0).touches.at(0);
  t.image = std::string(64, 'c');
  const std::string avec = ecrire_config(c);
  const auto ordre = vers_json(t);
  std::vector<std::string> membres;
  for (const auto& [nom, _] : ordre.items()) membres.push_back(nom);
  // The order is part of the check: this is not alphabetical, so the JSON type must keep members
  // in the order they were added.
  EXPECT_EQ(membres, (std::vector<std::string>{"id", "place", "libelle", "couleur", "image", "action"}));
  relu = lire_config(avec);
  ASSERT_TRUE(relu.ok()) << relu.erreur();
  EXPECT_EQ(relu->pages.at(0).touches.at(0).image, t.image);
  EXPECT_EQ(ecrire_config(*relu), avec);

  // The format is checked when the pages are saved.
  EXPECT_EQ(valider_pages(c.pages), std::nullopt);
  // Wrong case at the right length, too short, and a path: each must be refused with the same
  // message.
  for (const std::string& mauvais : {std::string(64, 'C'), std::string(10, 'c'), std::string("../x")}) {
    t.image = mauvais;
    EXPECT_EQ(valider_pages(c.pages), "Invalid picture name.") << mauvais;
  }
}
