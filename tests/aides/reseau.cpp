/*
 * Builds two linked network namespaces by running the ip command, then opens client connections
 * from inside them. The Reseau constructor goes step by step and stops at the first command that
 * fails, leaving the reason in pourquoi_; the destructor removes whatever had been made by then. A
 * socket stays in the namespace of the thread that created it, which is why a connection opened on
 * a short-lived thread can be used from another one.
 */
#include "aides/reseau.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

extern char** environ;

namespace reseau {

namespace {

const std::string PREFIXE = "qm-reseau-";

// Namespaces of test processes that died before cleaning up (their names carry the pid).
void ramasser_orphelins() {
  // With the error code, a missing /run/netns gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string nom = e.path().filename().string();
    if (nom.rfind(PREFIXE, 0) != 0) continue;
    // atol stops at the dash: "qm-reseau-1234-0-s" gives 1234. A name without a number gives 0,
    // which the test below leaves out.
    const pid_t pid = static_cast<pid_t>(std::atol(nom.c_str() + PREFIXE.size()));
    // Signal 0 only asks whether the process exists. Any error but ESRCH, such as EPERM for
    // another user's process, means it may be alive, so its namespace stays.
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) ip({"netns", "del", nom});
  }
}

}  // namespace

std::optional<std::string> ip(const std::vector<std::string>& arguments) {
  int tube[2];
  if (pipe2(tube, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The copy on descriptor 2 loses close-on-exec, so it is the only end of the pipe the command
  // keeps.
  posix_spawn_file_actions_adddup2(&actions, tube[1], 2);
  std::vector<char*> argv;
  std::string nom = "ip";
  argv.push_back(nom.data());
  // posix_spawnp takes pointers to mutable text, so they point into this copy, which must not
  // change or go before the call.
  std::vector<std::string> copie = arguments;
  for (auto& a : copie) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int r = ENOENT;
  // The sbin directories are often not in PATH. Only "not found" moves on to the next candidate;
  // another error is reported as it is.
  for (const char* chemin : {"ip", "/usr/sbin/ip", "/sbin/ip"}) {
    r = posix_spawnp(&pid, chemin, &actions, nullptr, argv.data(), environ);
    if (r != ENOENT) break;
  }
  posix_spawn_file_actions_destroy(&actions);
  // While this process holds a write end, the read loop below would never see the end of the pipe.
  close(tube[1]);
  if (r != 0) {
    close(tube[0]);
    return "ip cannot be started: " + std::string(strerror(r));
  }
  std::string erreur;
  char b[512];
  ssize_t n;
  while ((n = read(tube[0], b, sizeof b)) > 0) erreur.append(b, static_cast<std::size_t>(n));
  close(tube[0]);
  int statut = 0;
  // Waited for only after the pipe is drained: a command blocked on a full pipe would never exit.
  waitpid(pid, &statut, 0);
  if (WIFEXITED(statut) && WEXITSTATUS(statut) == 0) return std::nullopt;
  while (!erreur.empty() && erreur.back() == '\n') erreur.pop_back();
  return erreur.empty() ? "ip failed" : erreur;
}

Reseau::Reseau() {
  if (geteuid() != 0) {
    pourquoi_ = "network namespaces need root";
    return;
  }
  ramasser_orphelins();
  static std::atomic<int> suivant{0};
  // The counter keeps several networks of one process apart: process 1234 makes
  // "qm-reseau-1234-0-s" and "-c", then "qm-reseau-1234-1-s". ramasser_orphelins() relies on the
  // pid coming right after the prefix.
  const std::string base = PREFIXE + std::to_string(getpid()) + "-" + std::to_string(suivant++);
  noms_ = {base + "-s", base + "-c"};
  for (const std::string& n : noms_) {
    if (auto e = ip({"netns", "add", n})) {
      pourquoi_ = "`ip netns` is unavailable: " + *e;
      return;
    }
    crees_.push_back(n);
  }
  const std::string& s = noms_[0];
  const std::string& c = noms_[1];
  // Both ends of the link are created directly inside the namespaces, so the fixed names qm0 and
  // qm1 cannot clash between runs. A /28 holds 16 addresses, .0 to .15, which leaves .1 to .14 for
  // hosts.
  std::vector<std::vector<std::string>> commandes = {
      {"link", "add", "qm0", "netns", s, "type", "veth", "peer", "name", "qm1", "netns", c},
      {"-n", s, "addr", "add", SERVEUR + "/28", "dev", "qm0"},
      {"-n", s, "link", "set", "qm0", "up"},
      {"-n", s, "link", "set", "lo", "up"},
  };
  for (int i = premier; i <= dernier; ++i)
    commandes.push_back({"-n", c, "addr", "add", adresse(i) + "/28", "dev", "qm1"});
  commandes.push_back({"-n", c, "link", "set", "qm1", "up"});
  for (const auto& commande : commandes)
    if (auto e = ip(commande)) {
      std::string texte;
      for (const auto& a : commande) texte += " " + a;
      pourquoi_ = "the test network cannot be made (ip" + texte + "): " + *e;
      return;
    }
  for (const std::string& n : noms_) {
    // Same order as noms_: serveur() reads index 0 and clients() index 1. After an earlier return
    // the list is empty, so check indisponible() before calling either.
    fds_.push_back(open(("/run/netns/" + n).c_str(), O_RDONLY | O_CLOEXEC));
    if (fds_.back() < 0) pourquoi_ = "cannot open /run/netns/" + n;
  }
}

Reseau::~Reseau() {
  // Closed first, because an open descriptor would keep a namespace alive after its name is
  // deleted.
  for (int fd : fds_)
    if (fd >= 0) close(fd);
  // The veth pair goes with the namespaces.
  for (const std::string& n : crees_) ip({"netns", "del", n});
}

// Changes the calling thread only, with no way back here; dans() therefore uses a thread it then
// discards.
bool entrer(int ns) { return setns(ns, CLONE_NEWNET) == 0; }

sockaddr_in adresse_ip(const std::string& texte, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, texte.c_str(), &a.sin_addr);
  return a;
}

int connecter(const std::string& source, const std::string& vers, int reception) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // Set before connect, since the TCP window scale is settled during the handshake.
  if (reception > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &reception, sizeof reception);
  // Port 0 fixes the source address and lets the kernel choose the port.
  const sockaddr_in a = adresse_ip(source, 0);
  const sockaddr_in b = adresse_ip(vers, PORT);
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      connect(s, reinterpret_cast<const sockaddr*>(&b), sizeof b) != 0) {
    close(s);
    return -1;
  }
  return s;
}

Client::Client(int ns, const std::string& source, const std::string& vers) {
  // -1 stands both for a namespace that could not be entered and for a failed connection.
  s_ = dans(ns, -1, [&] { return connecter(source, vers); });
  if (s_ < 0) throw std::runtime_error("no connection from " + source + " to " + vers);
}

bool Client::get(std::string_view cible) {
  return envoyer("GET " + std::string(cible) + " HTTP/1.1\r\n" + HOTE + "\r\n\r\n");
}

}  // namespace reseau
