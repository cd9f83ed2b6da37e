// The HTTP transport: listener, connections, admission, one thread per request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/admission.h"
#include "requete/requete.h"

struct Partage;

// A TCP listener on 0.0.0.0:port (address reuse, backlog 128); -1 when the port is not usable.
int ouvrir_ecoute(uint16_t port);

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

  // Named by the connections too; defined in serveur_interne.h.
  struct Interne;

 private:
  std::unique_ptr<Interne> i_;
};
