// Start-up of the real binary: the printed address, the port search, the hand-over to a
// running copy, the language choice and a damaged settings file.
#include <arpa/inet.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <atomic>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "application/demarrage.h"
#include "etat/etat.h"

using namespace std::chrono_literals;

TEST(PlagePorts, QuillmarshPortValues) {
  struct Cas {
    const char* valeur;
    uint16_t premier, dernier;
  };
  const Cas cas[] = {
      {nullptr, 4280, 4289}, {"", 4280, 4289},     {"abc", 4280, 4289},  {"-1", 4280, 4289},
      {"70000", 4280, 4289}, {"+", 4280, 4289},    {"8080", 8080, 8080}, {"+8080", 8080, 8080},
      {"08080", 8080, 8080}, {"65535", 65535, 65535}, {"65536", 4280, 4289}, {" 8080", 4280, 4289},
      {"8080 ", 4280, 4289}, {"++8080", 4280, 4289}, {"99999999999999999999", 4280, 4289},
  };
  for (const Cas& c : cas) {
    PlagePorts p = plage_ports(c.valeur);
    EXPECT_EQ(p.premier, c.premier) << (c.valeur ? c.valeur : "(absent)");
    EXPECT_EQ(p.dernier, c.dernier) << (c.valeur ? c.valeur : "(absent)");
  }
}

namespace {

// A plain listener on 0.0.0.0 that accepts and hangs up at once: a port held by another program.
class Occupant {
 public:
  explicit Occupant(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int un = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
    if (ok_) fil_ = std::thread([this] {
      while (!fin_) {
        int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) close(c);
      }
    });
  }
  ~Occupant() {
    fin_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (fil_.joinable()) fil_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> fin_{false};
  std::thread fil_;
};

std::string env_port(uint16_t p) { return "QUILLMARSH_PORT=" + std::to_string(p); }

}  // namespace

TEST(Demarrage, AddressLineInNoIconMode) {
  DossierTemporaire d;
  uint16_t port = port_libre();
  std::string cle1;
  {
    Programme q({env_port(port), "QUILLMARSH_DOSSIER=" + d.chemin().string()});
    ASSERT_EQ(q.port(), port) << q.ligne();
    std::regex forme("http://127\\.0\\.0\\.1:" + std::to_string(port) + "/reglages#cle=[A-Za-z0-9_-]{32}");
    EXPECT_TRUE(std::regex_match(q.ligne(), forme)) << q.ligne();
    cle1 = q.cle();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(q.sortie_restante(), "");  // nothing else on standard output
  }
  // No settings change: the file is still not written.
  EXPECT_FALSE(std::filesystem::exists(d / "reglages.json"));
  Programme q2({env_port(port), "QUILLMARSH_DOSSIER=" + d.chemin().string(), "QUILLMARSH_SANS_ICONE=peu importe"});
  ASSERT_EQ(q2.port(), port);
  EXPECT_NE(q2.cle(), cle1);  // a new key at every start
}

// Uses the default ports 4280–4289, so everything that needs them lives in this one test.
TEST(Demarrage, SearchThroughTheDefaultRange) {
  DossierTemporaire d;
  // The first port is held by a program that claims to be Quillmarsh but cannot prove it:
  // a busy port like the others.
  Imposteur imposteur(4280);
  if (!imposteur.pret()) GTEST_SKIP() << "port 4280 is busy on this machine";
  std::vector<std::unique_ptr<Occupant>> occupants;
  for (uint16_t p = 4281; p <= 4288; ++p) {
    occupants.push_back(std::make_unique<Occupant>(p));
    if (!occupants.back()->ok()) GTEST_SKIP() << "port " << p << " is busy on this machine";
  }
  {
    // Nine ports held: the tenth is used, whatever an unparsable QUILLMARSH_PORT says.
    Programme q({"QUILLMARSH_PORT=abc", "QUILLMARSH_DOSSIER=" + d.chemin().string()});
    EXPECT_EQ(q.port(), 4289) << q.ligne();
  }
  occupants.push_back(std::make_unique<Occupant>(4289));
  ASSERT_TRUE(occupants.back()->ok());
  // All ten held by programs that are not Quillmarsh: silent end, status 0.
  Programme q({"QUILLMARSH_DOSSIER=" + d.chemin().string()}, false);
  auto statut = q.attendre_fin(30s);
  ASSERT_TRUE(statut.has_value());
  EXPECT_EQ(*statut, 0);
  EXPECT_EQ(q.sortie_restante(), "");
  EXPECT_EQ(q.erreurs(), "");
}

TEST(Demarrage, ASecondCopyHandsOver) {
  DossierTemporaire d;
  // Stands in for the desktop's browser opener: records what it was given.
  std::filesystem::create_directory(d / "bin");
  ecrire_fichier(d / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (d / "ouvert").string() + "\"\n");
  std::filesystem::permissions(d / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  std::string path = "PATH=" + (d / "bin").string() + ":" + std::getenv("PATH");
  // Both copies run as one user in one session: one private folder.
  PriveTemporaire prive;
  const std::string xdg = "XDG_RUNTIME_DIR=" + prive.chemin().string();
  uint16_t port = port_libre();
  Programme premiere({env_port(port), "QUILLMARSH_DOSSIER=" + d.chemin().string(), path, xdg});
  ASSERT_EQ(premiere.port(), port);

  Programme seconde({env_port(port), "QUILLMARSH_DOSSIER=" + d.chemin().string(), path, xdg}, false);
  auto statut = seconde.attendre_fin(10s);
  ASSERT_TRUE(statut.has_value());
  EXPECT_EQ(*statut, 0);
  EXPECT_EQ(seconde.sortie_restante(), "");
  EXPECT_EQ(seconde.erreurs(), "");
  // The opener got a page of the private folder that forwards to the first copy's address.
  std::string ouvert;
  for (int i = 0; i < 500 && ouvert.empty(); ++i) {
    ouvert = lire_fichier(d / "ouvert");
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(ouvert.empty());
  ASSERT_EQ(ouvert.back(), '\n');
  ouvert.pop_back();
  EXPECT_EQ(std::filesystem::path(ouvert).parent_path(), prive.chemin());
  EXPECT_EQ(page_vers(ouvert), premiere.ligne());

  // This process shares the folder, so it too can tell the running copy for one of ours.
  EXPECT_TRUE(copie_en_marche(port));
}

TEST(Demarrage, ChoosingTheLanguage) {
  struct Cas {
    std::string langue_env;      // QUILLMARSH_LANGUE, or "-" for absent
    std::string langue_fichier;  // "langue" of the settings file, or "" for none
    const char* attendu;
  };
  const Cas cas[] = {
      {"FR", "", "fr"},     {"fr-CA", "", "fr"}, {"fr_BE", "", "fr"}, {"french", "", "en"},
      {"f", "", "en"},      {"", "", "en"},      {"fr", "\"en\"", "en"}, {"en", "\"fr\"", "fr"},
  };
  for (const Cas& c : cas) {
    DossierTemporaire d;
    if (!c.langue_fichier.empty()) ecrire_fichier(d / "reglages.json", "{\"langue\": " + c.langue_fichier + "}");
    std::vector<std::string> env = {env_port(port_libre()), "QUILLMARSH_DOSSIER=" + d.chemin().string(),
                                    "LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=C"};
    if (c.langue_env != "-") env.push_back("QUILLMARSH_LANGUE=" + c.langue_env);
    Programme q(env);
    ASSERT_NE(q.port(), 0);
    auto r = http("GET", q.base() + "/langue.js");
    EXPECT_EQ(r.corps.rfind(std::string("window.LANGUE = \"") + c.attendu + "\"", 0), 0u)
        << c.langue_env << " / " << c.langue_fichier;
  }
}

TEST(Demarrage, ADamagedFileDoesNotPreventStartUp) {
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", "{\"pages\": [ {\"nom\": \"A\"");
  Programme q({env_port(port_libre()), "QUILLMARSH_DOSSIER=" + d.chemin().string()});
  EXPECT_NE(q.port(), 0);
  EXPECT_EQ(lire_fichier(d / "reglages.illisible.json"), "{\"pages\": [ {\"nom\": \"A\"");
}

// What sits at the settings name and cannot be read as a file must neither hold start-up
// (a FIFO with no writer) nor end it (a device that never ends).
TEST(Demarrage, WhatIsNotAFileDoesNotPreventStartUp) {
  const std::pair<const char*, void (*)(const std::filesystem::path&)> cas[] = {
      {"fifo", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"lien vers /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
  };
  for (const auto& [nom, planter] : cas) {
    SCOPED_TRACE(nom);
    DossierTemporaire d;
    planter(d / "reglages.json");
    Programme q({env_port(port_libre()), "QUILLMARSH_DOSSIER=" + d.chemin().string()});
    ASSERT_NE(q.port(), 0) << "no address printed";
    EXPECT_EQ(http("GET", q.base() + "/tablette.css", {"Host: 127.0.0.1"}).statut, 200);
    struct stat st {};
    EXPECT_EQ(lstat((d / "reglages.illisible.json").c_str(), &st), 0);
    EXPECT_NE(lstat((d / "reglages.json").c_str(), &st), 0);
  }
}

// Without random bytes there is no pairing code nor settings key: start-up stops at once with
// one line on standard error. getrandom is made to fail for a child alone.
TEST(Demarrage, WithoutRandomBytesStartUpStopsWithOneLine) {
#if defined(__x86_64__)
  constexpr uint32_t ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t ARCH = AUDIT_ARCH_AARCH64;
#else
  GTEST_SKIP() << "no seccomp architecture for this machine";
  constexpr uint32_t ARCH = 0;
#endif
  DossierTemporaire d;
  int tube[2];
  ASSERT_EQ(::pipe(tube), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(tube[1], STDERR_FILENO);
    ::close(tube[0]);
    sock_filter filtre[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog programme{static_cast<unsigned short>(std::size(filtre)), filtre};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programme) != 0)
      ::_exit(90);
    PlateformeFactice pf;
    (void)creer_partage(d.chemin(), 4280, pf);
    ::_exit(91);  // start-up went on
  }
  ::close(tube[1]);
  std::string sortie;
  char tampon[256];
  for (ssize_t n; (n = ::read(tube[0], tampon, sizeof tampon)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    sortie.append(tampon, static_cast<std::size_t>(n));
  }
  ::close(tube[0]);
  int statut = 0;
  ASSERT_EQ(::waitpid(pid, &statut, 0), pid);
  ASSERT_TRUE(WIFEXITED(statut)) << statut;
  ASSERT_NE(WEXITSTATUS(statut), 90) << "seccomp unavailable";
  EXPECT_EQ(WEXITSTATUS(statut), 1);
  EXPECT_EQ(sortie, "générateur aléatoire du système\n");
}
