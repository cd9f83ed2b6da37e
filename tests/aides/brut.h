// Raw HTTP/1.1 over one TCP connection, for tests that must send exactly the bytes they want
// and see exactly what comes back; and a barrier that holds request threads in their handler.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Brute {
  int statut = 0;  // 0: no complete answer
  std::vector<std::pair<std::string, std::string>> entetes;
  std::string corps;
  // The first header of that name (any case), or empty.
  std::string entete(std::string_view nom) const;
  // The JSON body's "erreur", or "(none) " and the body.
  std::string erreur() const;
};

// `corps` in chunked transfer coding, in pieces of at most `morceau` bytes.
std::string en_morceaux(std::string_view corps, std::size_t morceau);

// Owns a connected socket.
class ConnexionBrute {
 public:
  explicit ConnexionBrute(int s = -1) : s_(s) {}
  ~ConnexionBrute();
  ConnexionBrute(const ConnexionBrute&) = delete;
  ConnexionBrute& operator=(const ConnexionBrute&) = delete;

  // False when the server no longer takes bytes.
  bool envoyer(std::string_view octets);
  // The next answer, its headers and Content-Length body; a HEAD answer (`tete`) has no body
  // whatever its length says.
  Brute lire(std::chrono::milliseconds delai = std::chrono::seconds(15), bool tete = false);
  // Whether the server closed the connection (end of stream or reset) within the delay.
  bool fermee(std::chrono::milliseconds delai = std::chrono::seconds(30));
  // What arrived and was not read as an answer.
  const std::string& reste() const { return recu_; }

 protected:
  int s_ = -1;

 private:
  bool recevoir(std::chrono::steady_clock::time_point fin);

  std::string recu_;
};

// Raises the descriptor limit to at least n (the hard one too when allowed), since both ends
// of every test connection live in the test process.
bool descripteurs(rlim_t n);

// Holds request threads inside their handler and counts them.
class Barriere {
 public:
  void attendre();
  // Waits (bounded) until `n` threads are inside.
  bool dedans(int n, std::chrono::milliseconds delai = std::chrono::seconds(20));
  // Lets `n` threads go.
  void ouvrir(int n);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int dedans_ = 0;
  int ouvertes_ = 0;
};
