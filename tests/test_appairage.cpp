/*
 * Checks pairing from end to end: drawing codes and tokens, naming a device from its browser,
 * judging submitted codes, and storing and finding paired devices. A test prepares the shared
 * state through Modification, calls the function, and reads the outcome back through Lecture. The
 * version counter in that state shows whether a call published a change. Lock-out tests pass their
 * own time, so none has to wait, and the pairing tests reload the configuration from disk to
 * compare it with memory.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <set>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "api/appairage.h"
#include "etat/etat.h"
#include "langue/langue.h"

namespace {

using namespace std::chrono_literals;

// An empty string passes as well, so the callers check the length separately.
bool base64url_seul(const std::string& s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

// The code starts with zeros, so treating it as a number would show up as a failure. Version 100
// is a known base for counting published changes. The folder and the platform are declared before
// the shared state that is built from them.
class Appairages : public ::testing::Test {
 protected:
  void SetUp() override {
    definir_langue(false);
    {
      Modification m(p);
      m.etat().appairage.code = "000407";
      m.etat().version = 100;
    }
  }
  void TearDown() override { definir_langue(false); }
  DossierTemporaire d;
  PlateformeFactice pf;
  Partage p{d.chemin(), "0123456789abcdefghijABCDEFGHIJ-_", 4280, pf};
};

}  // namespace

// A 32-bit draw has 4294967296 values, and the last whole million ends just below 4294000000.
// Draws from there up are rejected; keeping them would make the codes 000000 to 967295 slightly
// more likely than the rest.
TEST(Code, DrawsAboveTheLastFullMillionAreDrawnAgain) {
  struct Cas {
    std::vector<uint32_t> tirages;  // then the source fails
    const char* code;               // null: no code
  };
  // An accepted draw is reduced to its last six digits: 123456789 gives "456789" and 4293999999
  // gives "999999". In the sixth row two draws are rejected before 1000001 gives "000001".
  const Cas cas[] = {
      {{407}, "000407"},
      {{0}, "000000"},
      {{123456789}, "456789"},
      {{4293999999u}, "999999"},
      {{4294000000u, 407}, "000407"},
      {{4294967295u, 4294500000u, 1000001}, "000001"},
      {{}, nullptr},
      {{4294000000u}, nullptr},  // fails while drawing again
  };
  for (const Cas& c : cas) {
    std::deque<uint32_t> file(c.tirages.begin(), c.tirages.end());
    size_t tires = 0;
    // Stands in for the random source: it hands out the prepared draws in order and reports
    // failure once they run out.
    auto source = [&](void* tampon, std::size_t taille) {
      EXPECT_EQ(taille, 4u);
      if (file.empty() || taille != 4) return false;
      const uint32_t v = file.front();
      file.pop_front();
      auto* o = static_cast<unsigned char*>(tampon);
      // The highest byte goes first, so 407 is written as 00 00 01 97 in hexadecimal. The expected
      // codes hold only if the reader assembles the bytes in the same order.
      for (int i = 0; i < 4; ++i) o[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
      ++tires;
      return true;
    };
    const auto code = nouveau_code_avec(source);
    if (c.code) {
      ASSERT_TRUE(code) << code.erreur();
      EXPECT_EQ(*code, c.code);
    } else {
      EXPECT_FALSE(code);
    }
    // Each prepared draw must have been used, which proves that rejected ones were really drawn
    // again and that no failure stopped the drawing early.
    EXPECT_EQ(tires, c.tirages.size());
  }
}

TEST(Code, FreshCodesAndTokens) {
  const auto code = nouveau_code();
  ASSERT_TRUE(code) << code.erreur();
  ASSERT_EQ(code->size(), 6u);
  EXPECT_EQ(code->find_first_not_of("0123456789"), std::string::npos);
  const auto jeton = nouveau_jeton();
  ASSERT_TRUE(jeton) << jeton.erreur();
  const std::string a = *jeton, b = *nouveau_jeton();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(base64url_seul(a));
  EXPECT_NE(a, b);
}

// The encoding carries no "=" padding, so "f" gives "Zg". The bytes fb ff split into the six-bit
// values 62, 63 and 60, which are "-", "_" and "8" in the URL alphabet.
TEST(Code, Base64urlAndFingerprints) {
  auto b64 = [](std::string_view s) {
    return base64url(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_EQ(b64(""), "");
  EXPECT_EQ(b64("f"), "Zg");
  EXPECT_EQ(b64("fo"), "Zm8");
  EXPECT_EQ(b64("foo"), "Zm9v");
  EXPECT_EQ(b64("foob"), "Zm9vYg");
  EXPECT_EQ(b64("\xfb\xff"), "-_8");
  // The fingerprint is the SHA-256 digest in this encoding: 32 bytes, or 256 bits, need 43
  // characters of six bits.
  EXPECT_EQ(empreinte_de(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_EQ(empreinte_de("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  EXPECT_EQ(empreinte_de(*nouveau_jeton()).size(), 43u);
}

// Several strings hold more than one clue, so the order of the tests counts. iPad wins over
// Macintosh, and Kindle or Silk over Android. The match is case-sensitive, as the last row shows.
TEST(Code, DeviceNames) {
  definir_langue(false);
  const std::pair<const char*, const char*> cas[] = {
      {"Mozilla/5.0 (iPad; CPU OS 9_3_5 like Mac OS X)", "iPad"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X) iPad", "iPad"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 12_0)", "iPhone"},
      {"Mozilla/5.0 (iPod touch; CPU iPhone OS 9_0)", "iPhone"},
      {"Mozilla/5.0 (Linux; Android 9; KFMAWI) AppleWebKit Silk/90", "Fire tablet"},
      {"Mozilla/5.0 (Linux; Android 4.0; Kindle Fire)", "Fire tablet"},
      {"Mozilla/5.0 (Linux; Android 11; SM-T500)", "Android tablet"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Safari/605", "Safari (recent iPad or Mac)"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows device"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "Browser"},
      {"", "Browser"},
      {"ipad android", "Browser"},
  };
  for (const auto& [ua, nom] : cas) EXPECT_EQ(nom_appareil(ua), nom) << ua;
  // Descriptive names follow the language, while a product name such as iPad stays the same. These
  // tests have no fixture, so the language is put back by hand at the end.
  definir_langue(true);
  EXPECT_EQ(nom_appareil("Android"), "Tablette Android");
  EXPECT_EQ(nom_appareil("Kindle"), "Tablette Fire");
  EXPECT_EQ(nom_appareil("iPad"), "iPad");
  definir_langue(false);
}

// White space is trimmed at both ends only, Unicode spaces included; a space inside the code makes
// it wrong. Leading zeros count, so "407" is refused.
TEST_F(Appairages, CodeMatchesByteForByteAfterTrimming) {
  struct Cas {
    const char* soumis;
    Tentative attendu;
  };
  const Cas cas[] = {
      {"000407", Tentative::acceptee},
      {"  000407\t\n", Tentative::acceptee},
      {"\u00a0\u3000000407\u2028", Tentative::acceptee},
      {"407", Tentative::refusee},
      {"0004070", Tentative::refusee},
      {"000 407", Tentative::refusee},
      {"\u200b000407", Tentative::refusee},  // zero-width space is not white space
      {"", Tentative::refusee},
  };
  for (const Cas& c : cas) {
    // Replaces the code, the lock and the count for each row. Without that, the five refused rows
    // would add up and the last one would lock instead of being refused.
    Modification(p).etat().appairage = Appairage{"000407", std::nullopt, 0};
    const uint64_t v = Lecture(p).etat().version;
    EXPECT_EQ(tenter_code(p, c.soumis), c.attendu) << c.soumis;
    // An attempt raises the version once, whether it is accepted or refused.
    EXPECT_EQ(Lecture(p).etat().version, v + 1);
    const Appairage a = Lecture(p).etat().appairage;
    if (c.attendu == Tentative::acceptee) {
      EXPECT_EQ(a.code.size(), 6u);
      EXPECT_EQ(a.erreurs_code, 0u);
      EXPECT_FALSE(a.bloque_jusqua);
    } else {
      EXPECT_EQ(a.code, "000407");
      EXPECT_EQ(a.erreurs_code, 1u);
    }
  }
}

TEST_F(Appairages, AcceptedCodeIsUsedUp) {
  ASSERT_EQ(tenter_code(p, "000407"), Tentative::acceptee);
  // A new code is drawn at once (one in a million it is the same digits: then this passes too).
  if (Lecture(p).etat().appairage.code != "000407") {
    EXPECT_EQ(tenter_code(p, "000407"), Tentative::refusee);
  }
}

// All calls get times derived from t0, which lets the end of the lock be compared exactly.
TEST_F(Appairages, FifthWrongCodeLocksForAMinuteWithANewCode) {
  const auto t0 = Monotone::now();
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(tenter_code(p, "111111", t0), Tentative::refusee);
    EXPECT_EQ(Lecture(p).etat().appairage.erreurs_code, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(tenter_code(p, "111111", t0), Tentative::bloquee);
  // Locking also resets the count to zero and draws a new code, so the guesses made so far say
  // nothing about the next one.
  const Appairage apres = Lecture(p).etat().appairage;
  EXPECT_EQ(apres.erreurs_code, 0u);
  ASSERT_TRUE(apres.bloque_jusqua);
  EXPECT_EQ(*apres.bloque_jusqua, t0 + 60s);
  EXPECT_EQ(apres.code.size(), 6u);

  // Old and new codes alike are refused until the minute has passed, and nothing changes.
  for (const std::string& c : {std::string("000407"), apres.code, std::string("222222")}) {
    EXPECT_EQ(tenter_code(p, c, t0 + 59s), Tentative::bloquee);
    EXPECT_EQ(Lecture(p).etat().appairage.code, apres.code);
    EXPECT_EQ(Lecture(p).etat().appairage.erreurs_code, 0u);
    EXPECT_EQ(*Lecture(p).etat().appairage.bloque_jusqua, t0 + 60s);
  }
  // Five wrong codes and three attempts during the lock make 108: a blocked attempt raises the
  // version too, although the pairing data stays as it was.
  EXPECT_EQ(Lecture(p).etat().version, 100u + 5 + 3);
  // The lock ends at exactly 60 seconds, not after it. The code accepted here is the one drawn
  // when the lock began, and accepting it clears the deadline.
  EXPECT_EQ(tenter_code(p, apres.code, t0 + 60s), Tentative::acceptee);
  EXPECT_FALSE(Lecture(p).etat().appairage.bloque_jusqua);
}

// Once the lock has run out, four more wrong codes are merely refused and the fifth locks again.
TEST_F(Appairages, AfterTheLockOutWrongCodesCountFromZero) {
  const auto t0 = Monotone::now();
  for (int i = 0; i < 5; ++i) tenter_code(p, "x", t0);
  ASSERT_TRUE(Lecture(p).etat().appairage.bloque_jusqua);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tenter_code(p, "x", t0 + 61s), Tentative::refusee);
  EXPECT_EQ(tenter_code(p, "x", t0 + 61s), Tentative::bloquee);
}

// If the three earlier errors still counted, the second wrong code after the right one would
// already lock.
TEST_F(Appairages, ARightCodeResetsTheCount) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tenter_code(p, "999999"), Tentative::refusee);
  EXPECT_EQ(tenter_code(p, "000407"), Tentative::acceptee);
  // The accepted code was replaced by a random one; setting a known code makes sure that "999999"
  // is wrong.
  Modification(p).etat().appairage.code = "000407";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tenter_code(p, "999999"), Tentative::refusee);
  EXPECT_EQ(tenter_code(p, "999999"), Tentative::bloquee);
}

// Writing through Modification leaves the version alone, so 102 comes from the two pairings. Equal
// names are allowed: the id and the fingerprint tell the devices apart.
TEST_F(Appairages, PairingAddsSavesAndPublishes) {
  Modification(p).etat().config.pages = {Page{"Page", {Touche{"m", 0, "Tea", "vert", Minuteur{60}}}}};
  const std::string j1 = *nouveau_jeton(), j2 = *nouveau_jeton();
  ASSERT_TRUE(appairer(p, "iPad", j1));
  ASSERT_TRUE(appairer(p, "iPad", j2));
  EXPECT_EQ(Lecture(p).etat().version, 102u);
  const auto liste = Lecture(p).etat().config.appareils;
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0].nom, "iPad");
  EXPECT_EQ(liste[1].nom, "iPad");
  EXPECT_NE(liste[0].id, liste[1].id);
  for (const Appareil& a : liste) {
    EXPECT_EQ(a.id.size(), 12u);
    EXPECT_TRUE(base64url_seul(a.id));
  }
  EXPECT_EQ(liste[0].empreinte, empreinte_de(j1));
  EXPECT_EQ(liste[1].empreinte, empreinte_de(j2));
  // The result is a pointer into the list that was passed, so it is compared by address and is
  // valid only as long as that list.
  EXPECT_EQ(trouver_appareil(liste, j2), &liste[1]);

  // What was saved is what is in force.
  EXPECT_EQ(charger_config(d.chemin()), Lecture(p).etat().config);
}

// The name is stored as finished text, so switching the language later does not translate it, in
// memory or on disk.
TEST_F(Appairages, TheNameIsKeptInTheLanguageOfThePairing) {
  definir_langue(true);
  ASSERT_TRUE(appairer(p, nom_appareil("Mozilla/5.0 (Linux; Android 11)"), *nouveau_jeton()));
  definir_langue(false);
  EXPECT_EQ(Lecture(p).etat().config.appareils.at(0).nom, "Tablette Android");
  EXPECT_EQ(charger_config(d.chemin()).appareils.at(0).nom, "Tablette Android");
}

TEST_F(Appairages, AFailedSaveChangesNothing) {
  ecrire_fichier(d / "fichier", "not a folder");
  // The path runs through a regular file, so the folder cannot be created and the save must fail.
  Partage bloque{d / "fichier" / "dossier", "cle", 4280, pf};
  {
    Modification m(bloque);
    m.etat().version = 7;
    m.etat().config.appareils = {Appareil{"abcdefghijkl", "iPad", empreinte_de("x")}};
  }
  const Config avant = Lecture(bloque).etat().config;
  for (bool francais : {false, true}) {
    definir_langue(francais);
    auto r = appairer(bloque, "Browser", *nouveau_jeton());
    ASSERT_FALSE(r);
    const std::string prefixe = francais ? "Enregistrement impossible : " : "Could not save: ";
    EXPECT_EQ(r.erreur().rfind(prefixe, 0), 0u) << r.erreur();
    // Something must follow the prefix, so the message also gives a cause.
    EXPECT_GT(r.erreur().size(), prefixe.size());
    EXPECT_EQ(Lecture(bloque).etat().config, avant);
    EXPECT_EQ(Lecture(bloque).etat().version, 7u);
  }
}

// The token is hashed before it is compared, which is why passing a stored fingerprint finds
// nothing. When two devices share a fingerprint, the first in the list is returned.
TEST_F(Appairages, TokenLookUp) {
  const std::vector<Appareil> liste = {{"aaaaaaaaaaaa", "iPad", empreinte_de("jeton-un")},
                                       {"bbbbbbbbbbbb", "iPad", empreinte_de("jeton-deux")},
                                       {"cccccccccccc", "iPad", empreinte_de("jeton-deux")}};
  EXPECT_EQ(trouver_appareil(liste, "jeton-un"), &liste[0]);
  EXPECT_EQ(trouver_appareil(liste, "jeton-deux"), &liste[1]);
  EXPECT_EQ(trouver_appareil(liste, "jeton-trois"), nullptr);
  EXPECT_EQ(trouver_appareil(liste, ""), nullptr);
  EXPECT_EQ(trouver_appareil(liste, empreinte_de("jeton-un")), nullptr);  // the fingerprint is no token
  EXPECT_EQ(trouver_appareil({}, "jeton-un"), nullptr);
}

// The key has 32 characters. One fewer, one more, none at all, or a single different character at
// the same length must each be refused.
TEST_F(Appairages, SettingsKeyMustMatchExactly) {
  const std::string& cle = p.cle;
  EXPECT_TRUE(cle_valide(p, cle));
  EXPECT_FALSE(cle_valide(p, cle.substr(0, 31)));
  EXPECT_FALSE(cle_valide(p, cle + "x"));
  EXPECT_FALSE(cle_valide(p, ""));
  std::string autre = cle;
  autre[0] = 'A';
  EXPECT_FALSE(cle_valide(p, autre));
}
