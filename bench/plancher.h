// Raw loopback sockets for the benchmarks, and the floor they are measured against: an echo
// thread on a blocking loopback connection that moves given byte counts and does nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plancher {

// Timings of one series, in microseconds, and how many of its exchanges failed.
struct Serie {
  std::vector<double> us;
  int echecs = 0;
};

double us(std::chrono::steady_clock::duration d);
// The value at quantile q (0 to 1) of v; 0 when v is empty.
double rang(std::vector<double> v, double q);

// Up to n timed calls of `un` within `limite`, added to `s`; stops at the first failure.
template <class F>
void bloc(Serie& s, F&& un, int n, std::chrono::steady_clock::duration limite) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  for (int i = 0; i < n && std::chrono::steady_clock::now() < fin; ++i) {
    const auto debut = std::chrono::steady_clock::now();
    if (!un()) {
      ++s.echecs;
      return;
    }
    s.us.push_back(us(std::chrono::steady_clock::now() - debut));
  }
}

// A connection to 127.0.0.1:port, bound to `source` when given; -1 when it fails.
int connecter(uint16_t port, const char* source = nullptr);

// False when the peer no longer takes bytes.
bool envoyer(int s, std::string_view o);

bool lire_exactement(int s, char* b, std::size_t n);

// The length of a complete answer at the start of `recu` (head, then a Content-Length body),
// or 0 while it is incomplete. Gives the status, and the body when `corps` is given.
std::size_t reponse_complete(const std::string& recu, int& statut, std::string* corps = nullptr);

// One connection to a thread that reads `question` bytes and writes `reponse` bytes back.
class Echo {
 public:
  Echo(std::size_t question, std::size_t reponse);
  ~Echo();
  Echo(const Echo&) = delete;
  Echo& operator=(const Echo&) = delete;

  // One exchange; false when it failed (or the echo could not be set up).
  bool un();

 private:
  std::vector<char> q_, r_;
  int ecoute_ = -1, client_ = -1;
  std::thread fil_;
};

}  // namespace plancher
