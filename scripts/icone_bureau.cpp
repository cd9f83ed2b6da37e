// Draws the desktop icon at build time: the keypad of web/icone.png (scripts/icone.py, same
// 44-unit grid, ink and ivory) on a rounded ivory tile, as an RGBA PNG of the given side.
// Usage: icone_bureau SIDE OUT.png
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pave_icone.h"

namespace {

using namespace pave;

constexpr double RAYON_TUILE = 8;  // the tile's corners, in grid units
constexpr uint8_t FOND[3] = {0xF2, 0xF0, 0xEA};
constexpr uint8_t ENCRE[3] = {0x23, 0x26, 0x2B};
constexpr int ECHANTILLONS = 4;

}  // namespace

int main(int argc, char** argv) {
  const int cote = argc == 3 ? std::atoi(argv[1]) : 0;
  if (cote < 16 || cote > 1024) {
    std::fprintf(stderr, "usage: %s SIDE(16-1024) OUT.png\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(cote) * cote * 4);
  const double echelle = static_cast<double>(GRILLE) / cote;
  for (int py = 0; py < cote; ++py) {
    for (int px = 0; px < cote; ++px) {
      double tuile = 0, e = 0;
      for (int sy = 0; sy < ECHANTILLONS; ++sy) {
        for (int sx = 0; sx < ECHANTILLONS; ++sx) {
          const double x = (px + (sx + 0.5) / ECHANTILLONS) * echelle;
          const double y = (py + (sy + 0.5) / ECHANTILLONS) * echelle;
          if (!dans_rectangle_arrondi(x, y, 0, 0, GRILLE, GRILLE, RAYON_TUILE)) continue;
          tuile += 1;
          e += encre(x, y);
        }
      }
      uint8_t* p = &pixels[(static_cast<size_t>(py) * cote + px) * 4];
      const double a = e / (tuile > 0 ? tuile : 1);  // ink over the tile's part of the pixel
      for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::lround(FOND[i] * (1 - a) + ENCRE[i] * a));
      p[3] = static_cast<uint8_t>(std::lround(255 * tuile / (ECHANTILLONS * ECHANTILLONS)));
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(cote);
  image.height = static_cast<png_uint_32>(cote);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, argv[2], 0, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "icone_bureau: %s\n", image.message);
    return 1;
  }
  return 0;
}
