// Draws the tray icon at build time: a 44 x 44 RGBA PNG, black with varying opacity (the
// keypad motif of web/icone.png), written as a file to look at and as a C++ table that the
// program embeds. Usage: icone_barre OUT.png OUT.cpp
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pave_icone.h"

namespace {

using namespace pave;

constexpr int COTE = GRILLE;
constexpr int ECHANTILLONS = 8;  // per side, for the coverage of the rounded corners

// Whole pixels: holes and pale rows fall on pixel edges; only the outline is sampled.
uint8_t opacite(int x, int y) {
  const double interieur = encre_interieure(x + 0.5, y + 0.5);
  if (interieur < 1) return static_cast<uint8_t>(std::lround(interieur * 255));
  int dedans = 0;
  for (int sy = 0; sy < ECHANTILLONS; ++sy)
    for (int sx = 0; sx < ECHANTILLONS; ++sx)
      dedans += dans_pave(x + (sx + 0.5) / ECHANTILLONS, y + (sy + 0.5) / ECHANTILLONS);
  return static_cast<uint8_t>((dedans * 255 + ECHANTILLONS * ECHANTILLONS / 2) /
                              (ECHANTILLONS * ECHANTILLONS));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.png OUT.cpp\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> pixels(COTE * COTE * 4, 0);
  for (int y = 0; y < COTE; ++y)
    for (int x = 0; x < COTE; ++x) pixels[(y * COTE + x) * 4 + 3] = opacite(x, y);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = COTE;
  image.height = COTE;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t taille = 0;
  if (!png_image_write_get_memory_size(image, taille, 0, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "icone_barre: %s\n", image.message);
    return 1;
  }
  std::vector<uint8_t> png(taille);
  if (!png_image_write_to_memory(&image, png.data(), &taille, 0, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "icone_barre: %s\n", image.message);
    return 1;
  }
  png.resize(taille);

  std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                 static_cast<std::streamsize>(png.size()));
  std::string code = "// Generated at build time by scripts/icone_barre.cpp.\n#include <cstddef>\n\n"
                     "extern const unsigned char qm_icone_barre[] = {";
  for (size_t i = 0; i < png.size(); ++i) {
    if (i % 16 == 0) code += "\n ";
    char octet[8];
    std::snprintf(octet, sizeof octet, " 0x%02x,", png[i]);
    code += octet;
  }
  code += "\n};\nextern const std::size_t qm_icone_barre_taille = " + std::to_string(png.size()) + ";\n";
  std::ofstream sortie(argv[2], std::ios::binary);
  sortie << code;
  return sortie ? 0 : 1;
}
