// Start-up: environment, port search and hand-over, data folder, language, the shared record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct Partage;
class Plateforme;

struct PlagePorts {
  uint16_t premier = 4280;
  uint16_t dernier = 4289;
};

// QUILLMARSH_PORT as optional "+" then digits ≤ 65535; anything else gives the default range.
PlagePorts plage_ports(const char* valeur);
std::filesystem::path dossier_donnees(Plateforme& pf);
bool langue_demandee(Plateforme& pf);  // true for French
// Builds the record; loads the settings and draws the pairing code and the key.
std::unique_ptr<Partage> creer_partage(const std::filesystem::path& dossier, uint16_t port,
                                       Plateforme& pf);
// Asks the owner of a port whether it is a running copy (POST /api/ouvrir, 2 s in all).
bool copie_en_marche(uint16_t port);
// Options are answered without starting anything or touching the data folder: the exit
// status for --help, --version or an unknown option; nullopt when there are none (start).
std::optional<int> repondre_options(int argc, char** argv);
// The whole program; returns the exit status.
int demarrer(int argc, char** argv);
