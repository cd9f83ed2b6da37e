#include "api/routes.h"

#include <arpa/inet.h>

#include <array>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "api/api_reglages.h"
#include "api/api_tablette.h"
#include "api/appairage.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "platform/plateforme.h"
#include "reglages/images.h"
#include "api/remise.h"
#include "base/ressources.h"
#include "base/texte.h"

namespace {

constexpr std::string_view TYPE_HTML = "text/html; charset=utf-8";
constexpr std::string_view TYPE_JS = "application/javascript; charset=utf-8";
constexpr std::string_view TYPE_CSS = "text/css; charset=utf-8";
constexpr std::string_view TYPE_PNG = "image/png";
constexpr std::string_view TYPE_WOFF = "font/woff";
constexpr std::string_view TYPE_MANIFESTE = "application/manifest+json";
constexpr std::string_view TYPE_MP4 = "video/mp4";

struct Statique {
  std::string_view chemin;
  std::string_view type;
  std::string_view fichier;  // in web/; empty for the generated language script
};

constexpr std::array<Statique, 19> STATIQUES{{
    {"/", TYPE_HTML, "tablette.html"},
    {"/tablette.js", TYPE_JS, "tablette.js"},
    {"/tablette.css", TYPE_CSS, "tablette.css"},
    {"/reglages", TYPE_HTML, "reglages.html"},
    {"/reglages.js", TYPE_JS, "reglages.js"},
    {"/arrangement.js", TYPE_JS, "arrangement.js"},
    {"/reglages.css", TYPE_CSS, "reglages.css"},
    {"/combinaison.js", TYPE_JS, "combinaison.js"},
    {"/polices.css", TYPE_CSS, "polices.css"},
    {"/langue.js", TYPE_JS, ""},
    {"/b612-regular.woff", TYPE_WOFF, "b612-regular.woff"},
    {"/b612-bold.woff", TYPE_WOFF, "b612-bold.woff"},
    {"/apple-touch-icon.png", TYPE_PNG, "icone.png"},
    {"/icone.png", TYPE_PNG, "icone.png"},
    {"/favicon.ico", TYPE_PNG, "icone.png"},
    // Adding the page to an Android home screen; the icons are drawn at build time.
    {"/manifest.webmanifest", TYPE_MANIFESTE, "manifest.webmanifest"},
    {"/icone-192.png", TYPE_PNG, "icone-192.png"},
    {"/icone-512.png", TYPE_PNG, "icone-512.png"},
    // The muted loop that keeps a tablet's screen on where no wake lock is offered.
    {"/eveil.mp4", TYPE_MP4, "eveil.mp4"},
}};

const Statique* statique(std::string_view chemin) {
  for (const Statique& s : STATIQUES)
    if (s.chemin == chemin) return &s;
  return nullptr;
}

// The body each POST route takes, capped near its largest valid form: the field limits with
// every character written as a \uXXXX escape (an astral one as two), blanks a client may add
// around the members, then rounded up well beyond. The transport reads that much ahead of the
// request thread, so the cap is what one connection can make the program hold.
//
// A one- or two-member record of short texts: a press names a key of at most 40 bytes (240
// escaped), a pairing sends six digits, forgetting names a 12-character device. The rest is
// room for identifiers read from a settings file, which nothing checks.
constexpr std::size_t CORPS_COURT = 4096;
// An address under 300 bytes (1800 escaped) and a token whose length nothing bounds; Home
// Assistant's are under 300 characters.
constexpr std::size_t CORPS_MAISON = 65536;
// 20 pages of 12 keys, each with texts of no fixed length (an app's path and name).
constexpr std::size_t CORPS_PAGES = 524288;
// The transport reads no more than this, whatever a route allows.
static_assert(TAILLE_MAX_IMAGE + 1 <= TAILLE_CORPS_MAX && CORPS_PAGES <= TAILLE_CORPS_MAX);

struct CorpsDeRoute {
  std::string_view chemin;
  std::size_t limite;
};

// The paths as router() and the settings API match them; a route missing here reads nothing.
// /api/ouvrir and /api/reglages/clavier take no body.
constexpr std::array<CorpsDeRoute, 9> CORPS{{
    {"/api/appui", CORPS_COURT},
    {"/api/appairer", CORPS_COURT},
    {"/api/reglages/pages", CORPS_PAGES},
    {"/api/reglages/oublier", CORPS_COURT},
    // A tablet's id, a name of 40 characters (480 bytes escaped) and a switch.
    {"/api/reglages/appareil", CORPS_COURT},
    {"/api/reglages/langue", CORPS_COURT},
    {"/api/reglages/maison", CORPS_MAISON},
    {"/api/reglages/connexion", CORPS_COURT},
    // A picture of 1 MiB, and one byte more so that a bigger one is seen as too large.
    {"/api/reglages/image", TAILLE_MAX_IMAGE + 1},
}};

// The routes that answer the computer alone.
bool chemin_reglages(std::string_view chemin) {
  return chemin.starts_with("/reglages") || chemin.starts_with("/api/reglages") || chemin == "/api/ouvrir";
}

ReponseHttp erreur(uint16_t statut, std::string_view message) {
  return reponse_json(Reponse::erreur(statut, traduire(message)));
}

// Four decimal numbers 0 to 255 without leading zeros, as inet_pton reads an IPv4 address.
bool quadruplet_pointe(const std::string& s) {
  in_addr a;
  return s.find('\0') == std::string::npos && ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// A second Host header makes the request ambiguous: whichever one a check reads, another
// reader on the way may take the other.
bool plusieurs_hotes(const Requete& r) {
  int n = 0;
  for (const Entete& e : r.entetes)
    if (egal_sans_casse(e.nom, "Host") && ++n > 1) return true;
  return false;
}

// Safari plays a video only from a server that answers byte ranges: it asks for the first
// bytes, then for the rest. One range is answered; several, or a header of another form, get
// the whole file, which the standard allows.
ReponseHttp reponse_video(std::string_view contenu, std::string_view plage) {
  const std::size_t taille = contenu.size();
  auto entier = [](std::string_view t, std::size_t& n) {
    if (t.empty() || t.size() > 18) return false;
    n = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
  };
  std::optional<std::pair<std::size_t, std::size_t>> voulue;  // first and last byte
  bool insatisfiable = false;
  if (plage.starts_with("bytes=") && plage.find(',') == std::string_view::npos) {
    const std::string_view intervalle = rogner(plage.substr(6), " \t");
    const std::size_t tiret = intervalle.find('-');
    std::size_t debut = 0, fin = 0;
    if (tiret != std::string_view::npos) {
      const std::string_view a = intervalle.substr(0, tiret), b = intervalle.substr(tiret + 1);
      if (a.empty() && entier(b, fin)) {  // the last `fin` bytes
        if (fin == 0 || taille == 0) insatisfiable = true;
        else voulue.emplace(taille - std::min(fin, taille), taille - 1);
      } else if (entier(a, debut) && (b.empty() || (entier(b, fin) && fin >= debut))) {
        if (debut >= taille) insatisfiable = true;
        else voulue.emplace(debut, b.empty() ? taille - 1 : std::min(fin, taille - 1));
      }
    }
  }
  if (insatisfiable) {
    ReponseHttp h = reponse_brute(416, TYPE_MP4, {});
    h.entetes.push_back({"Content-Range", "bytes */" + std::to_string(taille)});
    return h;
  }
  if (!voulue) {
    ReponseHttp h = reponse_brute(200, TYPE_MP4, std::string(contenu));
    h.entetes.push_back({"Accept-Ranges", "bytes"});
    return h;
  }
  const auto [debut, fin] = *voulue;
  ReponseHttp h = reponse_brute(206, TYPE_MP4, std::string(contenu.substr(debut, fin - debut + 1)));
  h.entetes.push_back({"Accept-Ranges", "bytes"});
  h.entetes.push_back({"Content-Range", "bytes " + std::to_string(debut) + "-" + std::to_string(fin) + "/" +
                                            std::to_string(taille)});
  return h;
}

// An icon of the last app list, read again and served only while it still holds the bytes
// of its name.
std::optional<IconeLue> icone_listee(Partage& p, std::string_view nom) {
  std::filesystem::path fichier;
  {
    const Lecture l(p);
    const auto& table = l.etat().icones_applis;
    auto it = table.find(std::string(nom));
    if (it == table.end()) return std::nullopt;
    fichier = it->second.first;
  }
  auto icone = lire_icone(fichier);
  if (!icone || icone->nom != nom) return std::nullopt;
  return icone;
}

// A stored picture, or an icon of the last app list, to anyone who knows its name: the name
// is the content's hash, so it never changes, and it is shown as an image only, never run.
ReponseHttp reponse_image(Partage& p, std::string_view nom) {
  const std::filesystem::path fichier = fichier_image(dossier_images(p.dossier), nom);
  std::string octets;
  std::string type;
  if (!fichier.empty()) {
    std::ifstream lu(fichier, std::ios::binary);
    octets.assign(std::istreambuf_iterator<char>(lu), {});
    if (!lu.good() && !lu.eof()) octets.clear();
    type = type_image(fichier);
  } else if (nom_image_valide(nom)) {
    if (auto icone = icone_listee(p, nom)) {
      octets = std::move(icone->octets);
      type = std::move(icone->type);
    }
  }
  if (octets.empty()) return erreur(404, "Page not found.");
  ReponseHttp h = reponse_brute(200, type, std::move(octets));
  for (Entete& e : h.entetes)
    if (egal_sans_casse(e.nom, "Cache-Control")) e.valeur = "public, max-age=31536000, immutable";
  bool politique = false;
  for (Entete& e : h.entetes)
    if (egal_sans_casse(e.nom, "Content-Security-Policy")) {
      e.valeur = "default-src 'none'; sandbox";
      politique = true;
    }
  if (!politique) h.entetes.push_back({"Content-Security-Policy", "default-src 'none'; sandbox"});
  return h;
}

ReponseHttp router(Partage& p, Requete& r, bool admise) {
  if (!admise) return erreur(503, "Too many requests.");
  if (plusieurs_hotes(r)) return erreur(400, "Unreadable request.");
  if (!hote_accepte(entete(r, "Host"))) return erreur(403, "Address refused.");

  const std::string_view cible = r.cible;
  const std::size_t q = cible.find('?');
  const std::string_view chemin = cible.substr(0, q);
  const std::string_view requete = q == std::string_view::npos ? std::string_view() : cible.substr(q + 1);

  if (chemin_reglages(chemin) && !est_bouclage(r.pair)) return erreur(403, "Settings open from the computer.");

  if (r.methode == "GET") {
    if (const Statique* s = statique(chemin)) {
      if (s->type == TYPE_MP4) return reponse_video(ressource(s->fichier), entete(r, "Range"));
      return reponse_brute(200, s->type, s->fichier.empty() ? langue_js() : std::string(ressource(s->fichier)));
    }
  }
  if (chemin.starts_with("/api/reglages")) {
    if (!cle_valide(p, entete(r, "X-Admin"))) return erreur(401, "Reopen the settings from the Quillmarsh icon.");
    return reponse_json(api_reglages(p, r, chemin.substr(13)));
  }
  if (r.methode == "GET" && chemin.starts_with("/images/")) return reponse_image(p, chemin.substr(8));
  if (r.methode == "GET" && chemin == "/api/etat") return reponse_json(api_etat(p, r, requete));
  if (r.methode == "POST" && chemin == "/api/appui") return reponse_json(api_appui(p, r));
  if (r.methode == "POST" && chemin == "/api/ouvrir") return repondre_ouvrir(p, r);
  if (r.methode == "POST" && chemin == "/api/appairer") return reponse_json(api_appairer(p, r));
  return erreur(404, "Page not found.");
}

}  // namespace

std::size_t limite_corps(std::string_view methode, std::string_view cible) {
  // Only POST routes read a body.
  if (methode != "POST") return 0;
  const std::string_view chemin = cible.substr(0, cible.find('?'));
  for (const CorpsDeRoute& c : CORPS)
    if (c.chemin == chemin) return c.limite;
  return 0;
}

std::size_t limite_corps(std::string_view methode, std::string_view cible, const std::optional<std::string>& pair) {
  if (!est_bouclage(pair) && chemin_reglages(cible.substr(0, cible.find('?')))) return 0;
  return limite_corps(methode, cible);
}

bool hote_accepte(std::string_view hote) {
  const std::size_t deux_points = hote.rfind(':');
  if (deux_points != std::string_view::npos) hote = hote.substr(0, deux_points);
  const std::string h = minuscules_ascii(hote);
  if (quadruplet_pointe(h)) return true;
  if (h.empty()) return false;
  if (h.find_first_of(".[:") == std::string::npos) return true;
  return h.ends_with(".local") || h.ends_with(".lan") || h.ends_with(".home");
}

ReponseHttp traiter_requete(Partage& p, Requete& r, bool admise) {
  try {
    return router(p, r, admise);
  } catch (...) {
  }
  try {
    return erreur(500, "Internal error.");
  } catch (...) {
    // Even the translation failed (memory exhausted): an untranslated answer still goes out.
    return reponse_brute(500, "application/json; charset=utf-8", R"({"erreur":"Internal error."})");
  }
}
