// Start at login: the user's autostart entry, behind GET and POST /api/reglages/connexion
// (the settings key is checked before).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "requete/requete.h"

struct Partage;

// GET: {"active": the entry is there, "disponible": this system has one};
// POST {"active": bool}: writes or removes the entry, then answers as GET.
Reponse api_connexion(Partage& p, Requete& r);

// The autostart entry: the menu entry's keys, started with the login mark.
std::string texte_entree_connexion();

// Writes `texte` to `cible` through a temporary file of the same folder (made when missing),
// synced, then renamed over it; on failure the temporary file is gone and `cible` untouched.
// Returns false on failure.
bool ecrire_atomiquement(const std::filesystem::path& cible, std::string_view texte);
