// What a running process costs, read from /proc: memory fields and CPU time.
#pragma once

#include <sys/types.h>

#include <string>

// The value after "NOM:" in /proc/PID/FICHIER ("status", "smaps_rollup"), or "?".
std::string champ_proc(pid_t pid, const std::string& fichier, const std::string& nom);
// utime + stime, in milliseconds.
double ms_cpu(pid_t pid);
