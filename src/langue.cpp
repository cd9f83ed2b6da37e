/*
 * Holds one process-wide language flag and turns English source texts into French through a
 * catalogue embedded in the program. The English text is itself the lookup key, so a text without
 * an entry comes back unchanged. The catalogue is parsed at the first French lookup and only read
 * after that. For the pages, langue_js pastes the same catalogue, unparsed, in front of a script
 * that translates their text nodes in the browser.
 */
#include "langue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ressources.h"

namespace {

// English until definir_langue says otherwise. Atomic, so the language can be switched while other
// threads translate; a text already returned keeps the language it had.
std::atomic<bool> francais{false};

using Table = std::map<std::string, std::string, std::less<>>;

// Concurrent first callers wait in call_once until the table is full. Nothing writes to it
// afterwards, so lookups take no lock.
const Table& table_francaise() {
  static std::once_flag garde;
  static Table table;
  std::call_once(garde, [] {
    try {
      const auto objet = nlohmann::json::parse(catalogue_texte());
      if (!objet.is_object()) throw std::runtime_error("not an object");
      // get throws on a value that is not a string, so a single such entry ends in the abort
      // below.
      for (const auto& [cle, valeur] : objet.items()) table.emplace(cle, valeur.get<std::string>());
    } catch (const std::exception&) {
      // A broken built-in catalogue is a build defect, not a run-time condition.
      std::fputs("table française\n", stderr);
      std::abort();
    }
  });
  return table;
}

// Kept apart from the catalogue so the pages get one script whatever the language.
constexpr std::string_view SCRIPT_FIXE = R"(;
/* Précédé par LANGUE et TEXTES, écrits par le serveur. ES5 : cette page sert aussi aux vieilles tablettes. */
(function () {
  'use strict';
  var propre = Object.prototype.hasOwnProperty;
  // Own members only, so that names such as "constructor" are never taken for entries.
  function entree(texte) {
    return propre.call(window.TEXTES, texte) ? window.TEXTES[texte] : undefined;
  }
  window.traduire = function (texte, valeur) {
    var t = entree(texte) || texte;
    if (valeur === undefined) return t;
    return t.replace('{}', function () { return valeur; });
  };
  function parcourir(noeud) {
    var enfants = noeud.childNodes;
    for (var i = 0; i < enfants.length; i++) {
      var n = enfants[i];
      if (n.nodeType === 3) {
        var nu = n.nodeValue.trim();
        var traduit = entree(nu);
        if (traduit) n.nodeValue = n.nodeValue.replace(nu, function () { return traduit; });
      } else if (n.nodeType === 1 && n.nodeName !== 'SCRIPT') {
        parcourir(n);
      }
    }
  }
  document.documentElement.lang = window.LANGUE;
  parcourir(document.documentElement);
})();
)";

std::string traduire_en(bool fr, std::string_view texte) {
  if (fr) {
    const Table& t = table_francaise();
    if (auto it = t.find(texte); it != t.end()) return it->second;
  }
  return std::string(texte);
}

}  // namespace

std::string traduire(std::string_view texte) {
  return traduire_en(francais.load(), texte);
}

std::string traduire_avec(std::string_view texte, std::string_view valeur) {
  std::string resultat = traduire(texte);
  // The value goes in after the lookup, so it is never translated itself, and a "{}" inside it
  // stays as it is.
  if (auto pos = resultat.find("{}"); pos != std::string::npos) resultat.replace(pos, 2, valeur);
  return resultat;
}

const char* code_langue() {
  return francais.load() ? "fr" : "en";
}

bool langue_francaise() {
  return francais.load();
}

std::string nombre_local(std::string_view texte) {
  std::string resultat(texte);
  if (francais.load()) {
    for (char& c : resultat) {
      if (c == '.') c = ',';
    }
  }
  return resultat;
}

void definir_langue(bool fr) {
  francais.store(fr);
}

bool code_francais(std::string_view code) {
  auto minuscule = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // "FR", "fr-CA" and "fr_BE" pass; "fra" fails on its third character.
  if (code.size() < 2 || minuscule(code[0]) != 'f' || minuscule(code[1]) != 'r') return false;
  return code.size() == 2 || code[2] == '-' || code[2] == '_';
}

std::string_view catalogue_texte() {
  return ressource("catalogue.json");
}

std::string langue_js() {
  // One read of the flag, so the code and the texts always agree.
  const bool fr = francais.load();
  std::string js = "window.LANGUE = \"";
  js += fr ? "fr" : "en";
  js += "\"; window.TEXTES = ";
  js += fr ? catalogue_texte() : std::string_view("{}");
  // The script begins with the ";" that ends the TEXTES assignment, so it must come directly after
  // the catalogue.
  js += SCRIPT_FIXE;
  return js;
}
