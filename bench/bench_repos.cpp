// What Quillmarsh costs as its own process: idle (resident memory, threads and CPU time over a
// quiet period), then the peak resident memory while 256 long polls of a paired tablet wait.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "plancher.h"
#include "processus.h"

namespace {

using nlohmann::json;
constexpr int POLLS = 256;

// 256 GET /api/etat of a paired tablet, each on its own connection, waiting for a change. Spread
// over four loopback addresses: the server admits 128 requests at once from one of them.
void polls_en_attente(const Programme& q) {
  const ReponseTest reglages = http("GET", q.base() + "/api/reglages", {"X-Admin: " + q.cle()});
  const json r = json::parse(reglages.corps, nullptr, false);
  if (!r.is_object() || !r.contains("code") || !r["code"].is_string()) {
    std::puts("bench_repos: no pairing code");
    return;
  }
  const ReponseTest appairage = http("POST", q.base() + "/api/appairer", {"Content-Type: application/json"},
                                     json{{"code", r["code"]}}.dump());
  const json a = json::parse(appairage.corps, nullptr, false);
  if (!a.is_object() || !a.contains("jeton") || !a["jeton"].is_string()) {
    std::puts("bench_repos: pairing failed");
    return;
  }
  const std::string jeton = a["jeton"].get<std::string>();
  const json vue = json::parse(http("GET", q.base() + "/api/etat", {"X-Jeton: " + jeton}).corps, nullptr, false);
  if (!vue.is_object() || !vue.contains("version")) {
    std::puts("bench_repos: no view");
    return;
  }
  const std::string requete = "GET /api/etat?version=" + std::to_string(vue["version"].get<uint64_t>()) +
                              " HTTP/1.1\r\nHost: 192.168.1.20:4280\r\nX-Jeton: " + jeton + "\r\n\r\n";
  const char* sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<int> sockets;
  for (int i = 0; i < POLLS; ++i) {
    const int s = plancher::connecter(q.port(), sources[i % 4]);
    if (s < 0 || !plancher::envoyer(s, requete)) break;
    sockets.push_back(s);
  }
  // Each waiting poll holds a thread: wait until they all do (or 5 s).
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::stoi(champ_proc(q.pid(), "status", "Threads")) < 7 + POLLS && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("with %zu waiting polls of /api/etat: RSS%s, peak%s, threads%s\n", sockets.size(),
              champ_proc(q.pid(), "status", "VmRSS").c_str(), champ_proc(q.pid(), "status", "VmHWM").c_str(),
              champ_proc(q.pid(), "status", "Threads").c_str());
  for (int s : sockets) ::close(s);
}

}  // namespace

int main() {
  DossierTemporaire d;
  Programme q({"QUILLMARSH_PORT=" + std::to_string(port_libre()), "QUILLMARSH_DOSSIER=" + d.chemin().string()});
  if (q.port() == 0) {
    std::puts("bench_repos: the program did not start");
    return 1;
  }
  http("GET", q.base() + "/");  // one request, so the server is fully warmed up
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double avant = ms_cpu(q.pid());
  const int secondes = 10;
  std::this_thread::sleep_for(std::chrono::seconds(secondes));
  const double ms = ms_cpu(q.pid()) - avant;
  std::printf("idle: RSS%s, peak%s, threads%s\n", champ_proc(q.pid(), "status", "VmRSS").c_str(),
              champ_proc(q.pid(), "status", "VmHWM").c_str(), champ_proc(q.pid(), "status", "Threads").c_str());
  std::printf("idle: anonymous memory%s, shared-library pages%s\n", champ_proc(q.pid(), "smaps_rollup", "Pss_Anon").c_str(),
              champ_proc(q.pid(), "smaps_rollup", "Pss_File").c_str());
  std::printf("idle: %.1f ms of CPU over %d s (%.3f %%)\n", ms, secondes, ms / (10.0 * secondes));
  polls_en_attente(q);
  return 0;
}
