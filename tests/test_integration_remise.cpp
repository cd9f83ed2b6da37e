// The settings key stays with its user, on the real binary: another user watching every
// process's command line and environment while the page opens never sees it; a caller that
// cannot prove itself opens nothing and a burst of proven ones little; a port held by a
// stranger is not taken for a running copy.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "aides/aides.h"
#include "application/demarrage.h"
#include "api/remise.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uid_t PERSONNE = 65534;  // nobody

using Horloge = std::chrono::steady_clock;

long long ms_depuis(Horloge::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Horloge::now() - t).count();
}

// A fake browser opener first in PATH: writes down its argument, then stays `attente` so that
// its command line can be seen.
std::string chemin_avec_ouvreur(const DossierTemporaire& d, const char* attente) {
  fs::create_directory(d / "bin");
  ecrire_fichier(d / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (d / "ouvert").string() +
                                             "\"\nsleep " + attente + "\n");
  fs::permissions(d / "bin" / "xdg-open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
  return "PATH=" + (d / "bin").string() + ":" + std::getenv("PATH");
}

std::vector<std::string> lignes(const fs::path& f) {
  std::vector<std::string> r;
  std::istringstream s(lire_fichier(f));
  for (std::string l; std::getline(s, l);) r.push_back(l);
  return r;
}

bool attendre_lignes(const fs::path& f, size_t n, std::chrono::milliseconds limite) {
  const auto fin = Horloge::now() + limite;
  while (lignes(f).size() < n) {
    if (Horloge::now() >= fin) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A POST /api/ouvrir with a fresh challenge and its proof under `secret`.
struct Appel {
  std::string defi;
  ReponseTest reponse;
};
Appel appel_prouve(const std::string& base, const std::string& secret, uint16_t port) {
  Appel a;
  a.defi = *nouveau_defi();
  a.reponse = http("POST", base + "/api/ouvrir",
                   {"X-Quillmarsh: 1", std::string("X-Quillmarsh-Defi: ") + a.defi,
                    std::string("X-Quillmarsh-Preuve: ") + preuve_remise(secret, port, Sens::demande, a.defi)});
  return a;
}

// What the other user saw.
struct Rapport {
  int tours = 0;              // passes over /proc
  int lignes_lues = 0;        // command lines read
  int environnements_lus = 0; // environments it was allowed to read
  int ouvreurs_vus = 0;       // times the opener's command line was there
  int fuites = 0;             // files where the key was
  bool secret_lu = false;     // the hand-over secret could be read
  bool dossier_liste = false; // the private folder could be listed
  char ou[200] = {};          // the first leak
};

// Another user of the computer, in a child process: reads every /proc/*/cmdline and
// /proc/*/environ it may, over and over, looking for `cle`, until told to stop (or 60 s).
class Espion {
 public:
  Espion(const std::string& cle, const fs::path& prive, const fs::path& secret) {
    int rapport[2], arret[2];
    if (::pipe(rapport) != 0 || ::pipe(arret) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(rapport[0]);
      ::close(arret[1]);
      Rapport r;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(PERSONNE, PERSONNE, PERSONNE) != 0 ||
          ::setresuid(PERSONNE, PERSONNE, PERSONNE) != 0)
        ::_exit(2);
      if (DIR* d = ::opendir(prive.c_str())) {
        r.dossier_liste = true;
        ::closedir(d);
      }
      const int s = ::open(secret.c_str(), O_RDONLY);
      r.secret_lu = s >= 0;
      if (s >= 0) ::close(s);
      const auto fin = Horloge::now() + 60s;
      static char tampon[1 << 16];
      while (Horloge::now() < fin) {
        pollfd p{arret[0], POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) break;  // the test closed its end
        DIR* proc = ::opendir("/proc");
        if (!proc) break;
        while (const dirent* e = ::readdir(proc)) {
          if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
          for (const char* quoi : {"cmdline", "environ"}) {
            char chemin[300];
            std::snprintf(chemin, sizeof chemin, "/proc/%s/%s", e->d_name, quoi);
            const int fd = ::open(chemin, O_RDONLY);
            if (fd < 0) continue;
            ssize_t n = 0, lu;
            while (n < static_cast<ssize_t>(sizeof tampon) && (lu = ::read(fd, tampon + n, sizeof tampon - n)) > 0)
              n += lu;
            ::close(fd);
            if (lu < 0 && n == 0) continue;  // not allowed: another user's environment
            const bool environnement = quoi[0] == 'e';
            (environnement ? r.environnements_lus : r.lignes_lues)++;
            if (!environnement && ::memmem(tampon, n, "xdg-open", 8)) ++r.ouvreurs_vus;
            if (::memmem(tampon, n, cle.data(), cle.size())) {
              if (r.fuites++ == 0) std::snprintf(r.ou, sizeof r.ou, "%.40s: %.*s", chemin, static_cast<int>(n > 150 ? 150 : n), tampon);
            }
          }
        }
        ::closedir(proc);
        ++r.tours;
      }
      (void)!::write(rapport[1], &r, sizeof r);
      ::_exit(0);
    }
    ::close(rapport[1]);
    ::close(arret[0]);
    rapport_ = rapport[0];
    arret_ = arret[1];
  }
  ~Espion() {
    if (arret_ >= 0) ::close(arret_);
    if (rapport_ >= 0) ::close(rapport_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Rapport arreter() {
    ::close(arret_);
    arret_ = -1;
    Rapport r;
    size_t lu = 0;
    while (lu < sizeof r) {
      const ssize_t n = ::read(rapport_, reinterpret_cast<char*>(&r) + lu, sizeof r - lu);
      if (n <= 0) break;
      lu += static_cast<size_t>(n);
    }
    int statut = 0;
    ::waitpid(pid_, &statut, 0);
    pid_ = -1;
    if (lu != sizeof r) r.tours = -1;
    return r;
  }

 private:
  pid_t pid_ = -1;
  int rapport_ = -1;
  int arret_ = -1;
};

mode_t mode_de(const fs::path& p, uid_t* proprietaire = nullptr) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  if (proprietaire) *proprietaire = st.st_uid;
  return st.st_mode & 07777;
}

}  // namespace

TEST(RemiseReelle, AnotherUserNeverSeesTheKey) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  DossierTemporaire d;
  // Open to others down to the private folder, as /run/user is: that folder alone keeps them out.
  fs::permissions(d.chemin(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path prive = d / "prive";
  fs::create_directory(prive);
  fs::permissions(prive, fs::perms::owner_all);
  const std::string path = chemin_avec_ouvreur(d, "0.5");
  const std::vector<std::string> env = {"QUILLMARSH_PORT=" + std::to_string(port_libre()),
                                        "QUILLMARSH_DOSSIER=" + (d / "donnees").string(), path,
                                        "XDG_RUNTIME_DIR=" + prive.string()};
  Programme premiere(env);
  ASSERT_NE(premiere.port(), 0);
  const std::string cle = premiere.cle();
  ASSERT_EQ(cle.size(), 32u);
  const uint16_t port = premiere.port();

  Espion espion(cle, prive, fichier_secret(prive, port));
  std::this_thread::sleep_for(200ms);  // a few passes before anything opens
  // A second start hands over; then, past the once-a-second limit, a proven call opens again.
  {
    Programme seconde(env, false);
    EXPECT_EQ(seconde.attendre_fin(10s), std::optional<int>(0));
  }
  ASSERT_TRUE(attendre_lignes(d / "ouvert", 1, 10s));
  std::this_thread::sleep_for(1100ms);
  const auto secret = lire_secret(prive, port);
  ASSERT_TRUE(secret);
  const Appel a = appel_prouve(premiere.base(), *secret, port);
  ASSERT_EQ(a.reponse.statut, 200) << a.reponse.corps;
  EXPECT_TRUE(reponse_prouvee(a.reponse.corps, *secret, port, a.defi));
  ASSERT_TRUE(attendre_lignes(d / "ouvert", 2, 10s));
  std::this_thread::sleep_for(1s);  // the opener's half second, and some
  const Rapport r = espion.arreter();

  std::printf("other user: %d passes over /proc, %d command lines and %d environments read, "
              "the opener seen %d times, the key found %d times\n",
              r.tours, r.lignes_lues, r.environnements_lus, r.ouvreurs_vus, r.fuites);
  ASSERT_GT(r.tours, 0) << "the watcher did not report";
  EXPECT_GT(r.ouvreurs_vus, 0) << "the watcher never saw the opener: it proves nothing";
  EXPECT_EQ(r.fuites, 0) << r.ou;
  EXPECT_FALSE(r.secret_lu);
  EXPECT_FALSE(r.dossier_liste);

  // What the opener was given: pages of ours, 0600 in the 0700 folder, forwarding to the address.
  uid_t proprietaire = 1;
  EXPECT_EQ(mode_de(prive, &proprietaire), 0700u);
  EXPECT_EQ(proprietaire, 0u);
  const auto ouvertes = lignes(d / "ouvert");
  ASSERT_EQ(ouvertes.size(), 2u);
  for (const auto& page : ouvertes) {
    SCOPED_TRACE(page);
    EXPECT_EQ(page.find(cle), std::string::npos);
    EXPECT_EQ(fs::path(page).parent_path(), prive);
    proprietaire = 1;
    EXPECT_EQ(mode_de(page, &proprietaire), 0600u);
    EXPECT_EQ(proprietaire, 0u);
    EXPECT_EQ(page_vers(page), premiere.ligne());
  }
  EXPECT_NE(ouvertes[0], ouvertes[1]);
}

TEST(RemiseReelle, UnprovenCallsOpenNothingAndABurstLittle) {
  DossierTemporaire d;
  const std::string path = chemin_avec_ouvreur(d, "0");
  Programme q({"QUILLMARSH_PORT=" + std::to_string(port_libre()), "QUILLMARSH_DOSSIER=" + (d / "donnees").string(),
               path});
  ASSERT_NE(q.port(), 0);
  const uint16_t port = q.port();
  const auto secret = lire_secret(q.prive(), port);
  ASSERT_TRUE(secret) << "no secret in " << q.prive();

  // What any local user can send: the old header, a guessed proof, a proof under another secret.
  const std::string defi = *nouveau_defi();
  const std::vector<std::vector<std::string>> refusees = {
      {"X-Quillmarsh: 1"},
      {"X-Quillmarsh: 1", "X-Quillmarsh-Defi: " + defi, "X-Quillmarsh-Preuve: " + std::string(43, 'A')},
      {"X-Quillmarsh: 1", "X-Quillmarsh-Defi: " + defi,
       "X-Quillmarsh-Preuve: " + preuve_remise(*secret + "x", port, Sens::demande, defi)},
      {"X-Quillmarsh: 1", "X-Quillmarsh-Defi: " + defi,
       "X-Quillmarsh-Preuve: " + preuve_remise(*secret, port, Sens::reponse, defi)},
  };
  for (const auto& e : refusees) {
    const ReponseTest r = http("POST", q.base() + "/api/ouvrir", e);
    EXPECT_EQ(r.statut, 404) << e.back();
    EXPECT_EQ(r.corps, R"({"erreur":"Page not found."})");
  }
  std::vector<std::thread> fils;
  for (int i = 0; i < 40; ++i)
    fils.emplace_back([&] { (void)http("POST", q.base() + "/api/ouvrir", {"X-Quillmarsh: 1"}); });
  for (auto& f : fils) f.join();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(lignes(d / "ouvert").size(), 0u);

  // 40 proven calls at once: each is answered and proven, the browser opens once a second.
  fils.clear();
  std::atomic<int> prouvees{0};
  const auto debut = Horloge::now();
  for (int i = 0; i < 40; ++i)
    fils.emplace_back([&] {
      const Appel a = appel_prouve(q.base(), *secret, port);
      if (a.reponse.statut == 200 && reponse_prouvee(a.reponse.corps, *secret, port, a.defi)) ++prouvees;
    });
  for (auto& f : fils) f.join();
  const long long duree = ms_depuis(debut);
  EXPECT_EQ(prouvees, 40);
  ASSERT_TRUE(attendre_lignes(d / "ouvert", 1, 10s));
  std::this_thread::sleep_for(1500ms);
  const size_t ouvertes = lignes(d / "ouvert").size();
  std::printf("40 proven calls in %lld ms: %zu opening(s); 44 unproven ones: none\n", duree, ouvertes);
  EXPECT_LE(ouvertes, 1u + static_cast<size_t>(duree / 1000));
}

TEST(RemiseReelle, APortHeldByAnotherUserIsNotARunningCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  const uint16_t port = port_libre();
  Imposteur imposteur(port, PERSONNE);
  ASSERT_TRUE(imposteur.pret());
  {
    // Without a secret for that port there is nothing to prove with: not even asked.
    PriveTemporaire prive;
    EXPECT_FALSE(copie_en_marche(port));
    EXPECT_EQ(imposteur.servies(), 0);
    // A secret left by an earlier copy on that port: asked, and the proof it sends back is ours.
    ASSERT_TRUE(ecrire_secret(prive.chemin(), port));
    EXPECT_FALSE(copie_en_marche(port));
    EXPECT_EQ(imposteur.servies(), 1);

    // The one port asked for: a clear message and a failure, in each language.
    struct Cas {
      const char* langue;
      bool secret_laisse;  // the start shares the folder with the stale secret
      std::string message;
    };
    const Cas cas[] = {
        {"en", false, "Port " + std::to_string(port) + " is in use by another program.\n"},
        {"fr", false, "Le port " + std::to_string(port) + " est occupé par un autre programme.\n"},
        {"en", true, "Port " + std::to_string(port) + " is in use by another program.\n"},
    };
    for (const Cas& c : cas) {
      SCOPED_TRACE(std::string(c.langue) + (c.secret_laisse ? ", stale secret" : ""));
      DossierTemporaire d;
      std::vector<std::string> env = {"QUILLMARSH_PORT=" + std::to_string(port),
                                      "QUILLMARSH_DOSSIER=" + d.chemin().string(),
                                      std::string("QUILLMARSH_LANGUE=") + c.langue};
      if (c.secret_laisse) env.push_back("XDG_RUNTIME_DIR=" + prive.chemin().string());
      const auto debut = Horloge::now();
      Programme q(env, false);
      const auto statut = q.attendre_fin(10s);
      std::printf("start on a port held by another user: status %d after %lld ms\n", statut.value_or(-1),
                  ms_depuis(debut));
      ASSERT_TRUE(statut.has_value());
      EXPECT_EQ(*statut, 1);
      EXPECT_EQ(q.erreurs(), c.message);
      EXPECT_EQ(q.sortie_restante(), "");
      EXPECT_FALSE(fs::exists(d / "reglages.json"));
    }
  }
}

TEST(RemiseReelle, PagesLeftByEarlierRunsAreSweptAtStart) {
  DossierTemporaire d;
  const fs::path prive = d / "prive";
  fs::create_directory(prive);
  fs::permissions(prive, fs::perms::owner_all);
  const fs::path vieille = prive / "quillmarsh-reglages-00000000000000000000000000000000.html";
  const fs::path jeune = prive / "quillmarsh-reglages-11111111111111111111111111111111.html";
  ecrire_fichier(vieille, "x");
  ecrire_fichier(jeune, "x");
  timeval t[2] = {};
  t[0].tv_sec = t[1].tv_sec = ::time(nullptr) - 600;
  ASSERT_EQ(::utimes(vieille.c_str(), t), 0);
  Programme q({"QUILLMARSH_PORT=" + std::to_string(port_libre()), "QUILLMARSH_DOSSIER=" + (d / "donnees").string(),
               "XDG_RUNTIME_DIR=" + prive.string()});
  ASSERT_NE(q.port(), 0);
  EXPECT_FALSE(fs::exists(vieille));
  EXPECT_TRUE(fs::exists(jeune));  // it may be another copy's, still waiting for its browser
  EXPECT_TRUE(fs::exists(fichier_secret(prive, q.port())));
}
