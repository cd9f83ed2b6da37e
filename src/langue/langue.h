// The process-wide language, translation and the message catalogue.
#pragma once

#include <string>
#include <string_view>

// English text → the current language (unchanged in English or when not in the catalogue).
std::string traduire(std::string_view texte);
// traduire, then the first "{}" of the result replaced by valeur.
std::string traduire_avec(std::string_view texte, std::string_view valeur);
// "en" or "fr".
const char* code_langue();
// In French every "." becomes ",".
std::string nombre_local(std::string_view texte);
void definir_langue(bool francais);
// The French rule for a language code: "fr", or "fr-…" / "fr_…", ASCII case folded.
bool code_francais(std::string_view code);
// The built-in catalogue text, exactly as embedded.
std::string_view catalogue_texte();
// The body of "/langue.js" for the current language.
std::string langue_js();
