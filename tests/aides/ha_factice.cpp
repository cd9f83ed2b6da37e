/*
 * Plays an HTTP server on loopback that answers normally or misbehaves on demand, and runs openssl
 * for the TLS case. One thread accepts, and each connection gets its own thread, which reads a
 * request, records it, asks the handler and acts out the mode of the reply. m_ guards the handler,
 * the record and the thread list, while atomics carry the stop flag and the progress of the
 * endless answer. attendre looks at the stop flag about every 50 ms, which keeps the destructor
 * from sitting out the deadline of an idle connection.
 */
#include "ha_factice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "aides.h"

namespace {

using Horloge = std::chrono::steady_clock;

// Every wait of the fake is bounded by this, whatever the client does.
constexpr auto LIMITE_CONNEXION = std::chrono::seconds(20);
// 1048576 bytes. A head that grows past it without ending is dropped, and a larger Content-Length
// is cut down to it.
constexpr std::size_t TAILLE_MAX_REQUETE = 1 << 20;
// 536870912 bytes, the point where the endless answer stops even if the client goes on reading.
constexpr std::size_t FLOT_MAX = std::size_t(512) << 20;

bool attendre(int s, short evenement, Horloge::time_point fin, const std::atomic<bool>& arret) {
  while (!arret.load() && Horloge::now() < fin) {
    pollfd p{s, evenement, 0};
    int r = poll(&p, 1, 50);
    // Hang-ups and socket errors also count as ready; the caller's recv or send then reports them.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

bool envoyer(int s, std::string_view d, Horloge::time_point fin, const std::atomic<bool>& arret) {
  while (!d.empty()) {
    if (!attendre(s, POLLOUT, fin, arret)) return false;
    ssize_t n = send(s, d.data(), d.size(), MSG_NOSIGNAL);
    if (n < 0) {
      // Goes back through attendre, so the deadline and the stop flag still apply to a retry.
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    d.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits until the client closes its side (or the fake stops).
void attendre_depart(int s, Horloge::time_point fin, const std::atomic<bool>& arret) {
  char tampon[4096];
  while (attendre(s, POLLIN, fin, arret)) {
    if (recv(s, tampon, sizeof tampon, 0) <= 0) return;
  }
}

std::string sans_blancs(std::string v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
  return v;
}

std::optional<RequeteRecue> analyser_tete(const std::string& tete) {
  RequeteRecue r;
  std::size_t debut = 0;
  bool premiere = true;
  while (debut < tete.size()) {
    std::size_t fin = tete.find("\r\n", debut);
    if (fin == std::string::npos) fin = tete.size();
    std::string ligne = tete.substr(debut, fin - debut);
    debut = fin + 2;
    if (premiere) {
      // The target lies between the first and the last space, so it may hold spaces itself. "GET
      // /" has a single space, which makes b equal a, and is refused.
      auto a = ligne.find(' ');
      auto b = ligne.rfind(' ');
      if (a == std::string::npos || b == a) return std::nullopt;
      r.methode = ligne.substr(0, a);
      r.cible = ligne.substr(a + 1, b - a - 1);
      premiere = false;
    } else if (!ligne.empty()) {
      auto deux = ligne.find(':');
      if (deux == std::string::npos) return std::nullopt;
      r.entetes.emplace_back(ligne.substr(0, deux), sans_blancs(ligne.substr(deux + 1)));
    }
  }
  return r;
}

const char* raison(int statut) {
  switch (statut) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

}  // namespace

std::string RequeteRecue::entete(const std::string& nom) const {
  for (const auto& [n, v] : entetes)
    if (strcasecmp(n.c_str(), nom.c_str()) == 0) return v;
  return {};
}

std::vector<std::string> RequeteRecue::noms_entetes() const {
  std::vector<std::string> noms;
  for (const auto& e : entetes) {
    std::string n = e.first;
    // Converts ASCII letters by hand, so the result does not depend on the locale.
    for (char& c : n) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    noms.push_back(n);
  }
  return noms;
}

HaFactice::HaFactice(Gestionnaire g) : gestionnaire_(std::move(g)) {
  ecoute_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ecoute_ < 0) throw std::runtime_error("socket");
  // sin_port stays 0, so the kernel picks a free port; getsockname reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ecoute_, 64) != 0)
    throw std::runtime_error("bind");
  socklen_t n = sizeof a;
  getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &n);
  port_ = ntohs(a.sin_port);
  // Started last, since accepter uses ecoute_ right away.
  accepteur_ = std::thread([this] { accepter(); });
}

HaFactice::~HaFactice() {
  arret_.store(true);
  // The accepting thread is joined first, so no connection can be added once the list is taken.
  // The others are joined without holding m_, because servir needs that lock to finish.
  accepteur_.join();
  std::vector<std::thread> fils;
  {
    std::lock_guard l(m_);
    fils.swap(connexions_);
  }
  for (auto& f : fils) f.join();
  close(ecoute_);
}

void HaFactice::definir(Gestionnaire g) {
  std::lock_guard l(m_);
  // A connection that has already copied the old handler still answers with it.
  gestionnaire_ = std::move(g);
}

std::string HaFactice::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RequeteRecue> HaFactice::requetes() const {
  std::lock_guard l(m_);
  return requetes_;
}

void HaFactice::effacer() {
  std::lock_guard l(m_);
  requetes_.clear();
}

bool HaFactice::attendre_fin_flot() const {
  // 200 rounds of 25 ms make about 5 seconds.
  for (int i = 0; i < 200 && flot_en_cours_.load(); ++i) usleep(25000);
  return !flot_en_cours_.load();
}

void HaFactice::accepter() {
  while (!arret_.load()) {
    pollfd p{ecoute_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int s = accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    std::lock_guard l(m_);
    // s is captured by value, as each round has its own socket, and closed here whichever return
    // servir takes. Finished threads stay in the list until the destructor joins them.
    connexions_.emplace_back([this, s] {
      servir(s);
      close(s);
    });
  }
}

void HaFactice::servir(int s) {
  // One deadline for reading the request and for most replies, not a fresh one for each wait.
  const auto fin = Horloge::now() + LIMITE_CONNEXION;
  std::string lu;
  std::size_t fin_tete;
  char tampon[65536];
  while ((fin_tete = lu.find("\r\n\r\n")) == std::string::npos) {
    if (lu.size() > TAILLE_MAX_REQUETE || !attendre(s, POLLIN, fin, arret_)) return;
    ssize_t n = recv(s, tampon, sizeof tampon, 0);
    if (n <= 0) return;
    lu.append(tampon, static_cast<std::size_t>(n));
  }
  auto requete = analyser_tete(lu.substr(0, fin_tete));
  if (!requete) return;
  // The recv that completed the head may have brought the start of the body as well. Without a
  // Content-Length, that is all the body there will be.
  requete->corps = lu.substr(fin_tete + 4);
  std::size_t attendu = 0;
  if (auto longueur = requete->entete("Content-Length"); !longueur.empty())
    attendu = std::min<std::size_t>(std::stoul(longueur), TAILLE_MAX_REQUETE);
  while (requete->corps.size() < attendu) {
    if (!attendre(s, POLLIN, fin, arret_)) return;
    ssize_t n = recv(s, tampon, sizeof tampon, 0);
    if (n <= 0) return;
    requete->corps.append(tampon, static_cast<std::size_t>(n));
  }

  Gestionnaire g;
  {
    // The request is recorded before it is answered, so a client that has its answer will find it
    // in requetes. The handler is copied and then called outside the lock, which lets it call
    // definir or requetes itself.
    std::lock_guard l(m_);
    requetes_.push_back(*requete);
    g = gestionnaire_;
  }
  ReponseFactice r;
  if (g) {
    r = g(*requete);
  } else {
    r.corps = "{}";
  }

  using Mode = ReponseFactice::Mode;
  switch (r.mode) {
    case Mode::muette:
      attendre_depart(s, fin, arret_);
      return;
    case Mode::pas_http:
      envoyer(s, "SSH-2.0-OpenSSH_9.2\r\n", fin, arret_);
      return;
    case Mode::tete_seule:
      // Announces 1000 bytes and sends one, then keeps the socket open: closing it would tell the
      // client at once that the body is cut short.
      if (envoyer(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n[",
                  fin, arret_))
        attendre_depart(s, fin, arret_);
      return;
    case Mode::sans_fin: {
      envoyes_.store(0);
      // Set before the first byte goes out, so a client that has seen the head finds the flag up
      // in attendre_fin_flot.
      flot_en_cours_.store(true);
      if (envoyer(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[",
                  fin, arret_)) {
        // Spaces are legal JSON after "[", so the text stays valid but unfinished and a parser has
        // no reason to stop early. Only whole blocks are counted in envoyes_, not the head or the
        // bracket.
        const std::string blancs(65536, ' ');
        while (envoyes_.load() < FLOT_MAX && envoyer(s, blancs, fin, arret_))
          envoyes_.fetch_add(blancs.size());
      }
      flot_en_cours_.store(false);
      return;
    }
    case Mode::normale: {
      std::string reponse = "HTTP/1.1 " + std::to_string(r.statut) + " " + raison(r.statut) +
                            "\r\nContent-Length: " + std::to_string(r.corps.size()) +
                            "\r\nConnection: close\r\n";
      for (const auto& e : r.entetes) reponse += e + "\r\n";
      reponse += "\r\n";
      if (envoyer(s, reponse, fin, arret_) && envoyer(s, r.corps, fin, arret_)) {
        // Ends the sending side but goes on reading for up to 2 seconds. Closing with unread input
        // would reset the connection and could cost the client the end of the answer.
        shutdown(s, SHUT_WR);
        attendre_depart(s, Horloge::now() + std::chrono::seconds(2), arret_);
      }
      return;
    }
  }
}

// ---- TLS with a self-signed certificate.

namespace {

pid_t lancer(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // execvp does not write to the strings; the cast only suits its signature.
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Checks that the port accepts a TCP connection; no TLS handshake takes place.
bool repond(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace

// Failures return early instead of throwing, and leave pret_ false for the test to check.
TlsAutoSigne::TlsAutoSigne() {
  // mkdtemp overwrites the six X in place, so the string must be writable and holds the real name
  // afterwards.
  std::string modele = (std::filesystem::temp_directory_path() / "qm-tls-XXXXXX").string();
  if (!mkdtemp(modele.data())) return;
  dossier_ = modele;
  const std::string cle = (dossier_ / "key.pem").string();
  const std::string cert = certificat().string();
  pid_t pid = lancer({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", cle, "-out", cert,
                      "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                      "subjectAltName=IP:127.0.0.1"});
  int statut = 0;
  // The key and certificate must be complete before the server starts, since it loads both files.
  if (pid < 0 || waitpid(pid, &statut, 0) != pid || !WIFEXITED(statut) || WEXITSTATUS(statut) != 0)
    return;
  port_ = port_libre();
  pid_ = lancer({"openssl", "s_server", "-quiet", "-www", "-accept",
                 "127.0.0.1:" + std::to_string(port_), "-cert", cert, "-key", cle});
  if (pid_ < 0) return;
  for (int i = 0; i < 200 && !pret_; ++i) {
    if (repond(port_)) {
      pret_ = true;
    } else if (waitpid(pid_, &statut, WNOHANG) == pid_) {
      // The server ended before it listened and has just been reaped; -1 keeps the destructor from
      // signalling a pid that is no longer ours.
      pid_ = -1;
      return;
    } else {
      usleep(25000);
    }
  }
}

TlsAutoSigne::~TlsAutoSigne() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits for the server to be gone before its folder is removed.
    waitpid(pid_, nullptr, 0);
  }
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  if (!dossier_.empty()) std::filesystem::remove_all(dossier_, ec);
}

std::string TlsAutoSigne::url() const { return "https://127.0.0.1:" + std::to_string(port_); }
