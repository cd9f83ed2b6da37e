// What a key press does on the computer: dispatch, shortcuts, sound, media keys and apps.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reglages/config.h"
#include "base/attendu.h"

struct Partage;
class Plateforme;

// Waits out a step's pause on the calling thread; tests give one that records instead.
using Attente = std::function<void(std::chrono::milliseconds)>;
void attendre_vraiment(std::chrono::milliseconds duree);

// The single entry of key actions; called with no lock held.
Resultat appuyer(Partage& p, const Touche& touche, bool long_appui, const Maison& maison,
                 const Attente& attendre = attendre_vraiment);

// The steps in order, each after its pause; the first failure ends the list with
// "Step N: <its message>".
Resultat executer_etapes(Plateforme& pf, const Plusieurs& liste, const Attente& attendre);
Resultat ouvrir_adresse(Plateforme& pf, const std::string& adresse);

Resultat envoyer_raccourci(Plateforme& pf, std::string_view nom, const Modificateurs& m);

Resultat commande_son(Plateforme& pf, CommandeSon c);
Resultat ouvrir_application(Plateforme& pf, const std::string& chemin);

struct Appli {
  std::string nom;
  std::string chemin;
  bool operator==(const Appli&) const = default;
};
// Appends the app entries of a folder (and, when asked, of its immediate subfolders).
void chercher_applications(Plateforme& pf, const std::filesystem::path& dossier,
                           std::vector<Appli>& liste, bool sous_dossiers);
