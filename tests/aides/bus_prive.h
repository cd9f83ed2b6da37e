// For the tray tests: a private D-Bus session bus, child processes followed line by line,
// the test StatusNotifierWatcher, and the real binary in tray mode with a stub browser.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "aides/aides.h"

// A child process. `env` changes the inherited environment: "NAME=value" sets, "-NAME"
// removes; QUILLMARSH_* variables are never inherited. Standard error is shared with the
// test, or discarded.
class Enfant {
 public:
  Enfant(std::vector<std::string> argv, const std::vector<std::string>& env, bool erreurs = true);
  ~Enfant();  // kills it if it still runs
  Enfant(const Enfant&) = delete;
  Enfant& operator=(const Enfant&) = delete;

  // The first line of standard output, not yet taken, that starts with `debut`; none when
  // none came within `limite`.
  std::optional<std::string> attendre_ligne(const std::string& debut, std::chrono::milliseconds limite);
  // Every line printed so far.
  std::vector<std::string> lignes();
  // The exit status (128 + signal when killed), or none after the time limit.
  std::optional<int> attendre_fin(std::chrono::milliseconds limite);
  void tuer();
  pid_t pid() const { return pid_; }

 private:
  void lire(int attente_ms);

  pid_t pid_ = -1;
  int sortie_ = -1;
  bool fini_ = false;
  std::string tampon_;
  std::vector<std::string> lignes_;
  size_t prises_ = 0;  // lines before this one were taken or skipped by attendre_ligne
};

// dbus-daemon with a configuration of its own, listening in a temporary folder.
class BusPrive {
 public:
  BusPrive();
  const std::string& adresse() const { return adresse_; }
  std::string variable() const { return "DBUS_SESSION_BUS_ADDRESS=" + adresse_; }

 private:
  DossierTemporaire dossier_;
  std::optional<Enfant> demon_;
  std::string adresse_;
};

// The test watcher (tests/outils/veilleur_sni.cpp) on a bus; ready once it owns its name.
class Veilleur {
 public:
  Veilleur(const std::string& programme, const BusPrive& bus, std::vector<std::string> options = {});
  bool pret() const { return pret_; }
  Enfant& enfant() { return enfant_; }
  // The next item registration: the service name, or none within `limite`.
  std::optional<std::string> inscription(std::chrono::milliseconds limite);

 private:
  Enfant enfant_;
  bool pret_ = false;
};

// The real binary in tray mode: QUILLMARSH_SANS_ICONE and DISPLAY removed, the bus given, a
// private folder of its own, and an xdg-open first in PATH that writes down what it is given.
// The XDG data and config folders are empty ones, and GTK_THEME is removed, unless `env`
// gives them.
class ProgrammeBarre {
 public:
  // `bus` empty: the session bus address is one where nothing listens.
  ProgrammeBarre(const std::string& bus, const std::filesystem::path& dossier, std::vector<std::string> env = {});
  Enfant& enfant() { return *enfant_; }
  uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The addresses opened so far, in order: what each page given to xdg-open forwards to.
  std::vector<std::string> ouvertes() const;
  // What xdg-open was given, in order.
  std::vector<std::string> arguments() const;
  // Waits until at least `n` were opened; false after the time limit.
  bool attendre_ouvertes(size_t n, std::chrono::milliseconds limite) const;
  // Waits until the server answers.
  bool attendre_serveur(std::chrono::milliseconds limite) const;

 private:
  DossierTemporaire outils_;
  uint16_t port_;
  std::optional<Enfant> enfant_;
};
