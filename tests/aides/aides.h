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

// A fresh folder (0700) made this process's XDG_RUNTIME_DIR, where settings pages and
// hand-over secrets go; the previous value comes back at the end.
class PriveTemporaire {
 public:
  PriveTemporaire();
  ~PriveTemporaire();
  const std::filesystem::path& chemin() const { return dossier_.chemin(); }

 private:
  DossierTemporaire dossier_;
  std::optional<std::string> avant_;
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

// The address that a settings page file forwards to, when its refresh and its link agree;
// otherwise a text that says what the file was, which no address equals.
std::string page_vers(const std::filesystem::path& page);

using Paire = std::pair<int, int>;  // EV_KEY code, value

// The key events of a file a uinput keyboard wrote, past its first `saut` bytes, checking that
// each one is followed by its SYN_REPORT.
std::vector<Paire> touches_ecrites(const std::filesystem::path& fichier, size_t saut = 0);

// A PNG file of `largeur` × `hauteur` RGB pixels (three bytes each, row by row); empty when
// libpng cannot write it.
std::string png_rgb(unsigned largeur, unsigned hauteur, const std::vector<unsigned char>& pixels);

// A stranger on a port of 127.0.0.1, in a process of its own (as `uid` when given, which needs
// root): it answers every request with status 200 and {"application":"quillmarsh"}, plus, when
// the request carried a proof, that same proof sent back as its own.
class Imposteur {
 public:
  Imposteur(uint16_t port, std::optional<uid_t> uid = std::nullopt);
  ~Imposteur();
  Imposteur(const Imposteur&) = delete;
  bool pret() const { return pret_; }
  // Requests answered so far.
  int servies();

 private:
  pid_t pid_ = -1;
  int compte_ = -1;
  int servies_ = 0;
  bool pret_ = false;
};

// The real binary, started headless with the given environment additions.
class Programme {
 public:
  // `env` entries "NAME=value"; QUILLMARSH_SANS_ICONE is always set. Each program gets a
  // private folder of its own as XDG_RUNTIME_DIR unless `env` gives one (copies that must see
  // each other share theirs). Standard error is kept for erreurs() and shown at the end.
  explicit Programme(std::vector<std::string> env, bool attendre_ligne = true);
  ~Programme();
  Programme(const Programme&) = delete;

  // What it wrote on standard error so far.
  std::string erreurs() const;
  // Its XDG_RUNTIME_DIR.
  const std::filesystem::path& prive() const { return prive_; }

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
  DossierTemporaire dossier_;  // its standard error, and its private folder unless given one
  std::filesystem::path prive_;
};
