// The HTTP transport: listener, connections, admission, one thread per request.
#pragma once

#include <cstdint>
#include <memory>

struct Partage;

// A TCP listener on 0.0.0.0:port (address reuse, backlog 128); -1 when the port is not usable.
int ouvrir_ecoute(uint16_t port);

class Serveur {
 public:
  // Takes over the listener and starts serving at once.
  Serveur(Partage& p, int ecoute);
  ~Serveur();  // stops accepting; request threads still running keep Partage alive
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
