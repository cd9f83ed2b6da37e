// Draws the desktop icon at build time: the keypad of web/icone.png (scripts/icone.py, same
// 44-unit grid, ink and ivory) on a rounded ivory tile, as an RGBA PNG of the given side.
// Usage: icone_bureau SIDE OUT.png
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double GRILLE = 44;
constexpr double X0 = 4, Y0 = 8, X1 = 40, Y1 = 36, RAYON = 4;
constexpr int COLONNES[3][2] = {{10, 16}, {19, 25}, {28, 34}};
constexpr int RANGEES[2][2] = {{14, 20}, {24, 30}};
constexpr int PALES[2] = {20, 23};
constexpr double RAYON_TUILE = 8;  // the tile's corners, in grid units
constexpr uint8_t FOND[3] = {0xF2, 0xF0, 0xEA};
constexpr uint8_t ENCRE[3] = {0x23, 0x26, 0x2B};
constexpr int ECHANTILLONS = 4;

bool dans_rectangle_arrondi(double x, double y, double x0, double y0, double x1, double y1, double r) {
  if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
  const double cx = std::fmin(std::fmax(x, x0 + r), x1 - r);
  const double cy = std::fmin(std::fmax(y, y0 + r), y1 - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// The ink's opacity at a point of the grid, as scripts/icone.py draws it.
double encre(double x, double y) {
  if (!dans_rectangle_arrondi(x, y, X0, Y0, X1, Y1, RAYON)) return 0;
  for (const auto& c : COLONNES) {
    if (x < c[0] || x >= c[1]) continue;
    for (const auto& r : RANGEES)
      if (y >= r[0] && y < r[1]) return 0;
    for (int p : PALES)
      if (y >= p && y < p + 1) return 0x33 / 255.0;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int cote = argc == 3 ? std::atoi(argv[1]) : 0;
  if (cote < 16 || cote > 1024) {
    std::fprintf(stderr, "usage: %s SIDE(16-1024) OUT.png\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(cote) * cote * 4);
  const double echelle = GRILLE / cote;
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
