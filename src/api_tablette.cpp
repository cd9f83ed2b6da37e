#include "api_tablette.h"

#include "langue.h"

// Placeholders until the tablet API is written: every route answers as an unknown page.
Reponse api_etat(Partage&, Requete&, std::string_view) { return Reponse::erreur(404, traduire("Page not found.")); }
Reponse api_appui(Partage&, Requete&) { return Reponse::erreur(404, traduire("Page not found.")); }
Reponse api_appairer(Partage&, Requete&) { return Reponse::erreur(404, traduire("Page not found.")); }
