// A request as the handlers see it, and what they answer. No HTTP library type appears here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/attendu.h"
#include "base/json_strict.h"  // json_compact, the bytes of every JSON answer

struct Entete {
  std::string nom;
  std::string valeur;
};

// What reading a body gave.
struct LectureCorps {
  bool erreur = false;     // the connection failed or went silent
  bool trop_long = false;  // the body is longer than the limit; the rest was left unread
  std::string octets;      // at most the limit asked for
};

struct Requete {
  std::string methode;
  std::string cible;  // path and query, as sent
  std::vector<Entete> entetes;
  std::optional<std::string> pair;  // peer IP address without port ("192.168.1.20", "::1")
  std::size_t limite = 524288;      // the route's body cap (limite_corps), which lire_corps applies
  // Reads the body, at most `limite` bytes; only called by lire_corps. Empty: no body.
  std::function<LectureCorps(std::size_t limite)> lire;
};

// What an API handler returns.
struct Reponse {
  uint16_t statut = 200;
  nlohmann::json valeur;  // success
  std::string message;    // error, already translated
  std::optional<std::string> ecrit;  // success already written as compact JSON, sent instead of valeur

  static Reponse succes(nlohmann::json v) { return {200, std::move(v), {}, {}}; }
  static Reponse texte(std::string json) { return {200, nullptr, {}, std::move(json)}; }
  static Reponse erreur(uint16_t statut, std::string message) { return {statut, nullptr, std::move(message), {}}; }
  bool est_erreur() const { return statut != 200; }
};

// An HTTP answer ready to send: status, headers in order, body.
struct ReponseHttp {
  uint16_t statut = 200;
  std::vector<Entete> entetes;
  std::string corps;
};

// ASCII-case-insensitive equality, as header names and tokens compare.
bool egal_sans_casse(std::string_view a, std::string_view b);

// The first header of that name, ASCII-case-insensitive; empty when absent.
std::string entete(const Requete& r, std::string_view nom);
// The largest body any route takes: a picture of 1 MiB and one byte more, so that a bigger
// one is seen as too large. Each route caps its own below this (limite_corps).
constexpr std::size_t TAILLE_CORPS_MAX = 1024 * 1024 + 1;

// The body, at most r.limite bytes; otherwise the error answer (400 or 413).
Attendu<std::string, Reponse> lire_corps(Requete& r);
// The common headers, in order, around a body.
ReponseHttp reponse_brute(uint16_t statut, std::string_view type, std::string corps);
// The JSON envelope.
ReponseHttp reponse_json(const Reponse& r);
// IPv4 127.x.x.x, or exactly ::1.
bool est_bouclage(const std::optional<std::string>& pair);
