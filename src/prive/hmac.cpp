/*
 * Computes HMAC-SHA256 by hashing the message behind one padded form of the key, then that digest
 * behind another, and compares two texts without stopping at the first difference.
 */
#include "prive/hmac.h"

#include <cstddef>
#include <string>

#include "platform/plateforme.h"

std::array<unsigned char, 32> hmac_sha256(std::string_view cle, std::string_view message) {
  constexpr std::size_t BLOC = 64;  // SHA-256's block size
  std::array<unsigned char, BLOC> k{};
  if (cle.size() > BLOC) {
    // A key of 65 bytes or more is replaced by its 32-byte digest; one of up to 64 is used as it
    // is. The rest of k stays zero.
    const auto condense = sha256(cle);
    for (std::size_t i = 0; i < condense.size(); ++i) k[i] = condense[i];
  } else {
    for (std::size_t i = 0; i < cle.size(); ++i) k[i] = static_cast<unsigned char>(cle[i]);
  }
  std::string interieur(BLOC, '\0');
  std::string exterieur(BLOC, '\0');
  for (std::size_t i = 0; i < BLOC; ++i) {
    interieur[i] = static_cast<char>(k[i] ^ 0x36);
    exterieur[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  interieur.append(message);
  const auto premier = sha256(interieur);
  exterieur.append(reinterpret_cast<const char*>(premier.data()), premier.size());
  return sha256(exterieur);
}

bool egal_en_temps_constant(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;  // lengths are public: proofs have a fixed one
  // volatile keeps the compiler from ending the loop once a difference is found.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}
