/*
 * Checks edited settings and reports the first problem as a translated message. valider_pages
 * walks the pages and their keys, then hands each key's action to valider_action, which picks a
 * check by the action's type. A list of steps goes to valider_etapes, which calls valider_action
 * again for each step. The Home Assistant checks come in two layers: the form alone, then the form
 * within the settings' limits. No state is kept between calls, but app and file paths are looked
 * up on disk, so the same settings can pass once and fail later.
 */
#include "reglages/validation.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "langue/langue.h"
#include "reglages/images.h"
#include "reglages/touches_clavier.h"
#include "base/utf8.h"

namespace {

constexpr std::size_t PAGES_MAX = 20;
constexpr std::size_t NOM_MAX = 24;
constexpr std::size_t ID_MAX = 40;
// Inclusive: spots run from 0 to 11, so a page holds at most 12 keys.
constexpr uint8_t PLACE_MAX = 11;
constexpr uint32_t SECONDES_MAX = 86400;
constexpr std::size_t ENTITE_MAX = 255;
constexpr std::size_t ADRESSE_MAISON_MAX = 300;  // bytes, exclusive

// Expects a name already trimmed, so one made only of blanks arrives empty and is refused. Counts
// code points, not bytes: 24 two-byte letters are 48 bytes and still pass.
bool longueur_valide(std::string_view rogne) {
  const std::size_t n = points_de_code(rogne);
  return n >= 1 && n <= NOM_MAX;
}

bool couleur_connue(std::string_view c) {
  for (const char* nom : COULEURS)
    if (c == nom) return true;
  return false;
}

// Uses the error_code form of exists, so a path that cannot be examined counts as missing instead
// of throwing. A folder passes as well as a file.
bool chemin_existe(const std::string& chemin) {
  if (chemin.empty()) return false;
  std::error_code ec;
  const bool existe = std::filesystem::exists(std::filesystem::path(chemin), ec);
  return existe && !ec;
}

constexpr std::size_t ADRESSE_MAX = 2000;  // characters
constexpr std::size_t TEXTE_MAX = 500;     // characters
constexpr std::size_t ETAPES_MIN = 2;
constexpr std::size_t ETAPES_MAX = 10;
constexpr uint32_t PAUSE_MAX = 100;  // tenths of a second
constexpr uint64_t DUREE_ETAPES_MAX_MS = 30000;
// What typing one character costs at the platform's pace, counted into the list's bound.
constexpr uint64_t FRAPPE_MS = 10;

// C0 and C1 controls and DEL.
bool controle(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Malformed UTF-8 fails too: a decoded length of 0 means no progress, and going on would loop
// forever. `permis` lists the controls let through.
bool sans_controle(std::string_view s, std::string_view permis = {}) {
  while (!s.empty()) {
    const PointUtf8 p = lire_point(s);
    if (p.longueur == 0) return false;
    // The 0x7F test comes before the cast to char, so a C1 control such as U+0085 is refused
    // without being looked up in `permis`.
    if (controle(p.valeur) && (p.valeur > 0x7F || permis.find(static_cast<char>(p.valeur)) == std::string_view::npos))
      return false;
    s.remove_prefix(p.longueur);
  }
  return true;
}

// Folds only `s`, so `debut` must be given in lower case.
bool commence_sans_casse(std::string_view s, std::string_view debut) {
  if (s.size() < debut.size()) return false;
  for (std::size_t i = 0; i < debut.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != debut[i]) return false;
  }
  return true;
}

// "http" or "https", "://", then a host that is not empty and an optional port of digits;
// no blank or control character anywhere, so the address stays one argument of one meaning.
bool url_web(std::string_view url) {
  std::string_view reste;
  if (commence_sans_casse(url, "http://"))
    reste = url.substr(7);
  else if (commence_sans_casse(url, "https://"))
    reste = url.substr(8);
  else
    return false;
  for (std::string_view s = url; !s.empty();) {
    const PointUtf8 c = lire_point(s);
    if (c.longueur == 0 || controle(c.valeur) || espace_unicode(c.valeur)) return false;
    s.remove_prefix(c.longueur);
  }
  // The authority ends at the first of these characters; without one, find_first_of gives npos and
  // substr keeps the whole rest.
  std::string_view autorite = reste.substr(0, reste.find_first_of("/?#"));
  // Drops user information up to the last "@", so that its colon is not taken for the port's:
  // "u:p@example:80" leaves "example:80".
  if (const auto arobase = autorite.rfind('@'); arobase != std::string_view::npos)
    autorite.remove_prefix(arobase + 1);
  std::string_view hote = autorite;
  std::string_view port;
  // A bracketed IPv6 host has colons of its own, so it is cut at the bracket first: "[::1]:8080"
  // gives host "::1" and port "8080".
  if (autorite.starts_with('[')) {
    const auto fin = autorite.find(']');
    if (fin == std::string_view::npos) return false;
    hote = autorite.substr(1, fin - 1);
    const std::string_view apres = autorite.substr(fin + 1);
    if (!apres.empty() && !apres.starts_with(':')) return false;
    if (!apres.empty()) port = apres.substr(1);
  } else if (const auto deux_points = autorite.find(':'); deux_points != std::string_view::npos) {
    hote = autorite.substr(0, deux_points);
    port = autorite.substr(deux_points + 1);
  }
  if (hote.empty()) return false;
  // Without a port the range is empty, which all_of accepts.
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A leading slash selects a local path, which must exist now; everything else must be a web
// address.
std::optional<std::string> valider_adresse(const std::string& adresse) {
  if (points_de_code(adresse) > ADRESSE_MAX) return traduire("An address is at most 2,000 characters.");
  if (adresse.starts_with('/')) {
    if (!sans_controle(adresse)) return traduire("Enter a web address (http or https) or the full path of a file.");
    if (!chemin_existe(adresse)) return traduire("This file or folder does not exist.");
    return std::nullopt;
  }
  if (!url_web(adresse)) return traduire("Enter a web address (http or https) or the full path of a file.");
  return std::nullopt;
}

std::optional<std::string> valider_texte(const std::string& texte) {
  const std::size_t n = points_de_code(texte);
  if (n == 0) return traduire("Enter the text to type.");
  if (n > TEXTE_MAX) return traduire("A text is at most 500 characters.");
  if (!sans_controle(texte, "\n\t"))
    return traduire("A text can hold new lines and tabs, but no other control characters.");
  return std::nullopt;
}

// Declared ahead because valider_etapes and valider_action call each other.
std::optional<std::string> valider_action(const Action& a, std::string_view nom);

std::optional<std::string> valider_etapes(const Plusieurs& liste, std::string_view nom) {
  if (liste.etapes.size() < ETAPES_MIN || liste.etapes.size() > ETAPES_MAX)
    return traduire("A key does 2 to 10 actions.");
  uint64_t duree_ms = 0;
  for (std::size_t i = 0; i < liste.etapes.size(); ++i) {
    const EtapeAction& e = liste.etapes[i];
    // Plusieurs is not in this list, so a list cannot hold another list and the recursion stops
    // after one level. The test must stay before the call to valider_action.
    const bool permise = std::holds_alternative<Raccourci>(e.action) || std::holds_alternative<Application>(e.action) ||
                         std::holds_alternative<Son>(e.action) || std::holds_alternative<Adresse>(e.action) ||
                         std::holds_alternative<Texte>(e.action);
    if (!permise) return message_etape(i + 1, traduire("A step is a shortcut, an app, a sound, an address or a text."));
    if (e.pause > PAUSE_MAX) return message_etape(i + 1, traduire("A pause is 0 to 10 seconds."));
    if (auto m = valider_action(e.action, nom)) return message_etape(i + 1, *m);
    // Tenths of a second to milliseconds: a pause of 15 adds 1500. The last step's pause counts
    // too.
    duree_ms += uint64_t{e.pause} * 100;
    if (const auto* t = std::get_if<Texte>(&e.action)) duree_ms += points_de_code(t->texte) * FRAPPE_MS;
  }
  // The bound is inclusive: three pauses of 100 make 30000 ms and pass, while one typed character
  // more makes 30010 and fails.
  if (duree_ms > DUREE_ETAPES_MAX_MS) return traduire("The actions last at most 30 seconds in all.");
  return std::nullopt;
}

// `nom` serves only for messages. An action type with no branch here, such as Son, is accepted as
// it is.
std::optional<std::string> valider_action(const Action& a, std::string_view nom) {
  if (const auto* r = std::get_if<Raccourci>(&a)) {
    if (!chercher_touche_clavier(r->code)) return traduire_avec("“{}”: pick a keyboard key.", nom);
  } else if (const auto* app = std::get_if<Application>(&a)) {
    if (!chemin_existe(app->chemin)) return traduire_avec("“{}”: app not found.", nom);
  } else if (const auto* m = std::get_if<Minuteur>(&a)) {
    if (m->secondes == 0 || m->secondes > SECONDES_MAX)
      return traduire_avec("“{}”: set between 1 second and 24 hours.", nom);
  } else if (const auto* ma = std::get_if<ActionMaison>(&a)) {
    if (!entite_valide(ma->entite)) return traduire_avec("“{}”: pick a Home Assistant device.", nom);
  } else if (const auto* ad = std::get_if<Adresse>(&a)) {
    return valider_adresse(ad->adresse);
  } else if (const auto* tx = std::get_if<Texte>(&a)) {
    return valider_texte(tx->texte);
  } else if (const auto* pl = std::get_if<Plusieurs>(&a)) {
    return valider_etapes(*pl, nom);
  }
  return std::nullopt;
}

}  // namespace

// The empty test is needed because all_of is true on an empty range.
bool mot_maison(std::string_view mot) {
  return !mot.empty() && std::all_of(mot.begin(), mot.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Splits at the first dot; a second one lands in the object part, where mot_maison refuses it, so
// "light.a.b" fails.
bool entite_bien_formee(std::string_view entite) {
  const auto point = entite.find('.');
  return point != std::string_view::npos && mot_maison(entite.substr(0, point)) &&
         mot_maison(entite.substr(point + 1));
}

bool adresse_maison_bien_formee(std::string_view url) {
  std::string_view reste;
  if (url.starts_with("http://"))
    reste = url.substr(7);
  else if (url.starts_with("https://"))
    reste = url.substr(8);
  else
    return false;
  if (reste.empty()) return false;
  return std::none_of(reste.begin(), reste.end(), [](char c) {
    // Where char is signed, a byte above 0x7F would be negative and pass for a control character;
    // the cast prevents that.
    const auto octet = static_cast<unsigned char>(c);
    return octet <= 0x20 || octet == 0x7F ||
           std::string_view("/?#@\\").find(c) != std::string_view::npos;
  });
}

// An empty token passes here; jeton_valide is what refuses it.
bool jeton_bien_forme(std::string_view jeton) {
  return std::all_of(jeton.begin(), jeton.end(),
                     [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

bool entite_valide(std::string_view entite) {
  return entite.size() <= ENTITE_MAX && entite_bien_formee(entite);
}

bool adresse_maison_valide(std::string_view url) {
  return url.size() < ADRESSE_MAISON_MAX && adresse_maison_bien_formee(url);
}

bool jeton_valide(std::string_view jeton) { return !jeton.empty() && jeton_bien_forme(jeton); }

std::optional<std::string> valider_pages(const std::vector<Page>& pages) {
  if (pages.empty()) return traduire("Keep at least one page.");
  if (pages.size() > PAGES_MAX) return traduire_avec("{} pages at most.", std::to_string(PAGES_MAX));

  // Shared by all pages, so a key id is unique across the whole settings. The views point into
  // `pages`, which outlives the set.
  std::set<std::string_view> ids;
  for (const Page& page : pages) {
    if (!longueur_valide(rogner_espaces(page.nom))) return traduire("A page name has 1 to 24 characters.");
    // Started afresh for each page: the same spot may be used on two pages, but not twice on one.
    std::set<uint8_t> places;
    for (const Touche& t : page.touches) {
      // insert comes last, so only an id of acceptable length is recorded; its false result
      // reveals a duplicate.
      if (t.id.empty() || t.id.size() > ID_MAX || !ids.insert(t.id).second)
        return traduire("Invalid key identifier.");
      if (t.place > PLACE_MAX || !places.insert(t.place).second)
        return traduire("Two keys share the same spot.");
      // Trimmed for the checks and messages only; the key's own label is left unchanged.
      const std::string_view nom = rogner_espaces(t.libelle);
      if (!longueur_valide(nom)) return traduire("A key name has 1 to 24 characters.");
      if (!couleur_connue(t.couleur)) return traduire("Unknown color.");
      // An empty name means no picture. Only the name's form is checked, not that the file is
      // stored.
      if (!t.image.empty() && !nom_image_valide(t.image)) return traduire("Invalid picture name.");
      if (auto m = valider_action(t.action, nom)) return m;
    }
  }
  return std::nullopt;
}
