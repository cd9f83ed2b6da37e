// What an idle Quillmarsh costs: resident memory, threads and CPU time over a quiet period.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "aides/aides.h"
#include "processus.h"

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
  return 0;
}
