/*
 * Checks a whole set of pages and stops at the first rule broken, returned as a translated
 * message. The walk goes page by page and key by key: identifier, place, name, color, then the
 * action, whose rule depends on the kind it holds. Names are trimmed for the check only; the pages
 * themselves are never changed.
 */
#include "validation.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "langue.h"
#include "touches.h"
#include "utf8.h"

namespace {

constexpr std::size_t PAGES_MAX = 20;
// Counted in code points after trimming, whereas the identifier and entity limits count bytes.
constexpr std::size_t NOM_MAX = 24;
constexpr std::size_t ID_MAX = 40;
// Places run from 0 to 11; as no two keys of a page may share one, a page holds at most 12 keys.
constexpr uint8_t PLACE_MAX = 11;
constexpr uint32_t SECONDES_MAX = 86400;
constexpr std::size_t ENTITE_MAX = 255;

// Expects trimmed text, so a name made only of spaces arrives empty and fails. 24 accented letters
// of two bytes each (48 bytes) pass; a 25th fails.
bool longueur_valide(std::string_view rogne) {
  const std::size_t n = points_de_code(rogne);
  return n >= 1 && n <= NOM_MAX;
}

bool couleur_connue(std::string_view c) {
  for (const char* nom : COULEURS)
    if (c == nom) return true;
  return false;
}

// The error_code form reports a failure instead of throwing it, and a path that cannot be examined
// counts as missing. A folder passes as well as a file.
bool chemin_existe(const std::string& chemin) {
  if (chemin.empty()) return false;
  std::error_code ec;
  const bool existe = std::filesystem::exists(std::filesystem::path(chemin), ec);
  return existe && !ec;
}

bool mot_entite(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Splits at the first dot, and both halves must be non-empty words: "light.salon_2" passes, while
// "light." and "light.a.b" fail, the last because its second half still holds a dot.
bool entite_valide(std::string_view e) {
  if (e.size() > ENTITE_MAX) return false;
  const auto point = e.find('.');
  if (point == std::string_view::npos) return false;
  return mot_entite(e.substr(0, point)) && mot_entite(e.substr(point + 1));
}

std::optional<std::string> valider_action(const Action& a, std::string_view nom) {
  if (const auto* r = std::get_if<Raccourci>(&a)) {
    if (!chercher_touche(r->code)) return traduire_avec("“{}”: pick a keyboard key.", nom);
  } else if (const auto* app = std::get_if<Application>(&a)) {
    if (!chemin_existe(app->chemin)) return traduire_avec("“{}”: app not found.", nom);
  } else if (const auto* m = std::get_if<Minuteur>(&a)) {
    if (m->secondes == 0 || m->secondes > SECONDES_MAX)
      return traduire_avec("“{}”: set between 1 second and 24 hours.", nom);
  } else if (const auto* ma = std::get_if<ActionMaison>(&a)) {
    if (!entite_valide(ma->entite)) return traduire_avec("“{}”: pick a Home Assistant device.", nom);
  }
  // Also reached by a kind of action that has no branch above: such a kind passes unchecked.
  return std::nullopt;
}

}  // namespace

std::optional<std::string> valider_pages(const std::vector<Page>& pages) {
  if (pages.empty()) return traduire("Keep at least one page.");
  if (pages.size() > PAGES_MAX) return traduire_avec("{} pages at most.", std::to_string(PAGES_MAX));

  // Lives across all pages, so one identifier used on two pages is refused, while `places` starts
  // afresh on each page.
  std::set<std::string_view> ids;
  for (const Page& page : pages) {
    if (!longueur_valide(rogner_espaces(page.nom))) return traduire("A page name has 1 to 24 characters.");
    std::set<uint8_t> places;
    for (const Touche& t : page.touches) {
      // The length tests come first, so only an acceptable identifier is inserted; insert()
      // reports false when it was already there.
      if (t.id.empty() || t.id.size() > ID_MAX || !ids.insert(t.id).second)
        return traduire("Invalid key identifier.");
      if (t.place > PLACE_MAX || !places.insert(t.place).second)
        return traduire("Two keys share the same spot.");
      const std::string_view nom = rogner_espaces(t.libelle);
      if (!longueur_valide(nom)) return traduire("A key name has 1 to 24 characters.");
      if (!couleur_connue(t.couleur)) return traduire("Unknown color.");
      if (auto m = valider_action(t.action, nom)) return m;
    }
  }
  return std::nullopt;
}
