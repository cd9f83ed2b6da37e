/*
 * Decodes, checks, repairs, trims, counts, encodes and lower-cases UTF-8 text, with constant
 * tables as the only shared data. Reading goes through `decoder`, which judges one sequence at the
 * front of a view; callers then drop the bytes it reports and call again. They differ in how they
 * treat invalid input: lire_point reports length 0, lire_ou_remplacer steps over one byte, and
 * utf8_remplace skips the whole bad subpart. Lower-casing decodes a point, maps it through a
 * sorted range table and encodes the result again.
 */
#include "base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// A sequence read from the start of a text: either one valid code point, or the maximal
// subpart of an invalid sequence (the longest prefix that some valid sequence starts with,
// at least one byte).
struct Decodage {
  // Stays 0 when the sequence is invalid, so `valide` must be tested before this is used: a real
  // U+0000 also reads as 0.
  char32_t valeur = 0;
  std::size_t longueur = 0;
  bool valide = false;
};

// `s` must not be empty, as byte 0 is read unchecked. The returned length is at least 1 even for
// invalid input, which is what makes the callers' loops end.
Decodage decoder(std::string_view s) {
  const auto octet = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = octet(0);
  if (b < 0x80) return {b, 1, true};
  std::size_t longueur = 0;
  char32_t v = 0;
  // Only the second byte ever has a narrower range. After E0 it starts at A0, because E0 A0 80 is
  // U+0800, the first code point that needs three bytes; a lower second byte would spell a value
  // that fits in two.
  unsigned char bas = 0x80, haut = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    longueur = 2;
    v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    longueur = 3;
    v = b & 0x0F;
    if (b == 0xE0) bas = 0xA0;   // no overlong forms
    if (b == 0xED) haut = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    longueur = 4;
    v = b & 0x07;
    // F0 90 80 80 is U+10000; a second byte below 90 would be an overlong form.
    if (b == 0xF0) bas = 0x90;
    if (b == 0xF4) haut = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};  // C0, C1 and F5 to FF start nothing; 80 to BF only continue
  }
  for (std::size_t k = 1; k < longueur; ++k) {
    const unsigned char min = k == 1 ? bas : 0x80, max = k == 1 ? haut : 0xBF;
    // The size test comes first, so a truncated text is never read past its end. The k bytes
    // accepted so far form the bad subpart: E2 82 at the end of the text gives length 2, while E0
    // 80 fails at k = 1 and gives length 1, leaving 80 to be judged on its own.
    if (k >= s.size() || octet(k) < min || octet(k) > max) return {0, k, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    v = (v << 6) | (octet(k) & 0x3F);
  }
  return {v, longueur, true};
}

// The code point at the start of `s` (not empty); a byte that is not part of valid UTF-8 reads
// as U+FFFD, one byte long, so that scans move on by one byte.
PointUtf8 lire_ou_remplacer(std::string_view s) {
  const Decodage d = decoder(s);
  // The length is 1 here and not d.longueur, so a truncated E2 82 counts as two points in
  // points_de_code, whereas utf8_remplace turns it into a single U+FFFD.
  return d.valide ? PointUtf8{d.valeur, d.longueur} : PointUtf8{0xFFFD, 1};
}

// Runs of the simple lower-case mapping of Unicode 14.0: every `pas`-th code point from
// `premier` to `dernier` maps to itself plus `ecart`.
struct Plage {
  char32_t premier, dernier;
  // Signed, as some lower-case forms lie below their capital: U+0178 maps to U+00FF with -121.
  int32_t ecart;
  // Used as a divisor in `minuscule`, so it must not be 0. A step of 2 fits alphabets where
  // capitals and small letters alternate: U+0100 maps to U+0101, which is itself left alone.
  uint8_t pas;
};

// The ranges must stay in ascending order and must not overlap, because `minuscule` searches them
// by bisection. U+0130 is left out on purpose: its lower-case form takes two code points, and
// `minuscules` handles it.
constexpr Plage MINUSCULES[] = {
    {0x41, 0x5A, 32, 1}, {0xC0, 0xD6, 32, 1}, {0xD8, 0xDE, 32, 1}, {0x100, 0x12E, 1, 2},
    {0x132, 0x136, 1, 2}, {0x139, 0x147, 1, 2}, {0x14A, 0x176, 1, 2}, {0x178, 0x178, -121, 1},
    {0x179, 0x17D, 1, 2}, {0x181, 0x181, 210, 1}, {0x182, 0x184, 1, 2}, {0x186, 0x186, 206, 1},
    {0x187, 0x187, 1, 1}, {0x189, 0x18A, 205, 1}, {0x18B, 0x18B, 1, 1}, {0x18E, 0x18E, 79, 1},
    {0x18F, 0x18F, 202, 1}, {0x190, 0x190, 203, 1}, {0x191, 0x191, 1, 1}, {0x193, 0x193, 205, 1},
    {0x194, 0x194, 207, 1}, {0x196, 0x196, 211, 1}, {0x197, 0x197, 209, 1}, {0x198, 0x198, 1, 1},
    {0x19C, 0x19C, 211, 1}, {0x19D, 0x19D, 213, 1}, {0x19F, 0x19F, 214, 1}, {0x1A0, 0x1A4, 1, 2},
    {0x1A6, 0x1A6, 218, 1}, {0x1A7, 0x1A7, 1, 1}, {0x1A9, 0x1A9, 218, 1}, {0x1AC, 0x1AC, 1, 1},
    {0x1AE, 0x1AE, 218, 1}, {0x1AF, 0x1AF, 1, 1}, {0x1B1, 0x1B2, 217, 1}, {0x1B3, 0x1B5, 1, 2},
    {0x1B7, 0x1B7, 219, 1}, {0x1B8, 0x1B8, 1, 1}, {0x1BC, 0x1BC, 1, 1}, {0x1C4, 0x1C4, 2, 1},
    {0x1C5, 0x1C5, 1, 1}, {0x1C7, 0x1C7, 2, 1}, {0x1C8, 0x1C8, 1, 1}, {0x1CA, 0x1CA, 2, 1},
    {0x1CB, 0x1DB, 1, 2}, {0x1DE, 0x1EE, 1, 2}, {0x1F1, 0x1F1, 2, 1}, {0x1F2, 0x1F4, 1, 2},
    {0x1F6, 0x1F6, -97, 1}, {0x1F7, 0x1F7, -56, 1}, {0x1F8, 0x21E, 1, 2}, {0x220, 0x220, -130, 1},
    {0x222, 0x232, 1, 2}, {0x23A, 0x23A, 10795, 1}, {0x23B, 0x23B, 1, 1}, {0x23D, 0x23D, -163, 1},
    {0x23E, 0x23E, 10792, 1}, {0x241, 0x241, 1, 1}, {0x243, 0x243, -195, 1}, {0x244, 0x244, 69, 1},
    {0x245, 0x245, 71, 1}, {0x246, 0x24E, 1, 2}, {0x370, 0x372, 1, 2}, {0x376, 0x376, 1, 1},
    {0x37F, 0x37F, 116, 1}, {0x386, 0x386, 38, 1}, {0x388, 0x38A, 37, 1}, {0x38C, 0x38C, 64, 1},
    {0x38E, 0x38F, 63, 1}, {0x391, 0x3A1, 32, 1}, {0x3A3, 0x3AB, 32, 1}, {0x3CF, 0x3CF, 8, 1},
    {0x3D8, 0x3EE, 1, 2}, {0x3F4, 0x3F4, -60, 1}, {0x3F7, 0x3F7, 1, 1}, {0x3F9, 0x3F9, -7, 1},
    {0x3FA, 0x3FA, 1, 1}, {0x3FD, 0x3FF, -130, 1}, {0x400, 0x40F, 80, 1}, {0x410, 0x42F, 32, 1},
    {0x460, 0x480, 1, 2}, {0x48A, 0x4BE, 1, 2}, {0x4C0, 0x4C0, 15, 1}, {0x4C1, 0x4CD, 1, 2},
    {0x4D0, 0x52E, 1, 2}, {0x531, 0x556, 48, 1}, {0x10A0, 0x10C5, 7264, 1},
    {0x10C7, 0x10C7, 7264, 1}, {0x10CD, 0x10CD, 7264, 1}, {0x13A0, 0x13EF, 38864, 1},
    {0x13F0, 0x13F5, 8, 1}, {0x1C90, 0x1CBA, -3008, 1}, {0x1CBD, 0x1CBF, -3008, 1},
    {0x1E00, 0x1E94, 1, 2}, {0x1E9E, 0x1E9E, -7615, 1}, {0x1EA0, 0x1EFE, 1, 2},
    {0x1F08, 0x1F0F, -8, 1}, {0x1F18, 0x1F1D, -8, 1}, {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1}, {0x1F48, 0x1F4D, -8, 1}, {0x1F59, 0x1F5F, -8, 2},
    {0x1F68, 0x1F6F, -8, 1}, {0x1F88, 0x1F8F, -8, 1}, {0x1F98, 0x1F9F, -8, 1},
    {0x1FA8, 0x1FAF, -8, 1}, {0x1FB8, 0x1FB9, -8, 1}, {0x1FBA, 0x1FBB, -74, 1},
    {0x1FBC, 0x1FBC, -9, 1}, {0x1FC8, 0x1FCB, -86, 1}, {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD8, 0x1FD9, -8, 1}, {0x1FDA, 0x1FDB, -100, 1}, {0x1FE8, 0x1FE9, -8, 1},
    {0x1FEA, 0x1FEB, -112, 1}, {0x1FEC, 0x1FEC, -7, 1}, {0x1FF8, 0x1FF9, -128, 1},
    {0x1FFA, 0x1FFB, -126, 1}, {0x1FFC, 0x1FFC, -9, 1}, {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1}, {0x212B, 0x212B, -8262, 1}, {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1}, {0x2183, 0x2183, 1, 1}, {0x24B6, 0x24CF, 26, 1},
    {0x2C00, 0x2C2F, 48, 1}, {0x2C60, 0x2C60, 1, 1}, {0x2C62, 0x2C62, -10743, 1},
    {0x2C63, 0x2C63, -3814, 1}, {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1}, {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1},
    {0x2C70, 0x2C70, -10782, 1}, {0x2C72, 0x2C72, 1, 1}, {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1}, {0x2C80, 0x2CE2, 1, 2}, {0x2CEB, 0x2CED, 1, 2},
    {0x2CF2, 0x2CF2, 1, 1}, {0xA640, 0xA66C, 1, 2}, {0xA680, 0xA69A, 1, 2}, {0xA722, 0xA72E, 1, 2},
    {0xA732, 0xA76E, 1, 2}, {0xA779, 0xA77B, 1, 2}, {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2}, {0xA78B, 0xA78B, 1, 1}, {0xA78D, 0xA78D, -42280, 1},
    {0xA790, 0xA792, 1, 2}, {0xA796, 0xA7A8, 1, 2}, {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1}, {0xA7B4, 0xA7C2, 1, 2},
    {0xA7C4, 0xA7C4, -48, 1}, {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1},
    {0xA7C7, 0xA7C9, 1, 2}, {0xA7D0, 0xA7D0, 1, 1}, {0xA7D6, 0xA7D8, 1, 2}, {0xA7F5, 0xA7F5, 1, 1},
    {0xFF21, 0xFF3A, 32, 1}, {0x10400, 0x10427, 40, 1}, {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1}, {0x1057C, 0x1058A, 39, 1}, {0x1058C, 0x10592, 39, 1},
    {0x10594, 0x10595, 39, 1}, {0x10C80, 0x10CB2, 64, 1}, {0x118A0, 0x118BF, 32, 1},
    {0x16E40, 0x16E5F, 32, 1}, {0x1E900, 0x1E921, 34, 1},
};

char32_t minuscule(char32_t c) {
  // Finds the first range that ends at or after c. That range may still begin after c, or step
  // over it, hence the tests on the next line; the end check must come first, as `it` cannot be
  // dereferenced there.
  auto it = std::lower_bound(std::begin(MINUSCULES), std::end(MINUSCULES), c,
                             [](const Plage& p, char32_t v) { return p.dernier < v; });
  if (it == std::end(MINUSCULES) || c < it->premier || (c - it->premier) % it->pas != 0) return c;
  // The sum is done in signed arithmetic so that negative offsets work: 0x178 - 121 = 0xFF.
  return static_cast<char32_t>(static_cast<int32_t>(c) + it->ecart);
}

}  // namespace

PointUtf8 lire_point(std::string_view s) {
  // `decoder` reads the first byte without checking, so the empty text has to be answered here.
  if (s.empty()) return {};
  const Decodage d = decoder(s);
  if (!d.valide) return {};
  return {d.valeur, d.longueur};
}

bool utf8_valide(std::string_view s) {
  while (!s.empty()) {
    const Decodage d = decoder(s);
    if (!d.valide) return false;
    s.remove_prefix(d.longueur);
  }
  return true;
}

std::string utf8_remplace(std::string_view s) {
  std::string r;
  // Only a first estimate: one stray byte grows into the three bytes of U+FFFD.
  r.reserve(s.size());
  while (!s.empty()) {
    const Decodage d = decoder(s);
    if (d.valide) {
      r.append(s.substr(0, d.longueur));
    } else {
      r.append("\xEF\xBF\xBD");
    }
    // Drops the valid sequence or the whole bad subpart, so each subpart yields exactly one
    // replacement.
    s.remove_prefix(d.longueur);
  }
  return r;
}

bool espace_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view rogner_espaces(std::string_view s) {
  // debut == s.size() stands for "nothing but white space so far"; no real start can have that
  // value, since the loop keeps i below it.
  std::size_t debut = s.size(), fin = 0;
  for (std::size_t i = 0; i < s.size();) {
    const PointUtf8 p = lire_ou_remplacer(s.substr(i));
    if (!espace_unicode(p.valeur)) {
      if (debut == s.size()) debut = i;
      // Moves forward at each character that is not white space, so inner spaces are kept and
      // trailing ones fall outside. For " a b " debut is 1 and fin ends at 4, giving "a b".
      fin = i + p.longueur;
    }
    i += p.longueur;
  }
  return debut == s.size() ? std::string_view() : s.substr(debut, fin - debut);
}

std::size_t points_de_code(std::string_view s) {
  std::size_t n = 0;
  // The length is at least 1 for any non-empty text, so the loop ends.
  for (; !s.empty(); ++n) s.remove_prefix(lire_ou_remplacer(s).longueur);
  return n;
}

// The limits follow the payload each form can hold: 7 bits in one byte, 11 in two, 16 in three,
// and 21 in four.
void ecrire_point(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives C3, from 0xE9 >> 6 = 3, then A9, from the low six bits 0x29.
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string minuscules(std::string_view texte) {
  std::string resultat;
  // The result can outgrow this: U+023A takes two bytes, but its lower-case form U+2C65 takes
  // three.
  resultat.reserve(texte.size());
  while (!texte.empty()) {
    const auto [c, n] = lire_point(texte);
    // The text is not empty here, so length 0 can only mean an invalid byte. It is copied as it
    // stands, and the scan resumes at the next byte.
    if (n == 0) {
      resultat += texte[0];
      texte.remove_prefix(1);
      continue;
    }
    texte.remove_prefix(n);
    // Must be caught before `minuscule`, which returns a single code point and would leave this
    // one unchanged.
    if (c == 0x130) {
      // The one unconditional mapping to two code points: i and a combining dot above.
      resultat += "i\xCC\x87";
      continue;
    }
    ecrire_point(resultat, minuscule(c));
  }
  return resultat;
}
