/*
 * Trims, lowers and hex-encodes text byte by byte, without consulting the locale.
 */
#include "base/texte.h"

std::string_view rogner(std::string_view texte, std::string_view blancs) {
  const std::size_t debut = texte.find_first_not_of(blancs);
  if (debut == std::string_view::npos) return {};
  // The result is a view into `texte`, valid only as long as its bytes. For " ab " debut is 1, the
  // last kept index 2, the length 2.
  return texte.substr(debut, texte.find_last_not_of(blancs) - debut + 1);
}

std::string minuscules_ascii(std::string_view texte) {
  std::string r(texte);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string en_hex(std::span<const unsigned char> octets) {
  static constexpr char chiffres[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(octets.size() * 2);
  for (unsigned char c : octets) {
    // High half first: 0x3F gives "3f".
    hex.push_back(chiffres[c >> 4]);
    hex.push_back(chiffres[c & 15]);
  }
  return hex;
}
