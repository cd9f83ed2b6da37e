// The hand-over's proofs and secret file, and the running copy's answer to POST /api/ouvrir,
// in process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "api/remise.h"
#include "api/routes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string SECRET = "c2OlxxT4ISNjXAwpEFQigBcrFHBqPV5vojUoCYMdYTZ";
// Longer than the 43 characters nouveau_defi() gives: the tests that expect an answer send these
// 48, or 49 in the burst, so a check on the challenge must not demand one exact length.
const std::string DEFI = "ZGVmaSBkZSBsYSBzZWNvbmRlIGNvcGllLCB0b3V0IGZyYWlz";
const std::string CLE = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";

// Everything but the proof is in order here: loopback peer, Host and X-Quillmarsh headers. A
// refusal therefore comes from what `plus` adds or leaves out.
Requete demande(std::vector<Entete> plus) {
  Requete r;
  r.methode = "POST";
  r.cible = "/api/ouvrir";
  r.pair = "127.0.0.1";
  r.entetes = {{"Host", "127.0.0.1:4280"}, {"X-Quillmarsh", "1"}};
  r.entetes.insert(r.entetes.end(), plus.begin(), plus.end());
  return r;
}

// Headers that agree with each other by construction, since the challenge sent is also the one
// signed. Changing one argument gives a well-formed pair that is wrong in that respect alone: with
// 4281 the proof is for that port, while demande() and the fixture stay on 4280.
std::vector<Entete> prouvee(const std::string& secret = SECRET, uint16_t port = 4280, Sens sens = Sens::demande,
                            const std::string& defi = DEFI) {
  return {{"X-Quillmarsh-Defi", defi}, {"X-Quillmarsh-Preuve", preuve_remise(secret, port, sens, defi)}};
}

// The pages that were opened, as the addresses they forward to.
std::vector<std::string> ouvertes(const PlateformeFactice& pf) {
  // Calls that are not openings are kept as they are, so that an unexpected one makes the
  // comparison with the expected list fail. The 7 is the length of "ouvrir ", space included.
  std::vector<std::string> r;
  for (const auto& a : pf.appels()) r.push_back(a.rfind("ouvrir ", 0) == 0 ? page_vers(a.substr(7)) : a);
  return r;
}

// Openings run on threads of their own: wait until `n` were seen, or the bound.
void attendre_appels(const PlateformeFactice& pf, size_t n) {
  // Reaching the bound is not a failure here, and more than `n` calls may have come: the caller
  // has to check the count or the list afterwards.
  const auto fin = std::chrono::steady_clock::now() + 10s;
  while (pf.appels().size() < n && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(10ms);
}

// Each test gets a fresh folder, platform and shared state, but the language is global to the
// process. It is set back on both sides of a test because the last one switches to French.
class RemiseServeur : public ::testing::Test {
 protected:
  void SetUp() override { definir_langue(false); }
  void TearDown() override { definir_langue(false); }

  PriveTemporaire prive;
  DossierTemporaire dossier;
  PlateformeFactice pf;
  // Declared last because it is built from the folder's path and the platform: members are built
  // in this order and destroyed in reverse, so both outlive it.
  Partage p{dossier.chemin(), CLE, 4280, pf};
};

}  // namespace

TEST(PreuveRemise, EachPartOfTheMessageCounts) {
  const std::string base = preuve_remise(SECRET, 4280, Sens::demande, DEFI);
  // 32 bytes are 256 bits; at 6 bits a character that takes 42.67, hence 43.
  EXPECT_EQ(base.size(), 43u);  // 32 bytes, base64url without padding
  EXPECT_EQ(base, preuve_remise(SECRET, 4280, Sens::demande, DEFI));
  // Each entry but the last changes a single argument from `base`. The last moves the 0 of 4280 to
  // the head of the challenge: simply joined, "428" + "0" + DEFI and "4280" + DEFI would be the
  // same text and give the same proof.
  const std::string autres[] = {
      preuve_remise(SECRET + "x", 4280, Sens::demande, DEFI),
      preuve_remise(SECRET, 4281, Sens::demande, DEFI),
      preuve_remise(SECRET, 4280, Sens::reponse, DEFI),
      preuve_remise(SECRET, 4280, Sens::demande, DEFI + "A"),
      // The port and the challenge cannot trade digits across their boundary.
      preuve_remise(SECRET, 428, Sens::demande, "0" + DEFI),
  };
  for (const auto& a : autres) EXPECT_NE(a, base);
  const auto d1 = nouveau_defi(), d2 = nouveau_defi();
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(d1->size(), 43u);
  EXPECT_NE(*d1, *d2);
}

TEST(PreuveRemise, WhatCountsAsTheRunningCopysAnswer) {
  // Made with Sens::reponse, the direction reponse_prouvee() expects. The direction is what keeps
  // a caller from taking its own request proof, echoed back, for an answer.
  const std::string bonne = preuve_remise(SECRET, 4280, Sens::reponse, DEFI);
  struct Cas {
    const char* nom;
    std::string corps;
    bool attendu;
  };
  // The refused bodies that hold `bonne` whole show that a right proof is not enough: it must be
  // the text member "preuve" of a JSON object whose "application" is exactly "quillmarsh", case
  // included.
  const Cas cas[] = {
      {"the proof beside the old member", R"({"application":"quillmarsh","preuve":")" + bonne + "\"}", true},
      {"the bare old answer, as anyone can send", R"({"application":"quillmarsh"})", false},
      {"our own proof sent back", R"({"application":"quillmarsh","preuve":")" +
                                       preuve_remise(SECRET, 4280, Sens::demande, DEFI) + "\"}", false},
      {"a proof for another port", R"({"application":"quillmarsh","preuve":")" +
                                       preuve_remise(SECRET, 4281, Sens::reponse, DEFI) + "\"}", false},
      {"a proof for another challenge", R"({"application":"quillmarsh","preuve":")" +
                                            preuve_remise(SECRET, 4280, Sens::reponse, DEFI + "A") + "\"}", false},
      {"a proof cut short", R"({"application":"quillmarsh","preuve":")" + bonne.substr(0, 42) + "\"}", false},
      {"another application", R"({"application":"Quillmarsh","preuve":")" + bonne + "\"}", false},
      {"no application", R"({"preuve":")" + bonne + "\"}", false},
      {"a proof that is not text", R"({"application":"quillmarsh","preuve":1})", false},
      {"an array", R"(["quillmarsh",")" + bonne + "\"]", false},
      {"not JSON", "application=quillmarsh&preuve=" + bonne, false},
      {"empty", "", false},
  };
  for (const Cas& c : cas) EXPECT_EQ(reponse_prouvee(c.corps, SECRET, 4280, DEFI), c.attendu) << c.nom;
}

TEST(SecretRemise, WrittenWholeForThisUserAlone) {
  DossierTemporaire d;
  // With no umask to remove bits, the 0600 checked below has to come from ecrire_secret() itself.
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test.
  const mode_t avant = ::umask(0);
  const auto secret = ecrire_secret(d.chemin(), 4280);
  ::umask(avant);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 43u);
  const fs::path f = fichier_secret(d.chemin(), 4280);
  EXPECT_EQ(f, d / "quillmarsh-4280.secret");
  struct stat st {};
  // lstat looks at the entry itself and not at what a link would lead to. The mask 07777 drops the
  // file type and keeps the setuid, setgid and sticky bits, which must be clear too.
  ASSERT_EQ(::lstat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(lire_fichier(f), *secret);
  EXPECT_EQ(lire_secret(d.chemin(), 4280), secret);
  // The port is part of the file's name, so a copy on another port finds no secret here.
  EXPECT_EQ(lire_secret(d.chemin(), 4281), std::nullopt);
  // A new start on the port replaces it; nothing of the writing is left beside it.
  const auto suivant = ecrire_secret(d.chemin(), 4280);
  ASSERT_TRUE(suivant);
  EXPECT_NE(*suivant, *secret);
  EXPECT_EQ(lire_secret(d.chemin(), 4280), suivant);
  // Two writes went to this folder, so a temporary file left by either would bring the count above
  // 1.
  size_t fichiers = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(d.chemin())) ++fichiers;
  EXPECT_EQ(fichiers, 1u);
  // A missing folder is reported as no secret; it is not created on the way.
  EXPECT_EQ(ecrire_secret(d / "absent", 4280), std::nullopt);
}

TEST(SecretRemise, WhatIsNotASecretOfOursIsNotRead) {
  // Right length and right characters, so that where it is planted with a wrong mode or behind a
  // link, the content cannot be the reason for the refusal.
  const std::string bon(43, 'A');
  struct Cas {
    const char* nom;
    std::function<void(const fs::path&)> planter;  // given the file's path
  };
  // Each case spoils one thing. Modes are set with chmod, which ignores the umask, and the files
  // with bad content get 0600 so that only the content is at fault. Opening a FIFO for reading
  // normally blocks until a writer comes, so a plain open would hang this test instead of failing
  // it.
  const Cas cas[] = {
      {"missing", [](const fs::path&) {}},
      {"readable by others", [&](const fs::path& f) { ecrire_fichier(f, bon); ::chmod(f.c_str(), 0644); }},
      {"writable by the group", [&](const fs::path& f) { ecrire_fichier(f, bon); ::chmod(f.c_str(), 0620); }},
      {"a link to a secret",
       [&](const fs::path& f) {
         ecrire_fichier(f.string() + ".vrai", bon);
         ::chmod((f.string() + ".vrai").c_str(), 0600);
         fs::create_symlink(f.string() + ".vrai", f);
       }},
      {"a FIFO, which must not hold the start", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
      {"empty", [](const fs::path& f) { ecrire_fichier(f, ""); ::chmod(f.c_str(), 0600); }},
      {"too short", [](const fs::path& f) { ecrire_fichier(f, "abc"); ::chmod(f.c_str(), 0600); }},
      {"too long", [](const fs::path& f) { ecrire_fichier(f, std::string(300, 'A')); ::chmod(f.c_str(), 0600); }},
      {"not base64url", [&](const fs::path& f) { ecrire_fichier(f, bon + "\n"); ::chmod(f.c_str(), 0600); }},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // A new folder for each case, as they all plant at the same path.
    DossierTemporaire d;
    c.planter(fichier_secret(d.chemin(), 4280));
    EXPECT_EQ(lire_secret(d.chemin(), 4280), std::nullopt);
  }
  DossierTemporaire d;
  ecrire_fichier(fichier_secret(d.chemin(), 4280), bon);
  ::chmod(fichier_secret(d.chemin(), 4280).c_str(), 0600);
  // The counterpart of the refusals: the same content in a plain file with mode 0600 is read.
  EXPECT_EQ(lire_secret(d.chemin(), 4280), bon);
  // Giving a file away takes root. Root can also open it whoever owns it, so the refusal must come
  // from looking at the owner, not from a failed open.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(fichier_secret(d.chemin(), 4280).c_str(), 65534, 65534), 0);
    EXPECT_EQ(lire_secret(d.chemin(), 4280), std::nullopt) << "another user's file";
  }
}

TEST_F(RemiseServeur, OnlyAProvenCallerOpensThePage) {
  Remise remise(SECRET);
  // The pairs with a malformed challenge carry a proof that is correct for it, so only a check on
  // the challenge itself refuses them: "abc" for its length, the added "=" for its character.
  const std::pair<const char*, std::vector<Entete>> refusees[] = {
      {"no proof", {}},
      {"a challenge without proof", {{"X-Quillmarsh-Defi", DEFI}}},
      {"a proof without its challenge", {{"X-Quillmarsh-Preuve", preuve_remise(SECRET, 4280, Sens::demande, "")}}},
      {"another secret", prouvee(SECRET + "x")},
      {"another port", prouvee(SECRET, 4281)},
      {"the answer's direction", prouvee(SECRET, 4280, Sens::reponse)},
      {"a challenge too short", prouvee(SECRET, 4280, Sens::demande, "abc")},
      {"a challenge with other characters", prouvee(SECRET, 4280, Sens::demande, DEFI + "=")},
      {"a proof of another challenge",
       {{"X-Quillmarsh-Defi", DEFI}, {"X-Quillmarsh-Preuve", preuve_remise(SECRET, 4280, Sens::demande, DEFI + "A")}}},
  };
  for (const auto& [nom, entetes] : refusees) {
    const ReponseHttp r = remise.repondre(p, demande(entetes));
    EXPECT_EQ(r.statut, 404) << nom;
    // The same body for each case, so the caller does not learn which part was wrong.
    EXPECT_EQ(r.corps, R"({"erreur":"Page not found."})") << nom;
  }
  // An opening runs on its own thread and could come after the answer; without this pause the list
  // might be empty merely because it was read too early.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(pf.appels().empty());

  const ReponseHttp r = remise.repondre(p, demande(prouvee()));
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(reponse_prouvee(r.corps, SECRET, 4280, DEFI)) << r.corps;
  attendre_appels(pf, 1);
  // The whole list is compared, so the refusals above must have opened nothing either. The key
  // travels after the "#", a part of the address that browsers do not send to the server.
  EXPECT_EQ(ouvertes(pf), std::vector<std::string>{"http://127.0.0.1:4280/reglages#cle=" + CLE});
}

TEST_F(RemiseServeur, ABurstOpensOncePerInterval) {
  constexpr auto INTERVALLE = 500ms;
  Remise remise(SECRET, INTERVALLE);
  const auto debut = std::chrono::steady_clock::now();
  std::vector<std::thread> fils;
  // Counted from 40 threads at once, hence atomic; the check on the total waits until they are
  // joined.
  std::atomic<int> prouvees{0};
  for (int i = 0; i < 40; ++i) {
    fils.emplace_back([&, i] {
      // 26 letters for 40 calls: call 26 gets 'A' again, like call 0, and 14 challenges are used
      // twice. Those repeats are expected to be answered as well.
      const std::string defi = DEFI + std::string(1, static_cast<char>('A' + i % 26));
      const ReponseHttp r = remise.repondre(p, demande(prouvee(SECRET, 4280, Sens::demande, defi)));
      // Inside the interval a proven caller still gets its answer, only no second browser.
      if (r.statut == 200 && reponse_prouvee(r.corps, SECRET, 4280, defi)) ++prouvees;
    });
  }
  for (auto& f : fils) f.join();
  // Taken before the waits below, so that the upper bound counts only the time in which calls were
  // made.
  const auto duree = std::chrono::steady_clock::now() - debut;
  EXPECT_EQ(prouvees, 40);
  attendre_appels(pf, 1);
  // attendre_appels() returns at the first opening; this leaves time for a surplus one to show up
  // before counting.
  std::this_thread::sleep_for(200ms);
  const size_t dans_la_rafale = pf.appels().size();
  std::printf("40 proven calls in %lld ms: %zu opening(s)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duree).count()),
              dans_la_rafale);
  // One, and one more per interval that the burst took on a slow machine.
  EXPECT_GE(dans_la_rafale, 1u);
  // The division drops the remainder: a burst of 300 ms allows 1 opening, one of 1200 ms allows 1
  // + 2 = 3.
  EXPECT_LE(dans_la_rafale, 1u + static_cast<size_t>(duree / INTERVALLE));
  // Once the interval is over, the next one opens again.
  std::this_thread::sleep_for(INTERVALLE + 100ms);
  EXPECT_EQ(remise.repondre(p, demande(prouvee())).statut, 200);
  attendre_appels(pf, dans_la_rafale + 1);
  EXPECT_EQ(pf.appels().size(), dans_la_rafale + 1);
}

// Through the route, with the process's own hand-over.
TEST_F(RemiseServeur, TheRouteBeforeAndAfterTheSecretIsInstalled) {
  // traiter_requete() takes the request by reference, so it needs a named copy. The `true` passes
  // the request as admitted.
  auto traiter = [&](std::vector<Entete> entetes) {
    Requete q = demande(std::move(entetes));
    return traiter_requete(p, q, true);
  };
  // Before start-up has written its secret (or without a private folder), nobody is proven.
  ReponseHttp r = traiter(prouvee());
  EXPECT_EQ(r.statut, 404);
  EXPECT_EQ(r.corps, R"({"erreur":"Page not found."})");
  // Installed for the process, not for the fixture, and TearDown() does not undo it. The refusal
  // above therefore relies on no earlier test in the same process having installed one.
  installer_remise(SECRET);
  // The same headers as in the refused call: the installed secret is the only difference.
  r = traiter(prouvee());
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(reponse_prouvee(r.corps, SECRET, 4280, DEFI));
  attendre_appels(pf, 1);
  EXPECT_EQ(ouvertes(pf), std::vector<std::string>{"http://127.0.0.1:4280/reglages#cle=" + CLE});
  // In French, the refusal reads as every other missing page.
  definir_langue(true);
  r = traiter({});
  EXPECT_EQ(r.statut, 404);
  // The expected text is translated at this point, with French already set, so the test holds
  // whatever the wording of the translation.
  EXPECT_EQ(r.corps, "{\"erreur\":\"" + traduire("Page not found.") + "\"}");
}
