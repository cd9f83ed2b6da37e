#include "utf8.h"

namespace {

// A sequence read from the start of a text: either one valid code point, or the maximal
// subpart of an invalid sequence (the longest prefix that some valid sequence starts with,
// at least one byte).
struct Lecture {
  char32_t valeur = 0;
  std::size_t longueur = 0;
  bool valide = false;
};

Lecture lire(std::string_view s) {
  const auto octet = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = octet(0);
  if (b < 0x80) return {b, 1, true};
  std::size_t longueur = 0;
  char32_t v = 0;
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
    if (b == 0xF0) bas = 0x90;
    if (b == 0xF4) haut = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};  // C0, C1 and F5 to FF start nothing; 80 to BF only continue
  }
  for (std::size_t k = 1; k < longueur; ++k) {
    const unsigned char min = k == 1 ? bas : 0x80, max = k == 1 ? haut : 0xBF;
    if (k >= s.size() || octet(k) < min || octet(k) > max) return {0, k, false};
    v = (v << 6) | (octet(k) & 0x3F);
  }
  return {v, longueur, true};
}

// The code point at the start of `s` (not empty); a byte that is not part of valid UTF-8 reads
// as U+FFFD, one byte long, so that scans move on by one byte.
PointUtf8 lire_ou_remplacer(std::string_view s) {
  const Lecture l = lire(s);
  return l.valide ? PointUtf8{l.valeur, l.longueur} : PointUtf8{0xFFFD, 1};
}

}  // namespace

PointUtf8 lire_point(std::string_view s) {
  if (s.empty()) return {};
  const Lecture l = lire(s);
  if (!l.valide) return {};
  return {l.valeur, l.longueur};
}

bool utf8_valide(std::string_view s) {
  while (!s.empty()) {
    const Lecture l = lire(s);
    if (!l.valide) return false;
    s.remove_prefix(l.longueur);
  }
  return true;
}

std::string utf8_remplace(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  while (!s.empty()) {
    const Lecture l = lire(s);
    if (l.valide) {
      r.append(s.substr(0, l.longueur));
    } else {
      r.append("\xEF\xBF\xBD");
    }
    s.remove_prefix(l.longueur);
  }
  return r;
}

bool espace_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view rogner_espaces(std::string_view s) {
  std::size_t debut = s.size(), fin = 0;
  for (std::size_t i = 0; i < s.size();) {
    const PointUtf8 p = lire_ou_remplacer(s.substr(i));
    if (!espace_unicode(p.valeur)) {
      if (debut == s.size()) debut = i;
      fin = i + p.longueur;
    }
    i += p.longueur;
  }
  return debut == s.size() ? std::string_view() : s.substr(debut, fin - debut);
}

std::size_t points_de_code(std::string_view s) {
  std::size_t n = 0;
  for (; !s.empty(); ++n) s.remove_prefix(lire_ou_remplacer(s).longueur);
  return n;
}
