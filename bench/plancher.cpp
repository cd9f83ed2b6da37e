/*
 * Provides blocking IPv4 loopback sockets, a parser for HTTP answers and the echo exchange used as
 * a floor. The send and receive helpers loop until the whole count has moved, which keeps both
 * ends of an Echo in step. Its constructor listens, starts the thread, then connects; each un()
 * sends one question and waits for the full reply. Closing the client is what ends the thread.
 */
#include "plancher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace plancher {

double us(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double rang(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The index is rounded down, without interpolation: 10 values at q = 0.5 give 4.5, so v[4].
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

int connecter(uint16_t port, const char* source) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (source) {
    sockaddr_in a{};
    // The port stays 0, so the kernel picks one and only the address is imposed.
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

bool envoyer(int s, std::string_view o) {
  while (!o.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(s, o.data(), o.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    o.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool lire_exactement(int s, char* b, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(s, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::size_t reponse_complete(const std::string& recu, int& statut, std::string* corps) {
  const std::size_t fin_tete = recu.find("\r\n\r\n");
  if (fin_tete == std::string::npos) return 0;
  std::size_t longueur = 0;
  const std::size_t cl = recu.find("Content-Length: ");
  // A match past the head belongs to the body and is ignored; without the header the body counts
  // as empty.
  if (cl != std::string::npos && cl < fin_tete) longueur = std::stoul(recu.substr(cl + 16, 12));
  // With "HTTP/1.1 200 OK" and "Content-Length: 5" as the whole head, fin_tete is 34 and the total
  // is 34 + 4 + 5 = 43.
  const std::size_t total = fin_tete + 4 + longueur;
  if (recu.size() < total) return 0;
  statut = std::stoi(recu.substr(9, 3));
  if (corps) *corps = recu.substr(fin_tete + 4, longueur);
  return total;
}

Echo::Echo(std::size_t question, std::size_t reponse) : q_(question, 'q'), r_(reponse) {
  ecoute_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t t = sizeof a;
  // Bound to port 0, the socket gets a free port, which getsockname writes back into `a` for the
  // connection below.
  if (ecoute_ < 0 || ::bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ecoute_, 1) != 0 ||
      ::getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &t) != 0)
    return;
  fil_ = std::thread([this, question, reponse] {
    const int s = ::accept(ecoute_, nullptr, nullptr);
    std::vector<char> q(question), r(reponse, 'r');
    while (s >= 0 && lire_exactement(s, q.data(), q.size()) && envoyer(s, {r.data(), r.size()})) {
    }
    if (s >= 0) ::close(s);
  });
  client_ = connecter(ntohs(a.sin_port));
  // Without a client the echo thread would wait in accept for ever.
  if (client_ < 0) ::shutdown(ecoute_, SHUT_RDWR);
}

Echo::~Echo() {
  if (client_ >= 0) ::close(client_);  // ends the echo thread's read
  // The thread uses ecoute_ and `this`, so it must finish before the listening socket is closed.
  if (fil_.joinable()) fil_.join();
  if (ecoute_ >= 0) ::close(ecoute_);
}

bool Echo::un() {
  return client_ >= 0 && envoyer(client_, {q_.data(), q_.size()}) && lire_exactement(client_, r_.data(), r_.size());
}

}  // namespace plancher
