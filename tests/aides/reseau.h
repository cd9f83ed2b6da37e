// Peers that are not loopback, for real: two network namespaces of the test's own joined by a
// veth pair with private addresses, the server listening in one and its clients connecting
// from the other. Nothing is added to the machine's own namespace, so parallel runs cannot
// collide. Needs root and iproute2's `ip netns`.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "aides/brut.h"

namespace reseau {

constexpr uint16_t PORT = 4280;  // the namespace is ours: the program's own first port is free
inline const std::string SERVEUR = "10.201.0.1";
inline const std::string HOTE = "Host: 10.201.0.1:4280";

// `ip` with these arguments: nullopt when it succeeded, else what it printed on error.
std::optional<std::string> ip(const std::vector<std::string>& arguments);

// The server's namespace, 10.201.0.1/28 (and loopback), and the clients', 10.201.0.2 to
// 10.201.0.14 on the same link.
class Reseau {
 public:
  static constexpr int premier = 2;
  static constexpr int dernier = 14;

  Reseau();
  ~Reseau();
  Reseau(const Reseau&) = delete;
  Reseau& operator=(const Reseau&) = delete;

  // Empty when the network is ready.
  const std::string& indisponible() const { return pourquoi_; }
  int serveur() const { return fds_[0]; }
  int clients() const { return fds_[1]; }
  // A client address, i from `premier` to `dernier`.
  static std::string adresse(int i) { return "10.201.0." + std::to_string(i); }

 private:
  std::vector<std::string> noms_, crees_;
  std::vector<int> fds_;
  std::string pourquoi_;
};

// Makes the calling thread enter the namespace; the sockets it opens afterwards belong to it.
bool entrer(int ns);

// Runs f on a thread of its own that has entered the namespace. `sinon` when it cannot.
template <class T, class F>
T dans(int ns, T sinon, F f) {
  T r = sinon;
  std::thread([&] {
    if (entrer(ns)) r = f();
  }).join();
  return r;
}

sockaddr_in adresse_ip(const std::string& texte, uint16_t port);

// A TCP connection from `source` (bound to it) to `vers`:PORT, from the calling thread's
// namespace; -1 when it fails. `reception`: a receive buffer of that size (a slow reader).
int connecter(const std::string& source, const std::string& vers, int reception = 0);

using Recu = Brute;

// One connection, opened inside a namespace from a given source address.
class Client : public ConnexionBrute {
 public:
  Client(int ns, const std::string& source, const std::string& vers);

  bool get(std::string_view cible);
};

}  // namespace reseau
