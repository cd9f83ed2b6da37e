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

constexpr int k_cote = 44;
// The keypad covers columns 4 to 39 and rows 8 to 35; its corners are quarter circles.
constexpr double k_x0 = 4, k_y0 = 8, k_x1 = 40, k_y1 = 36, k_rayon = 4;
constexpr int k_colonnes[3][2] = {{10, 16}, {19, 25}, {28, 34}};  // holes, end excluded
constexpr int k_rangees[2][2] = {{14, 20}, {24, 30}};
constexpr int k_pales[2] = {20, 23};  // the rows under the top holes and over the bottom ones
constexpr int k_echantillons = 8;     // per side, for the coverage of the rounded corners

bool dans_pave(double x, double y) {
  if (x < k_x0 || x >= k_x1 || y < k_y0 || y >= k_y1) return false;
  const double cx = x < k_x0 + k_rayon ? k_x0 + k_rayon : x > k_x1 - k_rayon ? k_x1 - k_rayon : x;
  const double cy = y < k_y0 + k_rayon ? k_y0 + k_rayon : y > k_y1 - k_rayon ? k_y1 - k_rayon : y;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= k_rayon * k_rayon;
}

uint8_t opacite(int x, int y) {
  for (const auto& c : k_colonnes) {
    if (x < c[0] || x >= c[1]) continue;
    for (const auto& r : k_rangees)
      if (y >= r[0] && y < r[1]) return 0;
    for (int p : k_pales)
      if (y == p) return 0x33;
  }
  int dedans = 0;
  for (int sy = 0; sy < k_echantillons; ++sy)
    for (int sx = 0; sx < k_echantillons; ++sx)
      dedans += dans_pave(x + (sx + 0.5) / k_echantillons, y + (sy + 0.5) / k_echantillons);
  return static_cast<uint8_t>((dedans * 255 + k_echantillons * k_echantillons / 2) /
                              (k_echantillons * k_echantillons));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.png OUT.cpp\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> pixels(k_cote * k_cote * 4, 0);
  for (int y = 0; y < k_cote; ++y)
    for (int x = 0; x < k_cote; ++x) pixels[(y * k_cote + x) * 4 + 3] = opacite(x, y);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = k_cote;
  image.height = k_cote;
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
