/*
 * Lets a second start have the running copy open its settings page, once it proves it knows the
 * secret kept in a file named after the port. A request enters at repondre_ouvrir, which takes the
 * installed Remise under remise_verrou and passes the request to repondre. Until installer_remise
 * has run, every request ends as page not found. preuve_remise alone fixes what is signed, so both
 * sides must build their proofs through it.
 */
#include "api/remise.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "api/appairage.h"
#include "etat/etat.h"
#include "reglages/fichier_atomique.h"
#include "prive/hmac.h"
#include "base/json_strict.h"
#include "langue/langue.h"
#include "prive/page_reglages.h"
#include "platform/plateforme.h"

namespace {

// 32 bytes become 43 characters, within both ranges checked below: 22 to 128 for a challenge, 32
// to 256 for a secret. Fewer than 24 bytes or more than 96 would make this code refuse its own
// values.
constexpr std::size_t OCTETS_ALEATOIRES = 32;

bool base64url_valide(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> aleatoire_base64url() {
  unsigned char o[OCTETS_ALEATOIRES];
  if (!octets_aleatoires(o, sizeof o)) return std::nullopt;
  return base64url(o, sizeof o);
}

ReponseHttp introuvable() { return reponse_json(Reponse::erreur(404, traduire("Page not found."))); }

std::mutex remise_verrou;
std::shared_ptr<Remise> remise_du_processus;  // under remise_verrou

}  // namespace

// The direction line keeps a proof made for a request from passing as an answer. The challenge
// comes last, after fields that hold no newline of their own, so different inputs cannot run
// together into one message.
std::string preuve_remise(std::string_view secret, uint16_t port, Sens sens, std::string_view defi) {
  std::string message = "quillmarsh-remise\n";
  message += sens == Sens::demande ? "demande\n" : "reponse\n";
  message += std::to_string(port);
  message += '\n';
  message += defi;
  const auto h = hmac_sha256(secret, message);
  return base64url(h.data(), h.size());
}

std::optional<std::string> nouveau_defi() { return aleatoire_base64url(); }

bool reponse_prouvee(std::string_view corps, std::string_view secret, uint16_t port, std::string_view defi) {
  // Whoever holds the port wrote this: read it as strictly as any body.
  const auto lu = analyser_strict(corps);
  if (!lu || !lu->is_object()) return false;
  const nlohmann::json& v = *lu;
  const auto application = v.find("application");
  const auto preuve = v.find("preuve");
  if (application == v.end() || !application->is_string() || *application != "quillmarsh") return false;
  // The type is tested before the value is read: get<std::string>() throws on anything but a
  // string.
  if (preuve == v.end() || !preuve->is_string()) return false;
  return egal_en_temps_constant(preuve->get<std::string>(), preuve_remise(secret, port, Sens::reponse, defi));
}

std::filesystem::path fichier_secret(const std::filesystem::path& dossier, uint16_t port) {
  return dossier / ("quillmarsh-" + std::to_string(port) + ".secret");
}

std::optional<std::string> ecrire_secret(const std::filesystem::path& dossier, uint16_t port) {
  const auto secret = aleatoire_base64url();
  const auto suffixe = aleatoire_base64url();
  if (!secret || !suffixe) return std::nullopt;
  const std::filesystem::path fichier = fichier_secret(dossier, port);
  // A name of this writer alone, then one rename: a second copy reads the old secret or the
  // new one, never a part.
  const std::filesystem::path temporaire = fichier.string() + "." + suffixe->substr(0, 12);
  // The secret is handed back only once its file is in place, so a caller never holds one that a
  // second copy could not read.
  if (!ecrire_fichier_atomique(fichier, temporaire, *secret, 0600)) return std::nullopt;
  return secret;
}

std::optional<std::string> lire_secret(const std::filesystem::path& dossier, uint16_t port) {
  // O_NONBLOCK: a FIFO at the name must not hold the start.
  const int fd = ::open(fichier_secret(dossier, port).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> secret;
  // These checks use the open descriptor, not the name, so the file checked is the file read. Mode
  // 0640 & 077 leaves 040 and is refused; 0600 leaves 0.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
      st.st_size > 0 && st.st_size <= 256) {
    std::string lu(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t n = ::read(fd, lu.data(), lu.size());
    // A short read or one foreign character, even a final newline, yields no secret.
    if (n == st.st_size && base64url_valide(lu, 32, 256)) secret = std::move(lu);
  }
  ::close(fd);
  return secret;
}

Remise::Remise(std::string secret, std::chrono::milliseconds intervalle)
    : secret_(std::move(secret)), intervalle_(intervalle) {}

ReponseHttp Remise::repondre(Partage& p, const Requete& r) {
  const std::string defi = entete(r, ENTETE_DEFI);
  if (!base64url_valide(defi, 22, 128) ||
      !egal_en_temps_constant(entete(r, ENTETE_PREUVE), preuve_remise(secret_, p.port, Sens::demande, defi)))
    return introuvable();
  bool ouvrir = false;
  {
    std::lock_guard l(m_);
    const auto maintenant = std::chrono::steady_clock::now();
    // The instant moves only when the page opens, so skipped requests do not push the next opening
    // back. With an interval of 1 s, requests at 0, 600 and 1100 ms open, skip and open; all three
    // get the proof.
    if (!derniere_ || maintenant - *derniere_ >= intervalle_) {
      derniere_ = maintenant;
      ouvrir = true;
    }
  }
  if (ouvrir) {
    // The copy that asked waits 2 s for this answer, and xdg-open can keep a newly started
    // browser in the foreground: open on a thread of its own and answer at once.
    std::thread([&pf = p.plateforme, adresse = adresse_reglages(p)] { ouvrir_par_page(pf, adresse); }).detach();
  }
  return reponse_json(Reponse::succes(
      {{"application", "quillmarsh"}, {"preuve", preuve_remise(secret_, p.port, Sens::reponse, defi)}}));
}

void installer_remise(std::string secret) {
  auto r = std::make_shared<Remise>(std::move(secret));
  std::lock_guard l(remise_verrou);
  remise_du_processus = std::move(r);
}

ReponseHttp repondre_ouvrir(Partage& p, const Requete& r) {
  if (entete(r, "X-Quillmarsh") != "1") return introuvable();
  std::shared_ptr<Remise> remise;
  {
    std::lock_guard l(remise_verrou);
    // The copied pointer keeps this Remise alive through repondre, outside the lock, even if
    // installer_remise replaces it meanwhile.
    remise = remise_du_processus;
  }
  if (!remise) return introuvable();
  return remise->repondre(p, r);
}
