/*
 * Turns a Home Assistant entity id and its state object into what a key shows: a text and a lit
 * flag. The domain cut from the id does two jobs: service_de looks it up for the service a press
 * calls, and rendre_etat uses it to choose how the state is worded. rendre_etat tries its cases
 * from the most special to the most general and returns at the first that fits, so their order
 * matters. Numbers pass through nombre_local and known words through traduire, so the result
 * depends on the language in force at the call.
 */
#include "maison/maison_domaines.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/texte.h"
#include "langue/langue.h"

// With no point, find gives npos and substr then takes the whole id: "light.desk" gives "light",
// "light" gives "light".
std::string_view domaine_de(std::string_view entite) {
  return entite.substr(0, entite.find('.'));
}

std::string_view service_de(std::string_view domaine) {
  for (const Domaine& d : DOMAINES)
    if (d.nom == domaine) return d.service;
  return {};
}

namespace {

constexpr std::pair<std::string_view, std::string_view> MOTS[] = {
    {"on", "On"},           {"off", "Off"},         {"open", "Open"},     {"closed", "Closed"},
    {"opening", "Opening"}, {"closing", "Closing"}, {"locked", "Locked"}, {"unlocked", "Unlocked"},
    {"home", "Home"},       {"not_home", "Away"},
};

// Compared with the raw state, before any translation. "closing" and "locked" are not in the list,
// so such a device shows unlit.
constexpr std::string_view ALLUMES[] = {"on", "open", "home", "opening", "unlocked"};

bool chiffre(char c) { return c >= '0' && c <= '9'; }

// An optional sign, then digits with an optional point and exponent, or inf, infinity, nan.
bool lit_comme_nombre(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  const std::string bas = minuscules_ascii(s);
  if (bas == "inf" || bas == "infinity" || bas == "nan") return true;
  std::size_t i = 0, entiers = 0, decimales = 0;
  while (i < s.size() && chiffre(s[i])) ++i, ++entiers;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && chiffre(s[i])) ++i, ++decimales;
  }
  // At least one digit is needed around the point: "5." and ".5" pass, "." and "e5" do not.
  if (entiers + decimales == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exposant = 0;
    while (i < s.size() && chiffre(s[i])) ++i, ++exposant;
    if (exposant == 0) return false;
  }
  // Anything left over makes it text: "12" is a number, "12 V" is not.
  return i == s.size();
}

// The shortest decimal that reads back as the same value, with neither exponent nor ".0".
std::string decimal(const nlohmann::json& t) {
  // Integers are printed from their own type, since a double holds whole numbers exactly only up
  // to 2^53.
  if (t.is_number_unsigned()) return std::to_string(t.get<uint64_t>());
  if (t.is_number_integer()) return std::to_string(t.get<int64_t>());
  // Fixed notation can be long: the largest double takes 309 digits, and the tiniest ones need
  // over 320 characters of zeros and digits after the point.
  char tampon[400];
  auto [fin, erreur] = std::to_chars(tampon, tampon + sizeof tampon, t.get<double>(),
                                     std::chars_format::fixed);
  if (erreur != std::errc()) return {};
  return std::string(tampon, fin);
}

}  // namespace

EtatMaison rendre_etat(std::string_view entite, const nlohmann::json& reponse) {
  std::string etat_ha = "unknown";
  const nlohmann::json* attributs = nullptr;
  if (reponse.is_object()) {
    if (auto it = reponse.find("state"); it != reponse.end() && it->is_string())
      etat_ha = it->get<std::string>();
    if (auto it = reponse.find("attributes"); it != reponse.end() && it->is_object())
      attributs = &*it;
  }
  auto attribut = [&](const char* nom) -> const nlohmann::json* {
    if (!attributs) return nullptr;
    auto it = attributs->find(nom);
    return it == attributs->end() ? nullptr : &*it;
  };
  auto texte_de = [&](const char* nom) -> std::optional<std::string> {
    const nlohmann::json* v = attribut(nom);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };

  const std::string_view domaine = domaine_de(entite);
  const bool a_lancer = domaine == "scene" || domaine == "script";
  EtatMaison e;
  // Set before the first return, so every case below carries it.
  e.allume = std::find(std::begin(ALLUMES), std::end(ALLUMES), etat_ha) != std::end(ALLUMES);

  // An answer without a text "state" kept the initial "unknown" and ends here too. A scene or
  // script in this state can still be launched, so it shows "Run".
  if (etat_ha == "unknown" || etat_ha == "unavailable") {
    e.valeur = traduire(a_lancer ? "Run" : "Unavailable");
    return e;
  }
  if (domaine == "weather" || domaine == "climate") {
    const nlohmann::json* t = attribut(domaine == "weather" ? "temperature" : "current_temperature");
    if (t && t->is_number()) {
      const auto unite = texte_de("temperature_unit");
      // A temperature of 21.5 with the unit "°C" gives "21.5 °C", and without a unit "21.5°",
      // before nombre_local adapts it.
      e.valeur = nombre_local(decimal(*t) + (unite ? " " + *unite : std::string("°")));
    } else {
      e.valeur = etat_ha;
    }
    return e;
  }
  if (a_lancer) {
    e.valeur = traduire("Run");
    return e;
  }
  for (const auto& [etat, mot] : MOTS) {
    if (etat == etat_ha) {
      e.valeur = traduire(mot);
      return e;
    }
  }
  e.valeur = lit_comme_nombre(etat_ha) ? nombre_local(etat_ha) : etat_ha;
  if (const auto unite = texte_de("unit_of_measurement")) e.valeur += " " + *unite;
  return e;
}
