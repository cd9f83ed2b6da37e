// A small fake Home Assistant on loopback: records every request and answers as told.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct RequeteRecue {
  std::string methode;
  std::string cible;
  std::vector<std::pair<std::string, std::string>> entetes;  // in the order received
  std::string corps;
  std::string entete(const std::string& nom) const;  // case-insensitive, first one
  std::vector<std::string> noms_entetes() const;     // lower case, in order
};

struct ReponseFactice {
  enum class Mode {
    normale,     // status, headers, body, then close
    muette,      // accept and say nothing
    tete_seule,  // a head announcing a body that never comes
    pas_http,    // a line that is not HTTP
    sans_fin,    // status 200 and a JSON array that never ends (until the client leaves)
  };
  Mode mode = Mode::normale;
  int statut = 200;
  std::string corps;
  std::vector<std::string> entetes;  // extra "Name: value" lines
};

class HaFactice {
 public:
  using Gestionnaire = std::function<ReponseFactice(const RequeteRecue&)>;

  // Without a handler every request gets 200 and "{}".
  explicit HaFactice(Gestionnaire g = {});
  ~HaFactice();
  HaFactice(const HaFactice&) = delete;
  HaFactice& operator=(const HaFactice&) = delete;

  void definir(Gestionnaire g);
  uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT"
  std::vector<RequeteRecue> requetes() const;
  void effacer();
  // Body bytes that went out in the last "sans_fin" answer before the client left.
  std::size_t octets_envoyes() const { return envoyes_.load(); }
  // Waits (a few seconds at most) until that answer has stopped; false if it goes on.
  bool attendre_fin_flot() const;

 private:
  void accepter();
  void servir(int s);

  int ecoute_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> arret_{false};
  std::atomic<std::size_t> envoyes_{0};
  std::atomic<bool> flot_en_cours_{false};
  mutable std::mutex m_;
  Gestionnaire gestionnaire_;
  std::vector<RequeteRecue> requetes_;
  std::vector<std::thread> connexions_;
  std::thread accepteur_;
};

// A TLS server with a certificate made for this test and signed by nobody: `openssl s_server`
// answering every GET with a page. Needs the openssl program.
class TlsAutoSigne {
 public:
  TlsAutoSigne();
  ~TlsAutoSigne();
  TlsAutoSigne(const TlsAutoSigne&) = delete;
  TlsAutoSigne& operator=(const TlsAutoSigne&) = delete;

  bool pret() const { return pret_; }  // the certificate was made and the server listens
  uint16_t port() const { return port_; }
  std::string url() const;  // "https://127.0.0.1:PORT"
  std::filesystem::path certificat() const { return dossier_ / "cert.pem"; }
  std::filesystem::path dossier() const { return dossier_; }

 private:
  std::filesystem::path dossier_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool pret_ = false;
};
