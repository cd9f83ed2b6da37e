// Draws the desktop icon at build time: the keypad of web/icone.png (scripts/icone.py, same
// 44-unit grid, ink and ivory) on a rounded ivory tile, as an RGBA PNG of the given side, or
// as SVG: the same tile for any size ("scalable"), or the keypad alone in one colour on the
// 16-pixel cut of the tray icon ("symbolic", which desktops recolour to their panel's text).
// Usage: icone_bureau SIDE OUT.png | icone_bureau scalable|symbolic OUT.svg
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "coupes_icone.h"
#include "pave_icone.h"

namespace {

using namespace pave;

constexpr double RAYON_TUILE = 8;  // the tile's corners, in grid units
constexpr uint8_t FOND[3] = {0xF2, 0xF0, 0xEA};
constexpr uint8_t ENCRE[3] = {0x23, 0x26, 0x2B};
constexpr int ECHANTILLONS = 4;

std::string nombre(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%g", v);
  return t;
}

std::string couleur(const uint8_t (&c)[3]) {
  char t[8];
  std::snprintf(t, sizeof t, "#%02x%02x%02x", c[0], c[1], c[2]);
  return t;
}

std::string rectangle(double x0, double y0, double x1, double y1) {
  return "M" + nombre(x0) + " " + nombre(y0) + "H" + nombre(x1) + "V" + nombre(y1) + "H" + nombre(x0) + "Z";
}

// The keypad's outline with its quarter-circle corners, then the holes; filled even-odd.
std::string contour_arrondi(double x0, double y0, double x1, double y1, double r) {
  const std::string rr = nombre(r) + " " + nombre(r) + " 0 0 1 ";
  return "M" + nombre(x0 + r) + " " + nombre(y0) + "H" + nombre(x1 - r) + "A" + rr + nombre(x1) + " " +
         nombre(y0 + r) + "V" + nombre(y1 - r) + "A" + rr + nombre(x1 - r) + " " + nombre(y1) + "H" +
         nombre(x0 + r) + "A" + rr + nombre(x0) + " " + nombre(y1 - r) + "V" + nombre(y0 + r) + "A" + rr +
         nombre(x0 + r) + " " + nombre(y0) + "Z";
}

// The desktop icon as drawn on the grid: the tile, the keypad, and the pale rows as ink of
// their opacity in the holes' openings.
std::string svg_echelonnable() {
  std::string trous;
  std::string pales;
  for (const auto& c : COLONNES) {
    trous += rectangle(c[0], RANGEES[0][0], c[1], PALES[0] + 1);
    trous += rectangle(c[0], PALES[1], c[1], RANGEES[1][1]);
    for (int p : PALES) pales += rectangle(c[0], p, c[1], p + 1);
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(GRILLE) + "\" height=\"" +
         std::to_string(GRILLE) + "\" viewBox=\"0 0 " + std::to_string(GRILLE) + " " + std::to_string(GRILLE) +
         "\">\n  <path fill=\"" + couleur(FOND) + "\" d=\"" + contour_arrondi(0, 0, GRILLE, GRILLE, RAYON_TUILE) +
         "\"/>\n  <path fill=\"" + couleur(ENCRE) + "\" fill-rule=\"evenodd\" d=\"" +
         contour_arrondi(X0, Y0, X1, Y1, RAYON) + trous + "\"/>\n  <path fill=\"" + couleur(ENCRE) +
         "\" fill-opacity=\"" + nombre(OPACITE_PALE) + "\" d=\"" + pales + "\"/>\n</svg>\n";
}

// The 16-pixel cut, whole pixels only: sharp where symbolic icons are shown, at 16.
std::string svg_symbolique() {
  const Coupe& c = COUPES[0];
  const int x0 = c.x0(), x1 = c.x1(), y0 = c.y0(), y1 = c.y1();
  std::string d = "M" + std::to_string(x0 + 1) + " " + std::to_string(y0) + "H" + std::to_string(x1 - 1) + "V" +
                  std::to_string(y0 + 1) + "H" + std::to_string(x1) + "V" + std::to_string(y1 - 1) + "H" +
                  std::to_string(x1 - 1) + "V" + std::to_string(y1) + "H" + std::to_string(x0 + 1) + "V" +
                  std::to_string(y1 - 1) + "H" + std::to_string(x0) + "V" + std::to_string(y0 + 1) + "H" +
                  std::to_string(x0 + 1) + "Z";
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j)
      d += rectangle(c.colonne(i), c.rangee(j), c.colonne(i) + c.trou, c.rangee(j) + c.trou);
  const std::string cote = std::to_string(c.cote);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + cote + "\" height=\"" + cote +
         "\" viewBox=\"0 0 " + cote + " " + cote + "\">\n  <path fill=\"#bebebe\" fill-rule=\"evenodd\" d=\"" +
         d + "\"/>\n</svg>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::strcmp(argv[1], "scalable") == 0 || std::strcmp(argv[1], "symbolic") == 0)) {
    std::ofstream sortie(argv[2], std::ios::binary);
    sortie << (argv[1][1] == 'c' ? svg_echelonnable() : svg_symbolique());
    return sortie ? 0 : 1;
  }
  const int cote = argc == 3 ? std::atoi(argv[1]) : 0;
  if (cote < 16 || cote > 1024) {
    std::fprintf(stderr, "usage: %s SIDE(16-1024) OUT.png | %s scalable|symbolic OUT.svg\n", argv[0], argv[0]);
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
