#include "platform/executeur.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

class Actions {
 public:
  Actions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
  ~Actions() {
    if (ok_) posix_spawn_file_actions_destroy(&fa_);
  }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

  void null(int fd, int mode) {
    if (ok_) ok_ = posix_spawn_file_actions_addopen(&fa_, fd, "/dev/null", mode, 0) == 0;
  }
  void dup2(int de, int vers) {
    if (ok_) ok_ = posix_spawn_file_actions_adddup2(&fa_, de, vers) == 0;
  }
  // Descriptors that other parts of the program opened without close-on-exec stay ours.
  void fermer_depuis(int fd) {
#ifdef __APPLE__
    // macOS closes every descriptor in the child (POSIX_SPAWN_CLOEXEC_DEFAULT, set with the
    // attributes) except those named here.
    for (int i = 0; i < fd; ++i) {
      if (ok_) ok_ = posix_spawn_file_actions_addinherit_np(&fa_, i) == 0;
    }
#else
    if (ok_) ok_ = posix_spawn_file_actions_addclosefrom_np(&fa_, fd) == 0;
#endif
  }

 private:
  posix_spawn_file_actions_t fa_;
  bool ok_ = false;
};

class Attributs {
#ifdef __APPLE__
  static constexpr short DRAPEAUX = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
  static constexpr short DRAPEAUX = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#endif

 public:
  Attributs() {
    ok_ = posix_spawnattr_init(&at_) == 0;
    if (!ok_) return;
    // The program ignores SIGPIPE and threads may block signals; children start clean.
    sigset_t tous, aucun;
    sigfillset(&tous);
    sigemptyset(&aucun);
    ok_ = posix_spawnattr_setsigdefault(&at_, &tous) == 0 &&
          posix_spawnattr_setsigmask(&at_, &aucun) == 0 &&
          posix_spawnattr_setflags(&at_, DRAPEAUX) == 0;
  }
  ~Attributs() { posix_spawnattr_destroy(&at_); }
  Attributs(const Attributs&) = delete;
  Attributs& operator=(const Attributs&) = delete;
  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &at_; }

 private:
  posix_spawnattr_t at_;
  bool ok_ = false;
};

class Descripteur {
 public:
  Descripteur() = default;
  ~Descripteur() { fermer(); }
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  int& fd() { return fd_; }
  void fermer() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

int attendre(pid_t pid) {
  int statut = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &statut, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

class ExecuteurSysteme final : public Executeur {
 public:
  Issue executer(const Commande& c) override {
    Issue issue;
    if (c.arguments.empty() || c.arguments[0].empty()) return issue;

    Descripteur lecture, ecriture;
    if (c.sortie == Flux::capture) {
      int tube[2];
#ifdef __APPLE__
      // No pipe2 on macOS; the children close what they do not inherit on their own.
      if (::pipe(tube) != 0) return issue;
      (void)::fcntl(tube[0], F_SETFD, FD_CLOEXEC);
      (void)::fcntl(tube[1], F_SETFD, FD_CLOEXEC);
#else
      if (::pipe2(tube, O_CLOEXEC) != 0) return issue;
#endif
      lecture.fd() = tube[0];
      ecriture.fd() = tube[1];
    }

    Actions actions;
    if (c.entree != Flux::herite) actions.null(STDIN_FILENO, O_RDONLY);
    if (c.sortie == Flux::jete) actions.null(STDOUT_FILENO, O_WRONLY);
    if (c.sortie == Flux::capture) actions.dup2(ecriture.fd(), STDOUT_FILENO);
    if (c.erreur != Flux::herite) actions.null(STDERR_FILENO, O_WRONLY);
    actions.fermer_depuis(STDERR_FILENO + 1);
    Attributs attributs;
    if (!actions.ok() || !attributs.ok()) return issue;

    std::vector<char*> argv;
    argv.reserve(c.arguments.size() + 1);
    for (const auto& a : c.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH only for names without a "/"; glibc reports a failed exec here.
    if (::posix_spawnp(&pid, argv[0], actions.get(), attributs.get(), argv.data(), environ) != 0) {
      return issue;
    }
    issue.demarre = true;

    if (c.sortie == Flux::capture) {
      ecriture.fermer();  // so that the read ends when the child closes its end
      lire_tout(lecture.fd(), issue.sortie);
      lecture.fermer();
    }
    issue.statut = attendre(pid);
    return issue;
  }
};

}  // namespace

Executeur& executeur_systeme() {
  static ExecuteurSysteme e;
  return e;
}

bool lire_tout(int fd, std::string& dans, std::size_t limite) {
  // Request threads have small stacks.
  char tampon[1 << 14];
  while (dans.size() <= limite) {
    // One byte past the limit is enough to know the input is over it.
    const std::size_t reste = limite - dans.size();
    const std::size_t voulu = reste >= sizeof tampon ? sizeof tampon : reste + 1;
    const ssize_t n = ::read(fd, tampon, voulu);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    dans.append(tampon, static_cast<std::size_t>(n));
  }
  return true;
}
