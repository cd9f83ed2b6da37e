// The hand-over between two copies of the program: a second start asks the running copy,
// through POST /api/ouvrir, to open its settings page. Each proves to the other that it runs
// as the same user: the running copy keeps a secret in that user's private folder, and both
// sign the second copy's fresh challenge with it, each in its own direction, so that neither
// a stranger on the port nor one knocking at it can pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "requete/requete.h"

struct Partage;

inline constexpr char ENTETE_DEFI[] = "X-Quillmarsh-Defi";
inline constexpr char ENTETE_PREUVE[] = "X-Quillmarsh-Preuve";

enum class Sens { demande, reponse };  // from the second copy; from the running one

// base64url of HMAC-SHA256 under the secret, over the port, the direction and the challenge.
std::string preuve_remise(std::string_view secret, uint16_t port, Sens sens, std::string_view defi);
// 32 random bytes, base64url; none when the generator failed.
std::optional<std::string> nouveau_defi();
// Whether `corps` answers `defi` from the running copy of `port`: a JSON object whose
// "application" is "quillmarsh" and whose "preuve" is that copy's proof.
bool reponse_prouvee(std::string_view corps, std::string_view secret, uint16_t port, std::string_view defi);

// <dossier>/quillmarsh-<port>.secret
std::filesystem::path fichier_secret(const std::filesystem::path& dossier, uint16_t port);
// Draws a new secret and puts it in place whole, mode 0600; none on failure.
std::optional<std::string> ecrire_secret(const std::filesystem::path& dossier, uint16_t port);
// The secret of the copy on `port`: from a regular file of ours closed to others, else none.
std::optional<std::string> lire_secret(const std::filesystem::path& dossier, uint16_t port);

// The running copy's side.
class Remise {
 public:
  explicit Remise(std::string secret, std::chrono::milliseconds intervalle = std::chrono::seconds(1));
  // For a caller whose proof checks: opens the settings page, at most once per interval, and
  // answers with this copy's proof. Anyone else gets the answer to a request for no page.
  ReponseHttp repondre(Partage& p, const Requete& r);

 private:
  const std::string secret_;
  const std::chrono::milliseconds intervalle_;
  std::mutex m_;
  std::optional<std::chrono::steady_clock::time_point> derniere_;  // the last opening, under m_
};

// The process's own, once its secret is written; until then no caller can be proven.
void installer_remise(std::string secret);

// POST /api/ouvrir from the computer (the caller has checked loopback and the Host header).
ReponseHttp repondre_ouvrir(Partage& p, const Requete& r);
