// Start-up of the real binary, headless (QUILLMARSH_SANS_ICONE), in a fresh data folder: the
// time from fork and exec until the listening socket answers a GET of the tablet page. The
// client retries its connection every 100 us, so that is the resolution. Target: under 50 ms.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "aides/aides.h"
#include "plancher.h"

namespace {

using Horloge = std::chrono::steady_clock;

constexpr int DEPARTS = 20;
constexpr auto LIMITE = std::chrono::seconds(5);  // per start

double ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One GET / on a new connection; false when nobody listens yet or the answer is not a 200.
bool repond(uint16_t port) {
  const int s = plancher::connecter(port);
  if (s < 0) return false;
  const std::string requete = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  std::string recu;
  int statut = 0;
  bool ok = plancher::envoyer(s, requete);
  char b[65536];
  while (ok && plancher::reponse_complete(recu, statut) == 0) {
    const ssize_t n = ::recv(s, b, sizeof b, 0);
    if (n <= 0) ok = false;
    else recu.append(b, static_cast<std::size_t>(n));
  }
  ::close(s);
  return ok && statut == 200;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  std::vector<double> departs;
  int echecs = 0;
  for (int i = 0; i < DEPARTS; ++i) {
    DossierTemporaire d;
    const uint16_t port = port_libre();
    const auto debut = Horloge::now();
    Programme q({"QUILLMARSH_PORT=" + std::to_string(port), "QUILLMARSH_DOSSIER=" + d.chemin().string()}, false);
    bool ok = false;
    while (!(ok = repond(port)) && Horloge::now() < debut + LIMITE)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    const auto fin = Horloge::now();
    if (ok) departs.push_back(ms(fin - debut));
    else ++echecs;
  }
  std::printf("start to answering GET /, headless, fresh data folder: n=%zu  median %.1f ms  min %.1f ms  max %.1f ms"
              "  (target < 50 ms)  failures %d\n",
              departs.size(), plancher::rang(departs, 0.5), plancher::rang(departs, 0.0), plancher::rang(departs, 1.0), echecs);
  return 0;
}
