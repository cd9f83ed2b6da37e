// What peers may hold of the server: requests in progress, answers left unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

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
