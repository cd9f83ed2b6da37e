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
constexpr uint8_t PLACE_MAX = 11;
constexpr uint32_t SECONDES_MAX = 86400;
constexpr std::size_t ENTITE_MAX = 255;
constexpr std::size_t ADRESSE_MAISON_MAX = 300;  // bytes, exclusive

bool longueur_valide(std::string_view rogne) {
  const std::size_t n = points_de_code(rogne);
  return n >= 1 && n <= NOM_MAX;
}

bool couleur_connue(std::string_view c) {
  for (const char* nom : COULEURS)
    if (c == nom) return true;
  return false;
}

bool chemin_existe(const std::string& chemin) {
  if (chemin.empty()) return false;
  std::error_code ec;
  const bool existe = std::filesystem::exists(std::filesystem::path(chemin), ec);
  return existe && !ec;
}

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
  }
  return std::nullopt;
}

}  // namespace

bool mot_maison(std::string_view mot) {
  return !mot.empty() && std::all_of(mot.begin(), mot.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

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
    const auto octet = static_cast<unsigned char>(c);
    return octet <= 0x20 || octet == 0x7F ||
           std::string_view("/?#@\\").find(c) != std::string_view::npos;
  });
}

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

  std::set<std::string_view> ids;
  for (const Page& page : pages) {
    if (!longueur_valide(rogner_espaces(page.nom))) return traduire("A page name has 1 to 24 characters.");
    std::set<uint8_t> places;
    for (const Touche& t : page.touches) {
      if (t.id.empty() || t.id.size() > ID_MAX || !ids.insert(t.id).second)
        return traduire("Invalid key identifier.");
      if (t.place > PLACE_MAX || !places.insert(t.place).second)
        return traduire("Two keys share the same spot.");
      const std::string_view nom = rogner_espaces(t.libelle);
      if (!longueur_valide(nom)) return traduire("A key name has 1 to 24 characters.");
      if (!couleur_connue(t.couleur)) return traduire("Unknown color.");
      if (!t.image.empty() && !nom_image_valide(t.image)) return traduire("This picture is not on this computer.");
      if (auto m = valider_action(t.action, nom)) return m;
    }
  }
  return std::nullopt;
}
