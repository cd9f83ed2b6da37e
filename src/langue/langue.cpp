/*
 * Keeps the program's language as one atomic flag and looks English texts up in an embedded French
 * catalogue, parsed once at the first French lookup. Texts made on the server pass through
 * traduire, which returns its argument when the language is English or the entry is missing. For
 * the pages, langue_js joins the language code, the raw catalogue and a script resource into one
 * piece of JavaScript.
 */
#include "langue/langue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/ressources.h"
#include "base/texte.h"

namespace {

std::atomic<bool> francais{false};

using Table = std::map<std::string, std::string, std::less<>>;

const Table& table_francaise() {
  static std::once_flag garde;
  static Table table;
  std::call_once(garde, [] {
    try {
      const auto objet = nlohmann::json::parse(catalogue_texte());
      if (!objet.is_object()) throw std::runtime_error("not an object");
      for (const auto& [cle, valeur] : objet.items()) table.emplace(cle, valeur.get<std::string>());
    } catch (const std::exception&) {
      // A broken built-in catalogue is a build defect, not a run-time condition.
      std::fputs("table française\n", stderr);
      std::abort();
    }
  });
  return table;
}

std::string traduire_en(bool fr, std::string_view texte) {
  if (fr) {
    const Table& t = table_francaise();
    // The transparent std::less<> of Table lets find take the string_view without building a
    // std::string first.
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
  if (auto pos = resultat.find("{}"); pos != std::string::npos) resultat.replace(pos, 2, valeur);
  return resultat;
}

const char* code_langue() {
  return francais.load() ? "fr" : "en";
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
  if (code.size() < 2 || minuscules_ascii(code.substr(0, 2)) != "fr") return false;
  // The size is at least 2 here, so code[2] is read only when a third character exists.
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
  // JSON text is also a JavaScript object literal, so the catalogue needs no conversion; English
  // gets an empty object and the script then finds no entries.
  js += fr ? catalogue_texte() : std::string_view("{}");
  // The same script in both languages (web/traduction.js), after the two values it reads.
  js += ";\n";
  js += ressource("traduction.js");
  return js;
}
