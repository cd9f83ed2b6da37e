/*
 * Checks, stores, finds and removes the pictures kept in one folder. Uploads are decoded in full
 * as PNG or JPEG before being written; icons are read from a path, checked, and checked again when
 * stored. Both end in the same storing step, which names a file by the SHA-256 of its bytes in
 * hex, so the same picture stored twice keeps one file. That bare name, without extension, is what
 * callers hold: lookup tries the known extensions, and cleaning compares names with the set still
 * in use. Refusals carry an HTTP-style status and a text.
 */
#include "reglages/images.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "base/texte.h"
#include "base/utf8.h"
#include "langue/langue.h"
#include "platform/plateforme.h"
#include "reglages/fichier_atomique.h"

namespace fs = std::filesystem;

namespace {

RefusImage refus(int statut, std::string_view texte) { return {statut, traduire(texte)}; }

constexpr std::string_view ILLISIBLE = "This picture cannot be read.";
constexpr std::string_view TROP_DE_PIXELS = "A picture is at most 2048 × 2048 pixels.";

// The bounds are inclusive, and a zero side is refused, so a buffer sized from admitted sides is
// never empty.
bool cotes_admis(unsigned largeur, unsigned hauteur) {
  return largeur > 0 && hauteur > 0 && largeur <= COTE_MAX_IMAGE && hauteur <= COTE_MAX_IMAGE;
}

Attendu<void, RefusImage> verifier_png(std::string_view octets) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, octets.data(), octets.size())) {
    png_image_free(&image);
    return echec(refus(400, ILLISIBLE));
  }
  // The declared size decides before any pixel buffer exists: a bomb is refused unallocated.
  if (!cotes_admis(image.width, image.height)) {
    png_image_free(&image);
    return echec(refus(400, TROP_DE_PIXELS));
  }
  // The format must be set before PNG_IMAGE_SIZE, which computes from it: RGBA takes 4 bytes a
  // pixel, so 2048 × 2048 needs 16 MiB.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  // Decoding every pixel is the check; the pixels are then dropped. The mask tests the error bit
  // alone, so a file that only raised a libpng warning still passes.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) ||
      (image.warning_or_error & PNG_IMAGE_ERROR) != 0) {
    png_image_free(&image);
    return echec(refus(400, ILLISIBLE));
  }
  png_image_free(&image);
  return {};
}

// libjpeg's default handler exits the process; this one jumps back instead.
struct ErreurJpeg {
  // Must stay the first member: libjpeg only keeps a pointer to this part, and sortie_jpeg casts
  // it back to the whole struct to reach `retour`.
  jpeg_error_mgr base;
  std::jmp_buf retour;
};

[[noreturn]] void sortie_jpeg(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErreurJpeg*>(info->err)->retour, 1);
}

// A warning (a truncated or corrupt stream the library would patch over) counts as damage.
void message_jpeg(j_common_ptr info, int niveau) {
  // Negative levels are warnings; the others are trace messages, dropped here.
  if (niveau < 0) sortie_jpeg(info);
}

// 0: good, 1: damaged, 2: too many pixels. No C++ object lives across the jumps.
int decoder_jpeg(const unsigned char* donnees, unsigned long taille) {
  jpeg_decompress_struct info{};
  ErreurJpeg erreur{};
  info.err = jpeg_std_error(&erreur.base);
  erreur.base.error_exit = sortie_jpeg;
  erreur.base.emit_message = message_jpeg;
  // Starts as damaged, so a jump from any library call below leaves 1 as the answer without
  // further work.
  volatile int issue = 1;
  if (setjmp(erreur.retour) == 0) {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, donnees, taille);
    jpeg_read_header(&info, TRUE);
    // The header alone gives the sides, so an oversized picture stops here, before
    // jpeg_start_decompress allocates its working buffers.
    if (!cotes_admis(info.image_width, info.image_height)) {
      issue = 2;
    } else {
      jpeg_start_decompress(&info);
      // One row, overwritten by each read since the pixels are not kept. It belongs to the
      // library's image pool, so it needs no release of its own, even after a jump.
      JSAMPARRAY ligne = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                   info.output_width * info.output_components, 1);
      while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, ligne, 1);
      jpeg_finish_decompress(&info);
      issue = 0;
    }
  }
  // Reached by the normal path and by the jump alike, so the decoder's memory is released in both.
  jpeg_destroy_decompress(&info);
  return issue;
}

Attendu<void, RefusImage> verifier_jpeg(std::string_view octets) {
  switch (decoder_jpeg(reinterpret_cast<const unsigned char*>(octets.data()), octets.size())) {
    case 0:
      return {};
    case 2:
      return echec(refus(400, TROP_DE_PIXELS));
    default:
      return echec(refus(400, ILLISIBLE));
  }
}

// Uploads are PNG or JPEG; SVG files only come from app icons, whose bytes were checked.
constexpr const char* EXTENSIONS[] = {".png", ".jpg", ".svg"};

constexpr std::string_view TYPE_SVG = "image/svg+xml";

// Any type other than PNG and SVG gives .jpg, so callers check the type first.
std::string_view extension_de(std::string_view type) {
  if (type == "image/png") return ".png";
  if (type == TYPE_SVG) return ".svg";
  return ".jpg";
}

// Writes the bytes under their name unless a file already holds them.
Attendu<std::string, RefusImage> stocker(const fs::path& dossier, std::string_view octets, std::string nom,
                                         std::string_view extension) {
  const fs::path fichier = dossier / (nom + std::string(extension));
  std::error_code ec;
  fs::create_directories(dossier, ec);
  if (ec || ::chmod(dossier.c_str(), 0700) != 0) return echec(RefusImage{500, ec ? ec.message() : std::string(std::strerror(errno))});
  // The name is the content's hash: a file already there holds these very bytes.
  if (fs::exists(fichier, ec)) return nom;
  // Each writer its own temporary name, so two uploads at once never share one.
  static std::atomic<unsigned> compteur{0};
  // The process id separates processes and the counter separates calls within one. The ending .tmp
  // is not in EXTENSIONS, so nettoyer_images passes over a write in progress.
  const fs::path temporaire =
      dossier / ("." + nom + "." + std::to_string(::getpid()) + "." + std::to_string(compteur++) + ".tmp");
  if (auto ecrit = ecrire_fichier_atomique(fichier, temporaire, octets, 0600); !ecrit)
    return echec(RefusImage{500, ecrit.erreur()});
  return nom;
}

// An <svg element start, as opposed to text that merely mentions it.
bool element_svg(std::string_view texte) {
  // The character after the name decides: "<svg>" and "<svg width" match, while "<svgfoo" does not
  // and the search goes on after it.
  for (std::size_t i = texte.find("<svg"); i != std::string_view::npos; i = texte.find("<svg", i + 1)) {
    if (i + 4 == texte.size()) return false;
    const char suite = texte[i + 4];
    if (suite == '>' || suite == '/' || suite == ' ' || suite == '\t' || suite == '\r' || suite == '\n') return true;
  }
  return false;
}

// A PNG is decoded in full, but an SVG is only checked for size, valid UTF-8 and an <svg start; it
// is not parsed. JPEG is refused for icons.
bool icone_admise(std::string_view octets, std::string_view type) {
  if (type == TYPE_SVG) return octets.size() <= TAILLE_MAX_IMAGE && utf8_valide(octets) && element_svg(octets);
  return type == "image/png" && verifier_image(octets, type).ok();
}

// At most `limite` + 1 bytes of a regular file (one more tells a longer file); none when it
// cannot be read. Never blocks on a pipe or a device.
std::optional<std::string> lire_borne(const fs::path& chemin, std::size_t limite) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once. The file kind is then
  // tested on the descriptor, so it describes the very file being read.
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> lu;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string octets(limite + 1, '\0');
    std::size_t n = 0;
    while (n < octets.size()) {
      const ssize_t r = ::read(fd, octets.data() + n, octets.size() - n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      n += static_cast<std::size_t>(r);
    }
    octets.resize(n);
    lu = std::move(octets);
  }
  ::close(fd);
  return lu;
}

}  // namespace

fs::path dossier_images(const fs::path& dossier_donnees) { return dossier_donnees / "images"; }

bool nom_image_valide(std::string_view nom) {
  if (nom.size() != 64) return false;
  for (char c : nom)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The cheap tests come first: type, then size, then decoding. The bytes must match the declared
// type, so a JPEG sent as image/png is refused with 400.
Attendu<void, RefusImage> verifier_image(std::string_view octets, std::string_view type) {
  const bool png = type == "image/png";
  if (!png && type != "image/jpeg") return echec(refus(415, "Pictures must be PNG or JPEG."));
  if (octets.size() > TAILLE_MAX_IMAGE) return echec(refus(413, "A picture is at most 1 MiB."));
  return png ? verifier_png(octets) : verifier_jpeg(octets);
}

Attendu<std::string, RefusImage> enregistrer_image(const fs::path& dossier, std::string_view octets,
                                                   std::string_view type) {
  if (auto verifie = verifier_image(octets, type); !verifie) return echec(verifie.erreur());
  return stocker(dossier, octets, en_hex(sha256(octets)), extension_de(type));
}

std::optional<IconeLue> lire_icone(const fs::path& chemin) {
  auto octets = lire_borne(chemin, TAILLE_MAX_IMAGE);
  if (!octets || octets->empty() || octets->size() > TAILLE_MAX_IMAGE) return std::nullopt;
  // Whatever lacks the PNG signature is taken as SVG for now; icone_admise then refuses it if it
  // is not.
  const bool png = octets->starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
  IconeLue icone{std::move(*octets), std::string(png ? "image/png" : TYPE_SVG), {}};
  if (!icone_admise(icone.octets, icone.type)) return std::nullopt;
  // Hashes `icone.octets`, as `octets` was moved from above.
  icone.nom = en_hex(sha256(icone.octets));
  return icone;
}

// The name is recomputed because it becomes the file name: a mismatch would break the rule that a
// name stands for its content, on which stocker relies to skip existing files.
Attendu<std::string, RefusImage> enregistrer_icone(const fs::path& dossier, const IconeLue& icone) {
  if (!icone_admise(icone.octets, icone.type) || en_hex(sha256(icone.octets)) != icone.nom)
    return echec(refus(400, ILLISIBLE));
  return stocker(dossier, icone.octets, icone.nom, extension_de(icone.type));
}

// The name is checked before it joins a path, so "../x" gives the empty path, as does a picture
// that is not found.
fs::path fichier_image(const fs::path& dossier, std::string_view nom) {
  if (!nom_image_valide(nom)) return {};
  std::error_code ec;
  for (const char* extension : EXTENSIONS) {
    fs::path fichier = dossier / (std::string(nom) + extension);
    if (fs::is_regular_file(fichier, ec)) return fichier;
  }
  return {};
}

std::string_view type_image(const fs::path& fichier) {
  if (fichier.extension() == ".png") return "image/png";
  if (fichier.extension() == ".svg") return TYPE_SVG;
  return "image/jpeg";
}

// `utilisees` holds bare names and must be complete: a stored picture missing from it is removed.
// Files with other extensions or names are left alone. A missing folder gives 0.
std::size_t nettoyer_images(const fs::path& dossier, const std::set<std::string>& utilisees) {
  std::size_t retires = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dossier, ec), fin; !ec && it != fin; it.increment(ec)) {
    const fs::path& fichier = it->path();
    const std::string ext = fichier.extension().string();
    if (std::find(std::begin(EXTENSIONS), std::end(EXTENSIONS), ext) == std::end(EXTENSIONS)) continue;
    const std::string nom = fichier.stem().string();
    if (!nom_image_valide(nom) || utilisees.count(nom) != 0) continue;
    // Kept apart from `ec`, which ends the loop: a file that cannot be removed is not counted, and
    // the rest are still visited.
    std::error_code ec_retrait;
    if (fs::remove(fichier, ec_retrait)) ++retires;
  }
  return retires;
}
