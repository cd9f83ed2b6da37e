/*
 * Pins down the UTF-8 helpers: decoding and encoding one code point, validating, counting,
 * replacing bad bytes, trimming white space and lower-casing. One table sends the same bytes
 * through lire_point, utf8_valide, points_de_code and utf8_remplace, so their differing treatment
 * of invalid input can be compared row by row. The other tests share one rule: bytes that are not
 * UTF-8 are neither dropped nor read as characters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

std::string fois(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Length 0 is what marks an invalid start, since a NUL also has the value 0 but a length of 1. The
// last two fields count differently: the cut sequence E2 82 is 2 points but a single U+FFFD.
struct CasOctets {
  const char* nom;
  std::string octets;
  char32_t premier;          // code point read from the start; 0 with length 0 when invalid there
  std::size_t longueur;      // its length in bytes
  bool valide;               // the whole text
  std::size_t points;        // code points, one per invalid byte
  std::string remplace;      // with U+FFFD per maximal subpart
};

TEST(Utf8, SequenceTable) {
  // A maximal subpart is the longest start of a possible sequence. F0 9F 98 could still become an
  // emoji, so it gives one U+FFFD; in E0 80 AF the 80 can never follow E0, so each byte gives its
  // own. The literal before "A" is split because A would otherwise be read as part of the hex
  // escape.
  const CasOctets cas[] = {
      {"empty", "", 0, 0, true, 0, ""},
      {"ASCII", "A", 0x41, 1, true, 1, "A"},
      {"smallest 2-byte", "\xC2\x80", 0x80, 2, true, 1, "\xC2\x80"},
      {"e acute", "\xC3\xA9", 0xE9, 2, true, 1, "\xC3\xA9"},
      {"overlong 2-byte C0", "\xC0\xAF", 0, 0, false, 2, fois(FFFD, 2)},
      {"overlong 2-byte C1", "\xC1\xBF", 0, 0, false, 2, fois(FFFD, 2)},
      {"smallest 3-byte", "\xE0\xA0\x80", 0x800, 3, true, 1, "\xE0\xA0\x80"},
      {"overlong 3-byte", "\xE0\x80\xAF", 0, 0, false, 3, fois(FFFD, 3)},
      {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true, 1, "\xED\x9F\xBF"},
      {"high surrogate", "\xED\xA0\x80", 0, 0, false, 3, fois(FFFD, 3)},
      {"low surrogate", "\xED\xBF\xBF", 0, 0, false, 3, fois(FFFD, 3)},
      {"first after surrogates", "\xEE\x80\x80", 0xE000, 3, true, 1, "\xEE\x80\x80"},
      {"smallest 4-byte", "\xF0\x90\x80\x80", 0x10000, 4, true, 1, "\xF0\x90\x80\x80"},
      {"emoji", "\xF0\x9F\x98\x80", 0x1F600, 4, true, 1, "\xF0\x9F\x98\x80"},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF", 0, 0, false, 4, fois(FFFD, 4)},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true, 1, "\xF4\x8F\xBF\xBF"},
      {"U+110000", "\xF4\x90\x80\x80", 0, 0, false, 4, fois(FFFD, 4)},
      {"lead F5", "\xF5\x80\x80\x80", 0, 0, false, 4, fois(FFFD, 4)},
      {"FF FE", "\xFF\xFE", 0, 0, false, 2, fois(FFFD, 2)},
      {"lone continuation", "\x80", 0, 0, false, 1, FFFD},
      {"3-byte truncated at end", "\xE2\x82", 0, 0, false, 2, FFFD},
      {"3-byte cut by ASCII", "\xE2\x82" "A", 0, 0, false, 3, FFFD + "A"},
      {"4-byte truncated at end", "\xF0\x9F\x98", 0, 0, false, 3, FFFD},
      {"2-byte lead then 2-byte", "\xC3\xC3\xA9", 0, 0, false, 2, FFFD + "\xC3\xA9"},
      {"invalid after valid", "a\x80", 0x61, 1, false, 2, "a" + FFFD},
      {"mixed text", "a\xC3\xA9\xF0\x9F\x98\x80", 0x61, 1, true, 3, "a\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cas) {
    // Only the first code point is read, so "a" followed by 80 gives 0x61 with length 1 although
    // the text as a whole is invalid.
    const PointUtf8 p = lire_point(c.octets);
    EXPECT_EQ(p.valeur, c.premier) << c.nom;
    EXPECT_EQ(p.longueur, c.longueur) << c.nom;
    EXPECT_EQ(utf8_valide(c.octets), c.valide) << c.nom;
    EXPECT_EQ(points_de_code(c.octets), c.points) << c.nom;
    EXPECT_EQ(utf8_remplace(c.octets), c.remplace) << c.nom;
    // Whatever the input, the replaced text must itself be valid.
    EXPECT_TRUE(utf8_valide(utf8_remplace(c.octets))) << c.nom;
  }
}

TEST(Utf8, UnicodeWhiteSpace) {
  const char32_t blancs[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                             0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Neighbours of the set and look-alikes that Unicode does not count as white space.
  const char32_t autres[] = {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x180E, 0x1FFF,
                             0x200B, 0x200C, 0x200D, 0x2027, 0x202A, 0x2060, 0x3001, 0xFEFF, 0xFFFD};
  // The cast prints the number; C++20 deletes the stream operator for char32_t.
  for (char32_t c : blancs) EXPECT_TRUE(espace_unicode(c)) << std::hex << static_cast<uint32_t>(c);
  for (char32_t c : autres) EXPECT_FALSE(espace_unicode(c)) << std::hex << static_cast<uint32_t>(c);
}

TEST(Utf8, TrimmingWhiteSpace) {
  const std::string nbsp = "\xC2\xA0", nel = "\xC2\x85", ogham = "\xE1\x9A\x80", ideo = "\xE3\x80\x80",
                    lignes = "\xE2\x80\xA8", paragraphe = "\xE2\x80\xA9", etroit = "\xE2\x80\xAF",
                    zwsp = "\xE2\x80\x8B", bom = "\xEF\xBB\xBF";
  // Trimming goes by whole code points. C0 A0 is an overlong form of the space and stays, and the
  // unfinished E3 80 at the end also protects the space before it.
  const struct {
    std::string entree, sortie;
  } cas[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {nbsp + "a" + nbsp, "a"},
      {nel + ogham + "a" + ideo + "\t", "a"},
      {lignes + "a" + paragraphe + etroit, "a"},
      {"\xE2\x80\x80" "a\xE2\x80\x8A", "a"},  // U+2000 and U+200A
      {"a " + ideo + " b", "a " + ideo + " b"},
      {zwsp + "a" + zwsp, zwsp + "a" + zwsp},
      {bom + "a" + bom, bom + "a" + bom},
      // Bytes that are not valid UTF-8 are kept, even when they would decode to a space.
      {"\xC0\xA0" "a", "\xC0\xA0" "a"},
      {" \x80 ", "\x80"},
      {"a \xE3\x80", "a \xE3\x80"},
  };
  for (const auto& c : cas) EXPECT_EQ(rogner_espaces(c.entree), c.sortie) << c.entree;
}

TEST(Minuscules, UnicodeLowerCase) {
  // The byte length can change: the Kelvin sign shrinks from 3 bytes to 1 and İ grows from 2 to 3.
  // Each character is mapped without regard to its neighbours, so Σ at the end of a word gives σ
  // and not ς.
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"Salon BUREAU 42_x", "salon bureau 42_x"},
      {"ÉCOLE ÀÖØÞ", "école àöøþ"},
      {"ĀĲŸŹ", "āĳÿź"},
      {"ΑΒΓΣ Ω Ά", "αβγσ ω ά"},
      {"ЯЩИК Ё Ѐ Ѡ", "ящик ё ѐ ѡ"},
      {"Աբ", "աբ"},
      {"\xE1\x82\xA0", "\xE2\xB4\x80"},                  // Georgian Ⴀ → ⴀ
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                  // fullwidth A
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},          // Deseret, beyond the first plane
      {"\xE2\x84\xAA", "k"},                             // Kelvin sign
      {"İstanbul", "i\xCC\x87stanbul"},                  // the one mapping to two code points
      {"ß straße", "ß straße"},
      {"déjà vu", "déjà vu"},
      {"A\xFF\xC3Z", "a\xFF\xC3z"},                      // bytes that are not UTF-8 stay
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(minuscules(texte), attendu) << texte;
}

TEST(EcrirePoint, ReadsBackAsTheSameCodePoint) {
  // The last code point of each length and the first of the next.
  for (char32_t c : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string s;
    ecrire_point(s, c);
    // The limits are those of the encoding: 0x7FF still fits in 2 bytes and 0x800 needs 3.
    const std::size_t longueur = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    EXPECT_EQ(s.size(), longueur) << std::hex << uint32_t(c);
    const PointUtf8 p = lire_point(s);
    EXPECT_EQ(p.valeur, c) << std::hex << uint32_t(c);
    // For U+0000 only this length of 1 tells the result from an invalid read, whose value is 0 as
    // well.
    EXPECT_EQ(p.longueur, longueur) << std::hex << uint32_t(c);
  }
}

}  // namespace
