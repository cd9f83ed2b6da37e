// The byte-level text helpers beneath the ASCII syntaxes.
#include <gtest/gtest.h>

#include "base/texte.h"

TEST(Texte, TrimsOnlyTheGivenBytesAtEitherEnd) {
  struct Cas {
    std::string_view texte, attendu;
  };
  const Cas cas[] = {
      {"", ""},
      {" \t\r", ""},
      {"a", "a"},
      {" \ta b\r ", "a b"},  // blanks inside stay
      {"\n a \n", "\n a \n"},  // a byte outside the set is not a blank
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  for (const Cas& c : cas) EXPECT_EQ(rogner(c.texte, " \t\r"), c.attendu) << c.texte;
}

TEST(Texte, LowersAsciiLettersOnly) {
  EXPECT_EQ(minuscules_ascii("Fr-CA_Zz@[`{"), "fr-ca_zz@[`{");
  // UTF-8 bytes and NUL go through untouched.
  EXPECT_EQ(minuscules_ascii(std::string_view("\xC3\x89T\0\xC9", 5)), std::string("\xC3\x89t\0\xC9", 5));
}

TEST(Texte, HexOfBytes) {
  const unsigned char octets[] = {0x00, 0x0f, 0x10, 0xa5, 0xff};
  EXPECT_EQ(en_hex(octets), "000f10a5ff");
  EXPECT_EQ(en_hex({}), "");
}
