/*
 * Starts the helper programs of the tray tests and follows their standard output through a pipe.
 * Enfant does the process work; BusPrive, Veilleur and ProgrammeBarre each hold one and add
 * arguments, environment and a way to know it is ready. The bus has to come first, since its
 * address goes into the environment of the others. No thread reads in the background: output is
 * fetched while attendre_ligne or lignes runs.
 */
#include "aides/bus_prive.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using Horloge = std::chrono::steady_clock;

std::string nom_de(const std::string& v) { return v.substr(0, v.find('=')); }

// Never negative, since poll would take that as no limit.
int restant_ms(Horloge::time_point fin) {
  const auto r = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Horloge::now()).count();
  return r < 0 ? 0 : static_cast<int>(r);
}

}  // namespace

Enfant::Enfant(std::vector<std::string> argv, const std::vector<std::string>& env, bool erreurs) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("QUILLMARSH_", 0) == 0) continue;
    bool change = false;
    // An inherited variable is dropped when env names it in either form: "-DISPLAY" gives DISPLAY
    // and "PATH=/x" gives PATH. The new values are appended afterwards, so the old and the new one
    // never stand side by side.
    for (const auto& x : env) change = change || (x[0] == '-' ? x.substr(1) : nom_de(x)) == nom_de(v);
    if (!change) vars.push_back(v);
  }
  for (const auto& x : env)
    if (x[0] != '-') vars.push_back(x);

  int tube[2];
  // Close-on-exec keeps the pipe out of other children, where a stray write end would hold back
  // the end of stream. The copy that dup2 puts on standard output does not carry the flag and
  // survives exec.
  if (pipe2(tube, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // The pointer arrays are built before fork, because allocating in the child of a threaded
  // process can deadlock. They point into argv and vars, which must stay unchanged until exec.
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : vars) e.push_back(s.data());
  e.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(tube[1], STDOUT_FILENO);
    if (!erreurs) {
      const int nul = open("/dev/null", O_WRONLY);
      dup2(nul, STDERR_FILENO);
    }
    execvpe(a[0], a.data(), e.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process; 127 is the
    // shell's status for a command that was not found.
    _exit(127);
  }
  // While the parent kept its own write end, read would never report the end of the child's
  // output.
  close(tube[1]);
  sortie_ = tube[0];
}

Enfant::~Enfant() {
  tuer();
  if (sortie_ >= 0) close(sortie_);
}

void Enfant::tuer() {
  // Once the child has been reaped its pid may belong to another process, so fini_ bars a second
  // signal or wait.
  if (pid_ > 0 && !fini_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    fini_ = true;
  }
}

void Enfant::lire(int attente_ms) {
  pollfd p{sortie_, POLLIN, 0};
  if (sortie_ < 0 || poll(&p, 1, attente_ms) <= 0) return;
  char b[4096];
  const ssize_t n = read(sortie_, b, sizeof b);
  if (n <= 0) {
    // The -1 records the end of output and lets attendre_ligne give up before its time limit. Text
    // without a final newline stays in tampon_ and does not become a line.
    close(sortie_);
    sortie_ = -1;
    return;
  }
  tampon_.append(b, static_cast<size_t>(n));
  // A read can stop in mid-line: from "ab\ncd" the line "ab" is stored and "cd" waits for the
  // rest.
  for (size_t fin; (fin = tampon_.find('\n')) != std::string::npos;) {
    lignes_.push_back(tampon_.substr(0, fin));
    tampon_.erase(0, fin + 1);
  }
}

std::optional<std::string> Enfant::attendre_ligne(const std::string& debut, std::chrono::milliseconds limite) {
  const auto fin = Horloge::now() + limite;
  for (;;) {
    // Lines passed over are not offered again: with "a 1", "b 1", "a 2", waiting for "b" and then
    // for "a" gives "b 1" and "a 2". lignes still returns all three.
    for (; prises_ < lignes_.size(); ++prises_) {
      if (lignes_[prises_].rfind(debut, 0) == 0) return lignes_[prises_++];
    }
    if (sortie_ < 0 || Horloge::now() >= fin) return std::nullopt;
    lire(std::min(restant_ms(fin), 100));
  }
}

std::vector<std::string> Enfant::lignes() {
  lire(0);
  return lignes_;
}

std::optional<int> Enfant::attendre_fin(std::chrono::milliseconds limite) {
  const auto fin = Horloge::now() + limite;
  for (;;) {
    int statut = 0;
    if (!fini_ && waitpid(pid_, &statut, WNOHANG) == pid_) {
      fini_ = true;
      // The status is handed out once; a later call, or one after tuer, finds fini_ set and
      // returns none. A child ended by SIGTERM (15) gives 143.
      return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
    }
    if (fini_ || Horloge::now() >= fin) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

BusPrive::BusPrive() {
  const auto config = dossier_ / "bus.conf";
  // With unix:dir= the daemon picks a fresh socket name in the folder, so the address is known
  // only once it prints it.
  ecrire_fichier(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dossier_.chemin().string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  // --nofork keeps the daemon a direct child, the one Enfant can kill, and --print-address=1 sends
  // the address to the pipe that attendre_ligne reads.
  demon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                          "--print-address=1"},
                 std::vector<std::string>{}, false);  // its complaints about fd limits are no news
  auto ligne = demon_->attendre_ligne("unix:", std::chrono::seconds(10));
  if (!ligne) throw std::runtime_error("dbus-daemon did not start");
  adresse_ = *ligne;
}

Veilleur::Veilleur(const std::string& programme, const BusPrive& bus, std::vector<std::string> options)
    : enfant_(
          [&] {
            // options is the constructor's own copy, so the program name can be put in front to
            // make a complete argv.
            options.insert(options.begin(), programme);
            return options;
          }(),
          {bus.variable()}) {
  pret_ = enfant_.attendre_ligne("pret", std::chrono::seconds(10)).has_value();
}

std::optional<std::string> Veilleur::inscription(std::chrono::milliseconds limite) {
  auto l = enfant_.attendre_ligne("inscrit ", limite);
  if (!l) return std::nullopt;
  // "inscrit " is 8 characters long; what follows is the name.
  return l->substr(8);
}

ProgrammeBarre::ProgrammeBarre(const std::string& bus, const std::filesystem::path& dossier,
                               std::vector<std::string> env)
    : port_(port_libre()) {
  std::filesystem::create_directory(outils_ / "prive");
  // The XDG rules want the runtime folder open to its owner alone.
  std::filesystem::permissions(outils_ / "prive", std::filesystem::perms::owner_all);
  std::filesystem::create_directory(outils_ / "bin");
  // Each call appends its first argument as one line to the file that arguments reads back, so
  // line order is call order.
  ecrire_fichier(outils_ / "bin" / "xdg-open",
                 "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (outils_ / "ouvertes").string() + "\"\n");
  std::filesystem::permissions(outils_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  std::vector<std::string> tout = {
      "-QUILLMARSH_SANS_ICONE",
      "-DISPLAY",
      "QUILLMARSH_PORT=" + std::to_string(port_),
      "QUILLMARSH_DOSSIER=" + dossier.string(),
      "DBUS_SESSION_BUS_ADDRESS=" + (bus.empty() ? "unix:path=" + (outils_ / "aucun-bus").string() : bus),
      "PATH=" + (outils_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
      "XDG_RUNTIME_DIR=" + (outils_ / "prive").string(),
  };
  // The desktop's icons and style are the test's to give: empty folders unless it says.
  for (const char* nom : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    bool donne = false;
    // Enfant passes on every setting it is given, so a default is added only when env has none for
    // that name. The "=" makes the whole name match.
    for (const auto& x : env) donne = donne || x.rfind(std::string(nom) + "=", 0) == 0;
    if (!donne) tout.push_back(std::string(nom) + "=" + (outils_ / "vide").string());
  }
  // A removal touches the inherited value only, so a GTK_THEME=value in env still reaches the
  // program.
  tout.push_back("-GTK_THEME");
  tout.insert(tout.end(), env.begin(), env.end());
  enfant_.emplace(std::vector<std::string>{QM_BINAIRE}, tout);
}

std::vector<std::string> ProgrammeBarre::arguments() const {
  std::vector<std::string> r;
  std::istringstream s(lire_fichier(outils_ / "ouvertes"));
  for (std::string l; std::getline(s, l);) r.push_back(l);
  return r;
}

std::vector<std::string> ProgrammeBarre::ouvertes() const {
  std::vector<std::string> r;
  for (const auto& a : arguments()) r.push_back(page_vers(a));
  return r;
}

bool ProgrammeBarre::attendre_ouvertes(size_t n, std::chrono::milliseconds limite) const {
  const auto fin = Horloge::now() + limite;
  // The stub runs in another process and cannot notify the test, so its file is read again every
  // 20 ms.
  while (ouvertes().size() < n) {
    if (Horloge::now() >= fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool ProgrammeBarre::attendre_serveur(std::chrono::milliseconds limite) const {
  const auto fin = Horloge::now() + limite;
  // Any status but 0 ends the wait, so an error page counts as an answer too.
  while (http("GET", base() + "/", {}, {}, 2000).statut == 0) {
    if (Horloge::now() >= fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}
