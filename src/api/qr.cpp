#include "api/qr.h"

#include <qrencode.h>

#include <memory>

std::vector<std::string> modules_qr(std::string_view texte) {
  if (texte.empty()) return {};
  // 8-bit mode takes the text as it is (libqrencode's string call would stop at a NUL);
  // level M survives a smudged or glossy tablet screen photographed at an angle.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(texte.size()), reinterpret_cast<const unsigned char*>(texte.data()), 0,
                        QR_ECLEVEL_M),
      QRcode_free);
  if (!code) return {};
  const int n = code->width;
  std::vector<std::string> lignes(static_cast<std::size_t>(n), std::string(static_cast<std::size_t>(n), '0'));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (code->data[y * n + x] & 1) lignes[y][x] = '1';
  return lignes;
}
