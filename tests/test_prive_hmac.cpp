// HMAC-SHA256 against the test vectors of RFC 4231, and the constant-time comparison.
#include <gtest/gtest.h>

#include <string>

#include "prive/hmac.h"

namespace {

// Turns pairs of hex digits into raw bytes, so "0102" gives the two bytes 1 and 2. The condition i
// + 1 < size drops an odd last digit instead of reading past the end, and std::stoi throws on a
// pair that does not start with a hex digit.
std::string octets(const std::string& hex) {
  std::string r;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) r += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return r;
}

// Writes 32 bytes as 64 lowercase digits, high half first: 0xb0 gives 'b' then '0'. The expected
// values are compared as text, so they must be lowercase too.
std::string hex(const std::array<unsigned char, 32>& h) {
  static constexpr char H[] = "0123456789abcdef";
  std::string r;
  for (unsigned char b : h) {
    r += H[b >> 4];
    r += H[b & 15];
  }
  return r;
}

}  // namespace

TEST(Hmac, Rfc4231Vectors) {
  struct Cas {
    const char* nom;
    std::string cle, message;
    std::string attendu;  // hex; case 5 gives only the first 128 bits
  };
  const Cas cas[] = {
      {"1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2: a key shorter than the output", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3: 0xdd data", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4: combined key", octets("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5: truncated output", std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {"6: a key longer than a block", std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7: long key and long data", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // The digest is cut to the length of the expected text. Case 5 has 32 digits, so 16 of the 32
    // bytes are compared; the others have 64 digits and compare the whole digest.
    EXPECT_EQ(hex(hmac_sha256(c.cle, c.message)).substr(0, c.attendu.size()), c.attendu);
  }
}

// Around the block size, where a key stops being used as it is and is hashed first (values
// from Python's hmac module).
TEST(Hmac, KeysAroundOneBlock) {
  // A SHA-256 block is 64 bytes, so this key fills it exactly and is still used unhashed. The next
  // one, at 65 bytes, is the shortest that gets hashed.
  EXPECT_EQ(hex(hmac_sha256(std::string(64, 'k'), "m")),
            "3b7a8d453e76edb519238a515105a57508d0f169f480ebeee120a9e7803289fa");
  EXPECT_EQ(hex(hmac_sha256(std::string(65, 'k'), "m")),
            "c2d7d4c2256ddb097409ec0c67e1d58fa1a007fc6932cac0d892a525d08af7cc");
  // An empty key with an empty message is valid input and has a defined result.
  EXPECT_EQ(hex(hmac_sha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Hmac, ConstantTimeEquality) {
  EXPECT_TRUE(egal_en_temps_constant("", ""));
  EXPECT_TRUE(egal_en_temps_constant("abc", "abc"));
  EXPECT_FALSE(egal_en_temps_constant("abc", "abd"));
  // The difference is in the first byte here and in the last byte just above, so both ends are
  // compared.
  EXPECT_FALSE(egal_en_temps_constant("abc", "bbc"));
  EXPECT_FALSE(egal_en_temps_constant("abc", "ab"));
  EXPECT_FALSE(egal_en_temps_constant("", "a"));
  // The explicit length 3 keeps the NUL inside the strings. They differ after it, so a comparison
  // that stopped at the NUL would wrongly find them equal.
  EXPECT_FALSE(egal_en_temps_constant(std::string("a\0b", 3), std::string("a\0c", 3)));
}
