#include "api_reglages.h"

#include "langue.h"

// Placeholder until the settings API is written: every route answers as an unknown page.
Reponse api_reglages(Partage&, Requete&, std::string_view) {
  return Reponse::erreur(404, traduire("Page not found."));
}
