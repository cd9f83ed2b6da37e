// Alone in its own program, so that no earlier test has built the French table yet.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "langue/langue.h"

// Eight threads make the same first call together, and each must get the complete French sentence.
TEST(LangueFils, FirstFrenchTranslationFromManyThreadsAtOnce) {
  definir_langue(true);
  // Holds every thread in its loop until all eight exist, so that the first calls overlap.
  std::atomic<bool> depart{false};
  std::vector<std::string> resultats(8);
  std::vector<std::thread> fils;
  for (size_t i = 0; i < resultats.size(); ++i) {
    // i is copied because the loop changes it; each thread writes only its own element, so the
    // results need no lock.
    fils.emplace_back([&, i] {
      while (!depart.load()) std::this_thread::yield();
      resultats[i] = traduire("Quit Quillmarsh");
    });
  }
  depart.store(true);
  for (auto& f : fils) f.join();
  for (const auto& r : resultats) EXPECT_EQ(r, "Quitter Quillmarsh");
  definir_langue(false);
}

TEST(LangueFils, TranslationRacingALanguageChangeIsOneLanguage) {
  std::atomic<bool> fin{false};
  std::thread bascule([&] {
    // The last i is 1999, which is odd, so the switching ends on English.
    for (int i = 0; i < 2000; ++i) definir_langue(i % 2 == 0);
    fin.store(true);
  });
  while (!fin.load()) {
    const std::string t = traduire_avec("{} pages at most.", "20");
    EXPECT_TRUE(t == "20 pages at most." || t == "20 pages au maximum.") << t;
    const std::string js = langue_js();
    // The French table goes on after its brace, while the English one closes at once; "fr" with an
    // empty table matches neither.
    const bool fr = js.rfind("window.LANGUE = \"fr\"; window.TEXTES = {\n", 0) == 0;
    const bool en = js.rfind("window.LANGUE = \"en\"; window.TEXTES = {};", 0) == 0;
    EXPECT_TRUE(fr || en);
  }
  bascule.join();
  definir_langue(false);
}
