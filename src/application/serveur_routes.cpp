// The server answering with the program's routes.
#include "api/routes.h"
#include "http/serveur.h"

// Delegates to the constructor below, with traiter_requete as the handler.
Serveur::Serveur(Partage& p, int ecoute) : Serveur(p, ecoute, traiter_requete) {}

// A caller may bring its own handler; the body limits still come from limite_corps.
Serveur::Serveur(Partage& p, int ecoute, Traitement traitement)
    : Serveur(p, ecoute, std::move(traitement),
              [](std::string_view m, std::string_view c, const std::optional<std::string>& pair) {
                return limite_corps(m, c, pair);
              }) {}
