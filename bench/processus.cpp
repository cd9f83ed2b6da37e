/*
 * Reads the text files the Linux kernel exposes under /proc, afresh on each call.
 */
#include "processus.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

std::string champ_proc(pid_t pid, const std::string& fichier, const std::string& nom) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + fichier);
  std::string ligne;
  // The colon stops "Pss" from matching "Pss_Anon:"; blanks after it stay in the value.
  while (std::getline(f, ligne))
    if (ligne.rfind(nom + ":", 0) == 0) return ligne.substr(nom.size() + 1);
  return "?";
}

double ms_cpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string tout((std::istreambuf_iterator<char>(f)), {});
  // The command name may hold blanks and parentheses: fields are counted after the last ')'.
  std::istringstream s(tout.substr(tout.rfind(')') + 2));
  std::string x;
  long utime = 0, stime = 0;
  // Counting starts at 3 because the cut removed the pid and command name.
  for (int i = 3; i <= 15; ++i) {
    s >> x;
    if (i == 14) utime = std::stol(x);
    if (i == 15) stime = std::stol(x);
  }
  // At 100 ticks per second, 250 ticks give 2500 ms.
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
