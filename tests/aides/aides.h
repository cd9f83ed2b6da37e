// Test helpers: temporary folders, a real HTTP client, the real program started headless.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A fresh folder under /tmp, removed at the end of the test.
class DossierTemporaire {
 public:
  DossierTemporaire();
  ~DossierTemporaire();
  const std::filesystem::path& chemin() const { return chemin_; }
  std::filesystem::path operator/(const std::string& nom) const { return chemin_ / nom; }

 private:
  std::filesystem::path chemin_;
};

std::string lire_fichier(const std::filesystem::path& p);
void ecrire_fichier(const std::filesystem::path& p, const std::string& contenu);

struct ReponseTest {
  long statut = 0;  // 0 when the exchange failed
  std::vector<std::pair<std::string, std::string>> entetes;  // in the order received
  std::string corps;
  std::string entete(const std::string& nom) const;  // case-insensitive, first one
};

// One real HTTP exchange through libcurl. `entetes` are "Name: value" lines; a body given
// for GET is sent anyway. No Host header is added when one is given; a body is labelled
// "Content-Type: application/json" unless the caller gives a Content-Type.
ReponseTest http(const std::string& methode, const std::string& url,
                 const std::vector<std::string>& entetes = {}, const std::string& corps = {},
                 long delai_ms = 30000);

// A port that nothing listens on right now, outside the ephemeral range.
uint16_t port_libre();

// The real binary, started headless with the given environment additions.
class Programme {
 public:
  // `env` entries "NAME=value"; QUILLMARSH_SANS_ICONE is always set.
  explicit Programme(std::vector<std::string> env, bool attendre_ligne = true);
  ~Programme();
  Programme(const Programme&) = delete;

  // The first line printed (the settings address), empty if none came within 10 s.
  const std::string& ligne() const { return ligne_; }
  uint16_t port() const { return port_; }
  std::string cle() const;                 // from the printed line
  std::string base() const;                // "http://127.0.0.1:PORT"
  // Waits for the process to end; its exit status, or nullopt after the time limit.
  std::optional<int> attendre_fin(std::chrono::milliseconds limite);
  std::string sortie_restante();           // what it printed after the first line
  pid_t pid() const { return pid_; }
  void tuer();

 private:
  pid_t pid_ = -1;
  int sortie_ = -1;
  std::string ligne_;
  std::string reste_;
  uint16_t port_ = 0;
  bool fini_ = false;
};
