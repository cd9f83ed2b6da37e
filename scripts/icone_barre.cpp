// Draws the tray icon at build time: a 44 x 44 RGBA PNG, black with varying opacity (the
// keypad motif of web/icone.png), written as a file to look at and as a C++ table that the
// program embeds; with it, the opacity masks of every size a tray may want, each fitted to
// whole pixels (also written as OUT-SIDE.png beside OUT.png, to look at).
// Usage: icone_barre OUT.png OUT.cpp
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "coupes_icone.h"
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

constexpr int COTES[] = {16, 22, 24, 32, 44, 48};

std::vector<uint8_t> masque_coupe(const Coupe& c) {
  const int n = c.cote;
  std::vector<uint8_t> m(static_cast<size_t>(n) * n, 0);
  const int x0 = c.x0(), x1 = c.x1(), y0 = c.y0(), y1 = c.y1();
  const int rangees[2] = {c.rangee(0), c.rangee(1)};
  const double rayon = RAYON * n / GRILLE;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      double a = 1;
      if (c.fine) {
        int dedans = 0;
        for (int sy = 0; sy < ECHANTILLONS; ++sy)
          for (int sx = 0; sx < ECHANTILLONS; ++sx)
            dedans += dans_rectangle_arrondi(x + (sx + 0.5) / ECHANTILLONS, y + (sy + 0.5) / ECHANTILLONS, x0, y0,
                                             x1, y1, rayon);
        a = static_cast<double>(dedans) / (ECHANTILLONS * ECHANTILLONS);
      } else if ((x == x0 || x == x1 - 1) && (y == y0 || y == y1 - 1)) {
        a = 0;
      }
      for (int i = 0; i < 3; ++i) {
        const int cx = c.colonne(i);
        if (x < cx || x >= cx + c.trou) continue;
        for (int r : rangees)
          if (y >= r && y < r + c.trou) a = 0;
        if (c.fine && (y == rangees[0] + c.trou || y == rangees[1] - 1)) a = std::fmin(a, OPACITE_PALE);
      }
      m[static_cast<size_t>(y) * n + x] = static_cast<uint8_t>(std::lround(a * 255));
    }
  }
  return m;
}

std::vector<uint8_t> masque(int cote) {
  if (cote == GRILLE) {
    std::vector<uint8_t> m(GRILLE * GRILLE);
    for (int y = 0; y < GRILLE; ++y)
      for (int x = 0; x < GRILLE; ++x) m[y * GRILLE + x] = opacite(x, y);
    return m;
  }
  for (const Coupe& c : COUPES)
    if (c.cote == cote) return masque_coupe(c);
  return {};
}

// Black with the mask's opacity, as PNG bytes; empty on failure.
std::vector<uint8_t> png_de(const std::vector<uint8_t>& m, int cote) {
  std::vector<uint8_t> pixels(m.size() * 4, 0);
  for (size_t i = 0; i < m.size(); ++i) pixels[i * 4 + 3] = m[i];
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(cote);
  image.height = static_cast<png_uint_32>(cote);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t taille = 0;
  if (!png_image_write_get_memory_size(image, taille, 0, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "icone_barre: %s\n", image.message);
    return {};
  }
  std::vector<uint8_t> png(taille);
  if (!png_image_write_to_memory(&image, png.data(), &taille, 0, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "icone_barre: %s\n", image.message);
    return {};
  }
  png.resize(taille);
  return png;
}

void tableau(std::string& code, const char* nom, const std::vector<uint8_t>& octets) {
  code += std::string("extern const unsigned char ") + nom + "[] = {";
  for (size_t i = 0; i < octets.size(); ++i) {
    if (i % 16 == 0) code += "\n ";
    char octet[8];
    std::snprintf(octet, sizeof octet, " 0x%02x,", octets[i]);
    code += octet;
  }
  code += "\n};\n";
}

void ecrire(const std::string& chemin, const std::vector<uint8_t>& octets) {
  std::ofstream(chemin, std::ios::binary)
      .write(reinterpret_cast<const char*>(octets.data()), static_cast<std::streamsize>(octets.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.png OUT.cpp\n", argv[0]);
    return 2;
  }
  const std::vector<uint8_t> png = png_de(masque(GRILLE), GRILLE);
  if (png.empty()) return 1;
  ecrire(argv[1], png);

  std::string code = "// Generated at build time by scripts/icone_barre.cpp.\n#include <cstddef>\n\n";
  tableau(code, "qm_icone_barre", png);
  code += "extern const std::size_t qm_icone_barre_taille = " + std::to_string(png.size()) + ";\n\n";
  // Every side's mask, one after the other, smallest first.
  std::vector<uint8_t> masques;
  std::string cotes;
  std::string apercu = argv[1];
  if (apercu.size() > 4 && apercu.compare(apercu.size() - 4, 4, ".png") == 0) apercu.resize(apercu.size() - 4);
  for (int cote : COTES) {
    const auto m = masque(cote);
    if (m.empty()) return 1;
    masques.insert(masques.end(), m.begin(), m.end());
    cotes += " " + std::to_string(cote) + ",";
    const auto vue = png_de(m, cote);
    if (vue.empty()) return 1;
    ecrire(apercu + "-" + std::to_string(cote) + ".png", vue);
  }
  tableau(code, "qm_masques_barre", masques);
  code += "extern const int qm_cotes_barre[] = {" + cotes + " 0};\n";
  std::ofstream sortie(argv[2], std::ios::binary);
  sortie << code;
  return sortie ? 0 : 1;
}
