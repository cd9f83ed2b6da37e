// UTF-8 text helpers shared by every module that reads outside text.
//
// "Valid" means well-formed as the Unicode standard defines it: no overlong forms, no
// surrogates (U+D800 to U+DFFF), nothing above U+10FFFF, no truncated sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One code point read from the start of a text.
struct PointUtf8 {
  char32_t valeur = 0;
  std::size_t longueur = 0;  // bytes it takes; 0 when the text does not start with a valid one
};

// The code point that `texte` starts with (longueur 0 when empty or not valid UTF-8).
PointUtf8 lire_point(std::string_view texte);

bool utf8_valide(std::string_view texte);

// The text with each invalid UTF-8 sequence replaced by U+FFFD (maximal subparts, as the
// Unicode standard recommends); valid text comes back unchanged.
std::string utf8_remplace(std::string_view octets);

// Whether the code point has the Unicode White_Space property.
bool espace_unicode(char32_t c);

// The text without characters of the Unicode White_Space property at either end. A byte that
// is not part of valid UTF-8 is not white space.
std::string_view rogner_espaces(std::string_view texte);

// The number of code points; each byte that is not part of valid UTF-8 counts as one, so that a
// malformed text still gets a finite, conservative length.
std::size_t points_de_code(std::string_view texte);

// Appends the UTF-8 form of a code point (U+10FFFF at most; surrogates are not checked).
void ecrire_point(std::string& texte, char32_t c);

// The Unicode lower-case form of UTF-8 text (simple mappings plus U+0130; invalid bytes kept),
// for sorting names without regard to case.
std::string minuscules(std::string_view texte);
