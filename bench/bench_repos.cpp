// What an idle Quillmarsh costs: resident memory, threads and CPU time over a quiet period.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "aides/aides.h"

namespace {

std::string champ_status(pid_t pid, const std::string& nom) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.rfind(nom + ":", 0) == 0) return ligne.substr(nom.size() + 1);
  return "?";
}

// utime + stime in clock ticks.
// A field of /proc/PID/smaps_rollup, in kB: Pss_Anon is the memory that is really ours.
std::string champ_rollup(pid_t pid, const std::string& nom) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.rfind(nom + ":", 0) == 0) return ligne.substr(nom.size() + 1);
  return "?";
}

long temps_cpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string tout((std::istreambuf_iterator<char>(f)), {});
  auto fin = tout.rfind(')');
  std::istringstream s(tout.substr(fin + 2));
  std::string x;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    s >> x;
    if (i == 14) utime = std::stol(x);
    if (i == 15) stime = std::stol(x);
  }
  return utime + stime;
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
  long avant = temps_cpu(q.pid());
  const int secondes = 10;
  std::this_thread::sleep_for(std::chrono::seconds(secondes));
  long apres = temps_cpu(q.pid());
  double ms = 1000.0 * static_cast<double>(apres - avant) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf("idle: RSS%s, peak%s, threads%s\n", champ_status(q.pid(), "VmRSS").c_str(),
              champ_status(q.pid(), "VmHWM").c_str(), champ_status(q.pid(), "Threads").c_str());
  std::printf("idle: anonymous memory%s, shared-library pages%s\n", champ_rollup(q.pid(), "Pss_Anon").c_str(),
              champ_rollup(q.pid(), "Pss_File").c_str());
  std::printf("idle: %.1f ms of CPU over %d s (%.3f %%)\n", ms, secondes, ms / (10.0 * secondes));
  return 0;
}
