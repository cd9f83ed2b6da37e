// Runs child programs: an argument vector, no shell, waited for on the calling thread.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

enum class Flux {
  herite,  // the child shares ours
  jete,    // /dev/null
  capture  // collected into Issue::sortie (standard output only)
};

struct Commande {
  std::vector<std::string> arguments;  // arguments[0] is the program: a path, or a name looked up in PATH
  Flux entree = Flux::herite;
  Flux sortie = Flux::herite;
  Flux erreur = Flux::herite;
};

struct Issue {
  bool demarre = false;  // the program could be started
  int statut = -1;       // exit status; -1 when it did not exit normally
  std::string sortie;    // captured standard output
  bool reussi() const { return demarre && statut == 0; }
};

class Executeur {
 public:
  virtual ~Executeur() = default;
  virtual Issue executer(const Commande& c) = 0;
};

// The real runner (posix_spawn).
Executeur& executeur_systeme();

// Appends what `fd` gives until its end, retrying reads that a signal interrupted; stops early
// once `dans` holds more than `limite` bytes. False on a read error.
bool lire_tout(int fd, std::string& dans, std::size_t limite = std::numeric_limits<std::size_t>::max());
