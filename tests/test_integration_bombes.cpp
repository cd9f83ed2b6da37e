// JSON bombs at the pairing route, from six LAN addresses of 24 connections each, while a paired
// tablet presses a key from a seventh: the real program, started inside the server's network
// namespace (aides/reseau.h), must keep answering the tablet and stay small. The attack is
// bounded in bombs and in time. Figures are printed, never compared with a time. Skipped unless
// root with iproute2's `ip netns`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aides/aides.h"
#include "aides/brut.h"
#include "aides/reseau.h"
#include "api/appairage.h"
#include "reglages/config.h"
#include "api/routes.h"

using namespace std::chrono_literals;
using namespace reseau;
using Horloge = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int ADRESSES = 6;      // attacking addresses, from Reseau::premier
constexpr int CONNEXIONS = 24;   // per address: as many requests as one address may have at once
constexpr int BOMBES_PAR_CONNEXION = 30;
constexpr auto DUREE_MAX = 25s;  // no attack outlives this
constexpr std::size_t TAILLE_BOMBE = 524288;  // the largest body any route takes
constexpr long MIO = 1024 * 1024;
constexpr long PLAFOND_RESIDENT = 64 * MIO;

// A program built with AddressSanitizer holds some 75 MiB of its own at rest, and by default
// keeps 256 MiB of freed memory aside to catch late uses. There, the quarantine is turned off
// for this run and the budget is for what the attack adds to the resting size.
// The test files themselves are built without it, so the build says how the program was.
constexpr bool ASAN = QM_PROGRAMME_ASAN;

// The real program with its network in namespace `ns`: the forked child joins it before exec.
class ProgrammeIsole {
 public:
  ProgrammeIsole(int ns, const std::filesystem::path& dossier) {
    std::vector<std::string> vars;
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (ASAN && v.rfind("ASAN_OPTIONS=", 0) == 0) asan = std::string(v) + ":";
      else if (v.rfind("QUILLMARSH_", 0) != 0) vars.emplace_back(v);
    }
    vars.insert(vars.end(), {"QUILLMARSH_SANS_ICONE=", "QUILLMARSH_PORT=" + std::to_string(PORT),
                             "QUILLMARSH_DOSSIER=" + dossier.string(), "QUILLMARSH_LANGUE=en"});
    if (ASAN) vars.push_back(asan + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    int tube[2];
    if (pipe2(tube, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only system calls between fork and exec.
      if (setns(ns, CLONE_NEWNET) != 0) _exit(126);
      dup2(tube[1], 1);
      char* argv[] = {const_cast<char*>(QM_BINAIRE), nullptr};
      execve(QM_BINAIRE, argv, envp.data());
      _exit(127);
    }
    close(tube[1]);
    sortie_ = tube[0];
    // Ready once it has printed the settings address.
    const auto fin = Horloge::now() + 30s;
    std::string lu;
    while (Horloge::now() < fin && lu.find('\n') == std::string::npos) {
      pollfd p{sortie_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char b[512];
      const ssize_t n = read(sortie_, b, sizeof b);
      if (n <= 0) break;
      lu.append(b, static_cast<std::size_t>(n));
    }
    pret_ = lu.find('\n') != std::string::npos;
  }
  ~ProgrammeIsole() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int statut;
      bool fini = false;
      for (int i = 0; i < 100 && !fini; ++i) {
        fini = waitpid(pid_, &statut, WNOHANG) == pid_;
        if (!fini) std::this_thread::sleep_for(50ms);
      }
      if (!fini) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &statut, 0);
      }
    }
    if (sortie_ >= 0) close(sortie_);
  }
  ProgrammeIsole(const ProgrammeIsole&) = delete;

  bool pret() const { return pret_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int sortie_ = -1;
  bool pret_ = false;
};

// A "VmRSS:"-style line of /proc/PID/status, in bytes; -1 when it cannot be read.
long memoire(pid_t pid, const std::string& champ) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.rfind(champ + ":", 0) == 0) return std::stol(ligne.substr(champ.size() + 1)) * 1024;
  return -1;
}

// User and system CPU time of the process so far, in seconds.
double cpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string texte((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto parenthese = texte.rfind(')');
  if (parenthese == std::string::npos) return -1;
  std::istringstream champs(texte.substr(parenthese + 2));
  std::string x;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i < 14; ++i) champs >> x;
  long utime = 0, stime = 0;
  champs >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double mio(long octets) { return static_cast<double>(octets) / static_cast<double>(MIO); }

// The three forms of bomb, sent in turn by every connection.
struct Charges {
  std::string longue;      // 512 KiB of "[" with its length announced: over the pairing cap
  std::string profonde;    // "[" up to the pairing cap: read, then too deep to parse
  std::string morceaux;    // 512 KiB of "[" in chunks, no length announced
  static std::string tete(std::string_view cadrage) {
    return "POST /api/appairer HTTP/1.1\r\n" + HOTE + "\r\nContent-Type: application/json\r\n" +
           std::string(cadrage) + "\r\n\r\n";
  }
  Charges() {
    const std::string grande(TAILLE_BOMBE, '[');
    const std::string petite(limite_corps("POST", "/api/appairer"), '[');
    longue = tete("Content-Length: " + std::to_string(grande.size())) + grande;
    profonde = tete("Content-Length: " + std::to_string(petite.size())) + petite;
    morceaux = tete("Transfer-Encoding: chunked") + en_morceaux(grande, 65536);
  }
};

struct Bilan {
  std::atomic<int> envoyees{0}, trop_grandes{0}, illisibles{0}, autres{0};
  std::atomic<int> finies{0};  // connections done with their bombs
};

// One attacking connection after another from `source`, each sending one bomb and reading
// what comes back, until BOMBES_PAR_CONNEXION bombs have gone or the time is up.
void assaillir(int ns, const std::string& source, int rang, const Charges& b, Bilan& bilan, Horloge::time_point fin) {
  struct Fin {
    std::atomic<int>& n;
    ~Fin() { ++n; }
  } fini{bilan.finies};
  if (!entrer(ns)) return;
  for (int i = 0; i < BOMBES_PAR_CONNEXION && Horloge::now() < fin; ++i) {
    const int s = connecter(source, SERVEUR);
    if (s < 0) {
      ++bilan.autres;
      std::this_thread::sleep_for(100ms);
      continue;
    }
    const timeval dix{10, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &dix, sizeof dix);
    ConnexionBrute c(s);
    const int forme = (rang + i) % 3;
    c.envoyer(forme == 0 ? b.longue : forme == 1 ? b.profonde : b.morceaux);
    ++bilan.envoyees;
    const Brute r = c.lire(15s);
    if (r.statut == 413) ++bilan.trop_grandes;
    else if (r.statut == 400) ++bilan.illisibles;
    else ++bilan.autres;
  }
}

TEST(Bombes, NestingBombsAtPairingLeaveTheProgramSmallAndTheTabletAnswered) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  Reseau reseau;
  if (!reseau.indisponible().empty()) GTEST_SKIP() << reseau.indisponible();
  ASSERT_TRUE(descripteurs(4096));

  // A paired tablet and a timer key: a press runs no program of the system.
  DossierTemporaire dossier;
  const std::string jeton = *nouveau_jeton();
  Config c = config_par_defaut();
  c.pages = {Page{"Page", {Touche{"the", 0, "Tea", "ambre", Minuteur{3600}}}}};
  c.appareils = {Appareil{"tablette0001", "iPad", empreinte_de(jeton)}};
  ASSERT_TRUE(enregistrer_config(dossier.chemin(), c).ok());

  ProgrammeIsole programme(reseau.serveur(), dossier.chemin());
  ASSERT_TRUE(programme.pret()) << "the program printed no address";
  const pid_t pid = programme.pid();

  const std::string tablette = Reseau::adresse(Reseau::premier + ADRESSES);
  // A press on a connection of its own: its latency in ms, or -1 when it was not answered.
  auto appuyer = [&]() -> double {
    try {
      Client c(reseau.clients(), tablette, SERVEUR);
      const std::string corps = R"({"id":"the"})";
      const auto debut = Horloge::now();
      if (!c.envoyer("POST /api/appui HTTP/1.1\r\n" + HOTE + "\r\nX-Jeton: " + jeton +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corps.size()) +
                     "\r\n\r\n" + corps))
        return -1;
      const Recu r = c.lire(10s);
      if (r.statut != 200 || r.corps != "{}") return -1;
      return std::chrono::duration<double, std::milli>(Horloge::now() - debut).count();
    } catch (const std::exception&) {
      return -1;
    }
  };
  ASSERT_GE(appuyer(), 0) << "the tablet is not answered before the attack";

  const long repos = memoire(pid, "VmRSS");
  const double cpu_avant = cpu(pid);

  // Resident size sampled all along the attack.
  std::atomic<bool> fini{false};
  std::atomic<long> pointe{repos};
  std::thread releve([&] {
    while (!fini) {
      const long r = memoire(pid, "VmRSS");
      if (r > pointe) pointe = r;
      std::this_thread::sleep_for(20ms);
    }
  });

  const Charges bombes;
  Bilan bilan;
  const auto debut = Horloge::now();
  const auto fin = debut + DUREE_MAX;
  std::vector<std::thread> assaillants;
  for (int a = 0; a < ADRESSES; ++a)
    for (int k = 0; k < CONNEXIONS; ++k)
      assaillants.emplace_back(assaillir, reseau.clients(), Reseau::adresse(Reseau::premier + a), a * CONNEXIONS + k,
                               std::cref(bombes), std::ref(bilan), fin);

  // Presses while the bombs are in flight: a first one once the attack has taken hold.
  std::vector<double> latences;
  int perdus = 0;
  for (int i = 0; i < 200 && bilan.envoyees < 144 && Horloge::now() < fin; ++i) std::this_thread::sleep_for(10ms);
  for (int i = 0; i < 250 && bilan.finies < ADRESSES * CONNEXIONS && Horloge::now() < fin; ++i) {
    const double ms = appuyer();
    if (ms < 0) ++perdus;
    else latences.push_back(ms);
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : assaillants) t.join();
  const double duree = std::chrono::duration<double>(Horloge::now() - debut).count();
  const double cpu_attaque = cpu(pid) - cpu_avant;
  std::this_thread::sleep_for(1s);
  fini = true;
  releve.join();
  const long hwm = memoire(pid, "VmHWM");
  const long apres = memoire(pid, "VmRSS");

  std::sort(latences.begin(), latences.end());
  const auto rang = [&](double q) {
    return latences.empty() ? -1.0 : latences[static_cast<std::size_t>(q * static_cast<double>(latences.size() - 1))];
  };
  std::printf("bombs: %d sent in %.1f s (%d answered 413, %d answered 400, %d otherwise) by %d connections\n",
              bilan.envoyees.load(), duree, bilan.trop_grandes.load(), bilan.illisibles.load(), bilan.autres.load(),
              ADRESSES * CONNEXIONS);
  std::printf("server CPU during the attack: %.2f s (%.2f ms per bomb)\n", cpu_attaque,
              bilan.envoyees ? 1000 * cpu_attaque / bilan.envoyees : 0.0);
  std::printf("server resident: %.1f MiB at rest, %.1f MiB sampled peak, VmHWM %.1f MiB, %.1f MiB 1 s after%s\n",
              mio(repos), mio(pointe), mio(hwm), mio(apres), ASAN ? " (AddressSanitizer, no quarantine)" : "");
  std::printf("presses: %zu answered, %d not; latency ms min %.1f, median %.1f, p90 %.1f, max %.1f\n",
              latences.size(), perdus, rang(0), rang(0.5), rang(0.9), rang(1));

  EXPECT_GE(bilan.trop_grandes + bilan.illisibles, ADRESSES * CONNEXIONS) << "the attack did not take hold";
  EXPECT_EQ(perdus, 0);
  EXPECT_FALSE(latences.empty());
  EXPECT_GT(hwm, 0);
  const long base = ASAN ? repos : 0;
  EXPECT_LT(hwm - base, PLAFOND_RESIDENT) << (ASAN ? "above the resting size" : "");
  EXPECT_LT(apres - base, PLAFOND_RESIDENT) << (ASAN ? "above the resting size" : "");
  // Once the attack is over, the tablet is served as usual.
  EXPECT_GE(appuyer(), 0);
}

}  // namespace
