// The HTTP transport: listener, connections, admission, one thread per request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "requete.h"

struct Partage;

// Caps on what answers handed to connections may leave unread: the bytes their sockets did
// not take at once, held until the peer has read them all. A tablet loading its page on slow
// Wi-Fi leaves at most about 250 KiB unread (both fonts, 46 and 58 KiB, its scripts and
// styles, and the view of a full deck, at most about 120 KiB); the settings page is 43 KiB.
// An answer that would pass a cap closes the oldest stuck answers of the address that holds
// the most (its own, for its own cap): the newest is the one a live peer waits for, and an
// attacker only pushes out its own. Only when there is none to close is its own connection
// closed instead.
constexpr std::size_t NON_LUS_PAR_ADRESSE = std::size_t{1} << 20;  // per non-loopback address
constexpr std::size_t NON_LUS_RESEAU = std::size_t{8} << 20;       // all non-loopback together
// Per loopback address: above the largest answer there, the Home Assistant entity list (from
// an answer of at most 20 MiB).
constexpr std::size_t NON_LUS_BOUCLAGE = std::size_t{32} << 20;
// In all. The network never holds more than NON_LUS_RESEAU of it, so it cannot shut the
// computer out.
constexpr std::size_t NON_LUS_MAX = NON_LUS_RESEAU + NON_LUS_BOUCLAGE;

// A TCP listener on 0.0.0.0:port (address reuse, backlog 128); -1 when the port is not usable.
int ouvrir_ecoute(uint16_t port);

// The admission counts `requetes_en_cours`: requests admitted and not yet answered (their
// answer not yet handed to the connection), per peer address. At most 128 per loopback
// address; at most 24 per other address and 128 for all other addresses together. Its lock is
// never held together with the Etat lock.
class Admission {
 public:
  // A missing peer counts as 0.0.0.0.
  static std::string cle_pair(const std::optional<std::string>& pair);
  // Counts the request in when admitted.
  bool admettre(const std::string& adresse);
  // Once the answer of an admitted request has been handed to its connection: a peer that
  // reads slowly or not at all holds no admission slot (the caps above bound what it holds).
  void liberer(const std::string& adresse);
  uint32_t en_cours(const std::string& adresse) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, uint32_t> requetes_en_cours_;  // no entry below 1
};

// What a request thread runs to answer; traiter_requete in the program, others in tests.
using Traitement = std::function<ReponseHttp(Partage&, Requete&, bool admise)>;
// The body cap of a request's route, from its method, target and peer (limite_corps in the program).
using LimiteCorps = std::function<std::size_t(std::string_view methode, std::string_view cible,
                                              const std::optional<std::string>& pair)>;

class Serveur {
 public:
  // Takes over the listener and starts serving at once.
  Serveur(Partage& p, int ecoute);
  Serveur(Partage& p, int ecoute, Traitement traitement);
  Serveur(Partage& p, int ecoute, Traitement traitement, LimiteCorps limite);
  // Stops accepting, closes every connection and waits for the request threads to end.
  ~Serveur();
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
