// Draws the tray icon at build time: a 44 x 44 RGBA PNG, black with varying opacity (the
// keypad motif of web/icone.png), written as a file to look at and as a C++ table that the
// program embeds. Usage: icone_barre OUT.png OUT.cpp
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int COTE = 44;
// The keypad covers columns 4 to 39 and rows 8 to 35; its corners are quarter circles.
constexpr double X0 = 4, Y0 = 8, X1 = 40, Y1 = 36, RAYON = 4;
constexpr int COLONNES[3][2] = {{10, 16}, {19, 25}, {28, 34}};  // holes, end excluded
constexpr int RANGEES[2][2] = {{14, 20}, {24, 30}};
constexpr int PALES[2] = {20, 23};  // the rows under the top holes and over the bottom ones
constexpr int ECHANTILLONS = 8;     // per side, for the coverage of the rounded corners

bool dans_pave(double x, double y) {
  if (x < X0 || x >= X1 || y < Y0 || y >= Y1) return false;
  const double cx = x < X0 + RAYON ? X0 + RAYON : x > X1 - RAYON ? X1 - RAYON : x;
  const double cy = y < Y0 + RAYON ? Y0 + RAYON : y > Y1 - RAYON ? Y1 - RAYON : y;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= RAYON * RAYON;
}

uint8_t opacite(int x, int y) {
  for (const auto& c : COLONNES) {
    if (x < c[0] || x >= c[1]) continue;
    for (const auto& r : RANGEES)
      if (y >= r[0] && y < r[1]) return 0;
    for (int p : PALES)
      if (y == p) return 0x33;
  }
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
