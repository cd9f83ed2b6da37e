/*
 * Pairs tablets with the computer: a six-digit code typed on the tablet is exchanged for a random
 * token that identifies it afterwards. Attempts are judged under the lock against one shared
 * pairing record, replaced when its code is used or after too many errors. Once a code is
 * accepted, the caller draws a token and registers the tablet. The settings keep only the token's
 * fingerprint, so later requests are recognised by hashing what they present.
 */
#include "api/appairage.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "etat/etat.h"
#include "langue/langue.h"
#include "platform/plateforme.h"
#include "base/utf8.h"

namespace {

constexpr auto DUREE_BLOCAGE = std::chrono::seconds(60);
constexpr uint32_t ERREURS_AVANT_BLOCAGE = 5;
// The largest multiple of 1000000 below 2^32, minus one: above it, codes would not be uniform.
constexpr uint32_t PLUS_GRAND_TIRAGE = 4293999999u;

const char* const PANNE_ALEATOIRE = "The system's random generator failed.";

// Replacing the whole record, not just its code, also drops the old error count and lock.
std::optional<Appairage> appairage_neuf() {
  auto code = nouveau_code();
  if (!code) return std::nullopt;
  Appairage a;
  a.code = std::move(*code);
  return a;
}

}  // namespace

// A draw above the limit is thrown away and made again; otherwise its last six decimal digits are
// the code, leading zeros kept: 4294000005 is redrawn, 1000042 gives "000042".
Attendu<std::string> nouveau_code_avec(const std::function<bool(void*, std::size_t)>& tirer) {
  uint32_t v;
  do {
    unsigned char o[4];
    if (!tirer(o, sizeof o)) return echec(PANNE_ALEATOIRE);
    v = static_cast<uint32_t>(o[0]) << 24 | static_cast<uint32_t>(o[1]) << 16 | static_cast<uint32_t>(o[2]) << 8 |
        static_cast<uint32_t>(o[3]);
  } while (v > PLUS_GRAND_TIRAGE);
  std::string code(6, '0');
  v %= 1000000;
  for (int i = 5; i >= 0; --i) {
    code[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return code;
}

Attendu<std::string> nouveau_code() { return nouveau_code_avec(octets_aleatoires); }

Attendu<std::string> nouveau_jeton() {
  unsigned char o[24];
  if (!octets_aleatoires(o, sizeof o)) return echec(PANNE_ALEATOIRE);
  return base64url(o, sizeof o);
}

std::string base64url(const unsigned char* octets, std::size_t taille) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string s;
  s.reserve((taille * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= taille; i += 3) {
    const uint32_t b = static_cast<uint32_t>(octets[i]) << 16 | static_cast<uint32_t>(octets[i + 1]) << 8 | octets[i + 2];
    s += ALPHABET[b >> 18 & 63];
    s += ALPHABET[b >> 12 & 63];
    s += ALPHABET[b >> 6 & 63];
    s += ALPHABET[b & 63];
  }
  // One byte left over gives two characters and two bytes give three, without "=" padding: the
  // single byte 0xFF becomes "_w".
  if (taille - i == 1) {
    const uint32_t b = static_cast<uint32_t>(octets[i]) << 16;
    s += ALPHABET[b >> 18 & 63];
    s += ALPHABET[b >> 12 & 63];
  } else if (taille - i == 2) {
    const uint32_t b = static_cast<uint32_t>(octets[i]) << 16 | static_cast<uint32_t>(octets[i + 1]) << 8;
    s += ALPHABET[b >> 18 & 63];
    s += ALPHABET[b >> 12 & 63];
    s += ALPHABET[b >> 6 & 63];
  }
  return s;
}

std::string empreinte_de(std::string_view texte) {
  const auto condense = sha256(texte);
  return base64url(condense.data(), condense.size());
}

// The order matters: Fire tablets' browsers often name Android too, so they are tested first.
std::string nom_appareil(std::string_view ua) {
  auto contient = [&](std::string_view m) { return ua.find(m) != std::string_view::npos; };
  if (contient("iPad")) return "iPad";
  if (contient("iPhone") || contient("iPod")) return "iPhone";
  if (contient("Silk") || contient("Kindle")) return traduire("Fire tablet");
  if (contient("Android")) return traduire("Android tablet");
  if (contient("Macintosh")) return traduire("Safari (recent iPad or Mac)");
  if (contient("Windows")) return traduire("Windows device");
  return traduire("Browser");
}

Tentative tenter_code(Partage& p, std::string_view soumis) { return tenter_code(p, soumis, Monotone::now()); }

Tentative tenter_code(Partage& p, std::string_view soumis, Monotone::time_point maintenant) {
  const std::string_view rogne = rogner_espaces(soumis);
  Modification m(p);
  Appairage& a = m.etat().appairage;
  Tentative t;
  // Tested before the code: until the lock ends even the right code is turned down, and such
  // attempts do not raise the error count.
  if (a.bloque_jusqua && maintenant < *a.bloque_jusqua) {
    t = Tentative::bloquee;
  } else if (rogne == a.code) {
    // An accepted code is used up at once. The next is drawn first, so a failed draw leaves the
    // record as it was.
    auto neuf = appairage_neuf();
    if (!neuf) return Tentative::panne;
    a = std::move(*neuf);
    t = Tentative::acceptee;
  } else if (++a.erreurs_code < ERREURS_AVANT_BLOCAGE) {
    t = Tentative::refusee;
  } else {
    // The fifth error: the new code is shown at once but accepted only after 60 seconds.
    auto neuf = appairage_neuf();
    if (!neuf) return Tentative::panne;
    neuf->bloque_jusqua = maintenant + DUREE_BLOCAGE;
    a = std::move(*neuf);
    t = Tentative::bloquee;
  }
  // Every attempt counts as a change, so the settings page sees a new code at once.
  m.changee();
  return t;
}

Attendu<void> appairer(Partage& p, const std::string& nom, std::string_view jeton) {
  const auto id = nouveau_jeton();
  if (!id) return echec(traduire("Internal error."));
  // The id comes from a draw of its own, so it reveals nothing of the token.
  Appareil nouvel{id->substr(0, 12), nom, empreinte_de(jeton)};
  // Tells apart tablets of the same kind in the settings page's list.
  nouvel.appaire_le = horodatage_utc(Murale::now());
  Modification m(p);
  // Edited as a copy: when saving fails, the settings in memory stay without the new tablet.
  Config copie = m.etat().config;
  copie.appareils.push_back(std::move(nouvel));
  // Saved under the lock, so nothing comes between the copy and its publication.
  if (auto r = enregistrer_config(p.dossier, copie); !r) return echec(traduire_avec("Could not save: {}", r.erreur()));
  publier(m, std::move(copie));
  return {};
}

// The result points into `liste`: use it before the list changes or its lock is released.
const Appareil* trouver_appareil(const std::vector<Appareil>& liste, std::string_view jeton) {
  const std::string e = empreinte_de(jeton);
  for (const Appareil& a : liste)
    if (a.empreinte == e) return &a;
  return nullptr;
}

bool cle_valide(const Partage& p, std::string_view valeur) {
  const std::string a = empreinte_de(valeur);
  const std::string b = empreinte_de(p.cle);
  // Fingerprints share one fixed length, so the key's own length does not show here, and `b[i]`
  // stays in range.
  if (a.size() != b.size()) return false;
  // Every byte is looked at, so that the time taken says nothing of where they differ.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}
