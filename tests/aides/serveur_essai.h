// The real server started in this process on a free loopback port, for the integration tests,
// with the few requests they all make: pairing a tablet, a press, the settings view.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "aides/aides.h"

struct Partage;
class Plateforme;
class Serveur;

class ServeurEssai {
 public:
  // How the record is made: as the program does at start-up (settings loaded, pairing code and
  // key drawn), or bare with a fresh key, for a test that puts its own deck in before demarrer().
  enum class Depart { programme, vierge };

  // Puts the language to English first (the start-up record follows the environment's).
  ServeurEssai(Plateforme& pf, const std::filesystem::path& dossier, Depart depart = Depart::programme);
  // Stops the server and puts the language back to English.
  ~ServeurEssai();
  ServeurEssai(const ServeurEssai&) = delete;
  ServeurEssai& operator=(const ServeurEssai&) = delete;

  // Opens the port and starts serving; false when the port could not be had.
  bool demarrer();

  Partage& partage() { return *p_; }
  uint16_t port() const { return port_; }
  std::string url(const std::string& chemin) const;
  // The header that opens the settings API.
  std::string admin() const;

  // Gives the record up for good, for threads that run until the process ends: it is never
  // destroyed, not even at exit.
  Partage& garder_pour_toujours();

  // Pairs a tablet with the code the computer shows (no User-Agent sent when empty); the
  // token, empty when that failed.
  std::string appairer(const std::string& user_agent = {});
  ReponseTest appui(const std::string& jeton, const std::string& id);
  // The settings view as the computer's own browser gets it.
  nlohmann::json vue_reglages();

 private:
  uint16_t port_ = 0;
  std::unique_ptr<Partage> proprietaire_;
  Partage* p_ = nullptr;
  std::unique_ptr<Serveur> serveur_;  // after the record: stops before it goes
};

// The "erreur" of a JSON answer, or the whole body in angle brackets.
std::string erreur(const ReponseTest& r);
// The body as JSON; a failure is noted when it is not (the value is then discarded).
nlohmann::json corps_json(const ReponseTest& r);
