// QR codes read back by a real decoder (zbarimg), as a tablet camera would read them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "aides/aides.h"
#include "api/qr.h"

namespace {

// A binary PGM with the 4-module quiet zone and 6 pixels per module.
void ecrire_pgm(const std::filesystem::path& chemin, const std::vector<std::string>& modules) {
  constexpr int marge = 4, echelle = 6;
  const int cote = (static_cast<int>(modules.size()) + 2 * marge) * echelle;
  std::string image = "P5\n" + std::to_string(cote) + " " + std::to_string(cote) + "\n255\n";
  for (int y = 0; y < cote; ++y)
    for (int x = 0; x < cote; ++x) {
      const int my = y / echelle - marge, mx = x / echelle - marge;
      const bool sombre = my >= 0 && mx >= 0 && my < static_cast<int>(modules.size()) &&
                          mx < static_cast<int>(modules.size()) && modules[my][mx] == '1';
      image.push_back(sombre ? '\0' : '\xff');
    }
  ecrire_fichier(chemin, image);
}

std::string decoder(const std::filesystem::path& chemin) {
  const std::string commande = "zbarimg --raw -q '" + chemin.string() + "' 2>/dev/null";
  std::string sortie;
  if (FILE* f = popen(commande.c_str(), "r")) {
    std::array<char, 512> tampon;
    size_t n;
    while ((n = fread(tampon.data(), 1, tampon.size(), f)) > 0) sortie.append(tampon.data(), n);
    pclose(f);
  }
  while (!sortie.empty() && sortie.back() == '\n') sortie.pop_back();
  return sortie;
}

TEST(Qr, TheAddressesReadBack) {
  DossierTemporaire d;
  const std::vector<std::string> adresses = {
      "http://10.0.0.2:4280/",
      "http://192.168.178.254:65535/",
      "http://172.31.255.1:4289/",
  };
  for (const std::string& adresse : adresses) {
    SCOPED_TRACE(adresse);
    const auto modules = modules_qr(adresse);
    ASSERT_FALSE(modules.empty());
    for (const auto& ligne : modules) ASSERT_EQ(ligne.size(), modules.size());
    // The three finder patterns: a dark 7-module border at three corners.
    const std::size_t n = modules.size();
    EXPECT_EQ(modules[0].substr(0, 7), "1111111");
    EXPECT_EQ(modules[0].substr(n - 7), "1111111");
    EXPECT_EQ(modules[n - 1].substr(0, 7), "1111111");
    ecrire_pgm(d / "qr.pgm", modules);
    EXPECT_EQ(decoder(d / "qr.pgm"), adresse);
  }
}

TEST(Qr, NothingWhenTheTextCannotBeEncoded) {
  EXPECT_TRUE(modules_qr("").empty());
  // Beyond what the largest symbol holds at this correction level.
  EXPECT_TRUE(modules_qr(std::string(3000, 'a')).empty());
  // A NUL is data like any other byte.
  EXPECT_FALSE(modules_qr(std::string("a\0b", 3)).empty());
}

}  // namespace
