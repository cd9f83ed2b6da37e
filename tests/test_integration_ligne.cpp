// The real binary's command line and what it prints at start on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "aides/aides.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

// The real binary with arguments; standard output on a pipe or on a terminal (a pty), standard
// error in a file. QUILLMARSH_* and XDG_RUNTIME_DIR come only from `env`.
class Lancement {
 public:
  Lancement(const std::vector<std::string>& arguments, std::vector<std::string> env, bool terminal) {
    int lecture = -1, ecriture = -1;
    if (terminal) {
      if (openpty(&lecture, &ecriture, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
      termios t{};
      tcgetattr(ecriture, &t);
      cfmakeraw(&t);  // the bytes as written, without "\r\n"
      tcsetattr(ecriture, TCSANOW, &t);
    } else {
      int tube[2];
      if (pipe(tube) != 0) throw std::runtime_error("pipe");
      lecture = tube[0];
      ecriture = tube[1];
    }
    const int erreurs = open((dossier_ / "erreurs").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // "NAME=value" replaces an inherited NAME, "-NAME" removes it.
    auto nom = [](const std::string& v) { return v.substr(v[0] == '-' ? 1 : 0, v.find('=') - (v[0] == '-' ? 1 : 0)); };
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      bool garder = v.rfind("QUILLMARSH_", 0) != 0 && v.rfind("XDG_RUNTIME_DIR=", 0) != 0;
      for (const auto& x : env) garder = garder && nom(x) != nom(v);
      if (garder) vars.push_back(v);
    }
    for (const auto& x : env)
      if (x[0] != '-') vars.push_back(x);
    std::vector<char*> envp, argv;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {QM_BINAIRE};
    args.insert(args.end(), arguments.begin(), arguments.end());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ecriture, 1);
      dup2(erreurs, 2);
      close(lecture);
      close(ecriture);
      execve(QM_BINAIRE, argv.data(), envp.data());
      _exit(127);
    }
    close(ecriture);
    close(erreurs);
    sortie_ = lecture;
  }
  ~Lancement() {
    if (pid_ > 0 && !fini_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(sortie_);
  }

  // The exit status, or nullopt if it still runs after `limite` (then it is killed).
  std::optional<int> fin(std::chrono::milliseconds limite) {
    const auto butoir = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < butoir) {
      lire(20);
      int statut = 0;
      if (waitpid(pid_, &statut, WNOHANG) == pid_) {
        fini_ = true;
        lire(0);
        return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
      }
    }
    return std::nullopt;
  }
  // Reads standard output until it holds `n` lines or `limite` passes.
  void attendre_lignes(size_t n, std::chrono::milliseconds limite) {
    const auto butoir = std::chrono::steady_clock::now() + limite;
    auto lignes = [this] { return static_cast<size_t>(std::count(sortie_lue_.begin(), sortie_lue_.end(), '\n')); };
    while (lignes() < n && std::chrono::steady_clock::now() < butoir) lire(50);
  }
  const std::string& sortie() const { return sortie_lue_; }
  std::string erreurs() const { return lire_fichier(dossier_ / "erreurs"); }

 private:
  void lire(int attente_ms) {
    for (;;) {
      pollfd p{sortie_, POLLIN, 0};
      if (poll(&p, 1, attente_ms) <= 0) return;
      char b[4096];
      const ssize_t n = read(sortie_, b, sizeof b);
      if (n <= 0) return;  // a pty reads EIO once its last writer is gone
      sortie_lue_.append(b, static_cast<size_t>(n));
      attente_ms = 0;
    }
  }

  DossierTemporaire dossier_;
  pid_t pid_ = -1;
  int sortie_ = -1;
  bool fini_ = false;
  std::string sortie_lue_;
};

std::string version_du_projet() {
  std::smatch m;
  const std::string cmake = lire_fichier(std::string(QM_SOURCES) + "/CMakeLists.txt");
  if (!std::regex_search(cmake, m, std::regex(R"(project\(quillmarsh VERSION ([0-9.]+))"))) return "?";
  return m[1];
}

bool vide(const std::filesystem::path& d) { return std::filesystem::is_empty(d); }

}  // namespace

TEST(LigneDeCommande, OptionsAnswerWithoutStarting) {
  const std::string usage_en = "Usage: quillmarsh [--help | --version]\n";
  const std::string usage_fr = "Utilisation : quillmarsh [--help | --version]\n";
  const std::string version = "quillmarsh " + version_du_projet() + "\n";
  struct Cas {
    std::vector<std::string> arguments;
    const char* langue;
    int statut;
    std::string sortie;   // what standard output starts with ("" : nothing at all)
    std::string erreurs;  // what standard error starts with ("" : nothing at all)
  };
  const Cas cas[] = {
      {{"--help"}, "en", 0, usage_en, ""},
      {{"-h"}, "en", 0, usage_en, ""},
      {{"--help"}, "fr", 0, usage_fr, ""},
      {{"--version"}, "en", 0, version, ""},
      {{"--version"}, "fr", 0, version, ""},
      {{"--version", "--help"}, "en", 0, version, ""},  // the first one asked
      {{"--x"}, "en", 2, "", "quillmarsh: unknown option '--x'\n" + usage_en},
      {{"--x"}, "fr", 2, "", "quillmarsh : option inconnue « --x »\n" + usage_fr},
      {{"-help"}, "en", 2, "", "quillmarsh: unknown option '-help'\n" + usage_en},
      {{"--help", "extra"}, "en", 2, "", "quillmarsh: unknown option 'extra'\n" + usage_en},
      {{""}, "en", 2, "", "quillmarsh: unknown option ''\n" + usage_en},
      {{"--Version"}, "en", 2, "", "quillmarsh: unknown option '--Version'\n" + usage_en},
  };
  for (const Cas& c : cas) {
    std::string nom;
    for (const auto& a : c.arguments) nom += "[" + a + "] ";
    nom += c.langue;
    SCOPED_TRACE(nom);
    DossierTemporaire d, prive;
    std::filesystem::permissions(prive.chemin(), std::filesystem::perms::owner_all);
    const uint16_t port = port_libre();
    // Headless: a program that did start would serve forever instead of ending.
    Lancement l(c.arguments,
                {"QUILLMARSH_SANS_ICONE=", "QUILLMARSH_PORT=" + std::to_string(port),
                 "QUILLMARSH_DOSSIER=" + (d / "donnees").string(), std::string("QUILLMARSH_LANGUE=") + c.langue,
                 "XDG_RUNTIME_DIR=" + prive.chemin().string()},
                false);
    ASSERT_EQ(l.fin(10s), c.statut) << l.sortie() << l.erreurs();
    if (c.sortie.empty()) {
      EXPECT_EQ(l.sortie(), "");
    } else {
      EXPECT_EQ(l.sortie().substr(0, c.sortie.size()), c.sortie) << l.sortie();
    }
    if (c.erreurs.empty()) {
      EXPECT_EQ(l.erreurs(), "");
    } else {
      EXPECT_EQ(l.erreurs().substr(0, c.erreurs.size()), c.erreurs) << l.erreurs();
    }
    // The usage names both options, whichever stream it went to.
    const std::string usage = c.statut == 0 ? l.sortie() : l.erreurs();
    if (usage.find("sage") != std::string::npos || usage.find("tilisation") != std::string::npos) {
      EXPECT_NE(usage.find("-h, --help"), std::string::npos) << usage;
      EXPECT_NE(usage.find("--version"), std::string::npos) << usage;
      EXPECT_EQ(usage.back(), '\n');
    }
    // Nothing of a start: no data folder, no hand-over secret, no page.
    EXPECT_FALSE(std::filesystem::exists(d / "donnees"));
    EXPECT_TRUE(vide(prive.chemin()));
    EXPECT_EQ(http("GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}, 2000).statut, 0);
  }
}

namespace {

// Tray mode where no tray can be made (no session bus, no display), with an xdg-open that
// writes down what it is given; in a private folder and a data folder of the test's.
struct Barre {
  DossierTemporaire outils, donnees;
  uint16_t port = port_libre();
  Barre() {
    std::filesystem::create_directory(outils / "prive");
    std::filesystem::permissions(outils / "prive", std::filesystem::perms::owner_all);
    std::filesystem::create_directory(outils / "bin");
    ecrire_fichier(outils / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + (outils / "ouvertes").string() + "\"\n");
    std::filesystem::permissions(outils / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  }
  std::vector<std::string> env(const std::string& langue) const {
    const char* path = std::getenv("PATH");
    return {"-DISPLAY", "-WAYLAND_DISPLAY", "QUILLMARSH_PORT=" + std::to_string(port),
            "QUILLMARSH_DOSSIER=" + donnees.chemin().string(), "QUILLMARSH_LANGUE=" + langue,
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (outils / "aucun-bus").string(),
            "PATH=" + (outils / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
            "XDG_RUNTIME_DIR=" + (outils / "prive").string()};
  }
};

std::vector<std::string> lignes(const std::string& texte) {
  std::vector<std::string> r;
  std::istringstream s(texte);
  for (std::string l; std::getline(s, l);) r.push_back(l);
  return r;
}

}  // namespace

TEST(AdresseAuTerminal, PrintedWithoutItsKeyWhenStandardOutputIsATerminal) {
  struct Cas {
    const char* langue;
    bool premier;  // no settings file yet
    const char* attendu;  // with ADRESSE in place of the address
  };
  const Cas cas[] = {
      {"en", true, "Quillmarsh: settings at ADRESSE — the page opens by itself."},
      {"en", false, "Quillmarsh: settings at ADRESSE — start quillmarsh again to open them."},
      {"fr", true, "Quillmarsh : réglages à l'adresse ADRESSE — la page s'ouvre d'elle-même."},
      {"fr", false, "Quillmarsh : réglages à l'adresse ADRESSE — relancez quillmarsh pour les ouvrir."},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::string(c.langue) + (c.premier ? " first start" : " later start"));
    Barre b;
    if (!c.premier) ecrire_fichier(b.donnees / "reglages.json", "{}");
    const std::string adresse = "http://127.0.0.1:" + std::to_string(b.port) + "/reglages";
    Lancement l({}, b.env(c.langue), true);
    // Then, as there is no tray, the address with its key, as on a pipe.
    l.attendre_lignes(2, 10s);
    const auto vues = lignes(l.sortie());
    ASSERT_EQ(vues.size(), 2u) << l.sortie() << l.erreurs();
    std::string attendu = c.attendu;
    attendu.replace(attendu.find("ADRESSE"), 7, adresse);
    EXPECT_EQ(vues[0], attendu);
    EXPECT_EQ(vues[0].find("cle"), std::string::npos);
    EXPECT_EQ(vues[1].rfind(adresse + "#cle=", 0), 0u) << vues[1];
  }
}

TEST(AdresseAuTerminal, NotOnAPipeAndHeadlessUnchanged) {
  {
    // Tray mode on a pipe: only what the missing tray prints.
    Barre b;
    Lancement l({}, b.env("en"), false);
    l.attendre_lignes(1, 10s);
    std::this_thread::sleep_for(300ms);
    l.attendre_lignes(2, 0ms);
    const auto vues = lignes(l.sortie());
    ASSERT_EQ(vues.size(), 1u) << l.sortie() << l.erreurs();
    EXPECT_NE(vues[0].find("/reglages#cle="), std::string::npos) << vues[0];
  }
  {
    // Headless on a terminal: the one line it always printed, and nothing more.
    Barre b;
    auto env = b.env("en");
    env.push_back("QUILLMARSH_SANS_ICONE=");
    Lancement l({}, env, true);
    l.attendre_lignes(1, 10s);
    std::this_thread::sleep_for(300ms);
    l.attendre_lignes(2, 0ms);
    const std::regex forme("http://127\\.0\\.0\\.1:" + std::to_string(b.port) + "/reglages#cle=[A-Za-z0-9_-]{32}\n");
    EXPECT_TRUE(std::regex_match(l.sortie(), forme)) << l.sortie();
  }
}
