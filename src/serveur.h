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

// A TCP listener on 0.0.0.0:port (address reuse, backlog 128); -1 when the port is not usable.
int ouvrir_ecoute(uint16_t port);

// The admission counts `requetes_en_cours`: requests admitted and not yet answered, per peer
// address. At most 128 per loopback address; at most 24 per other address and 128 for all
// other addresses together. Its lock is never held together with the Etat lock.
class Admission {
 public:
  // A missing peer counts as 0.0.0.0.
  static std::string cle_pair(const std::optional<std::string>& pair);
  // Counts the request in when admitted.
  bool admettre(const std::string& adresse);
  // After the answer of an admitted request has been sent.
  void liberer(const std::string& adresse);
  uint32_t en_cours(const std::string& adresse) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, uint32_t> requetes_en_cours_;  // no entry below 1
};

// What a request thread runs to answer; traiter_requete in the program, others in tests.
using Traitement = std::function<ReponseHttp(Partage&, Requete&, bool admise)>;
// The body cap of a request's route, from its method and target (limite_corps in the program).
using LimiteCorps = std::function<std::size_t(std::string_view methode, std::string_view cible)>;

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
