// The macOS platform: CoreGraphics key events, AppKit media keys, the macOS child programs,
// .app bundles. The logic is plain C++ over two seams (the system calls and the child-program
// runner), so it builds and is tested on every system; the real calls are in systeme_mac.cpp,
// media_mac.mm and barre_mac.mm, built on a Mac only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/barre.h"
#include "platform/executeur.h"
#include "platform/macos/evenements_mac.h"
#include "platform/plateforme.h"

// The few system calls the platform makes, one method each.
class SystemeMac {
 public:
  virtual ~SystemeMac() = default;
  virtual bool acces_evenements() = 0;    // CGPreflightPostEventAccess
  virtual bool demander_evenements() = 0;  // CGRequestPostEventAccess
  // One keyboard event with exactly these flags; false when its source or event could not be made.
  virtual bool poster_clavier(uint16_t code, bool enfoncee, uint64_t drapeaux) = 0;
  // One system-defined media-key event; false when it could not be made.
  virtual bool poster_media(const EvenementMediaMac& m) = 0;
  // The menu-bar toolkit (barre_mac.mm).
  virtual std::unique_ptr<Barre> creer_barre() = 0;
};

// The real calls (systeme_mac.cpp, media_mac.mm, barre_mac.mm).
SystemeMac& systeme_mac();

// $HOME/Library/Application Support/Quillmarsh; relative when HOME is absent.
std::filesystem::path dossier_mac(const char* maison);
// The five app folders, in scan order; HOME absent stands for an empty home.
std::vector<std::filesystem::path> dossiers_applications_mac(const char* maison);
// The name of a bundle without its ".app", when `nom` is one.
std::optional<std::string> nom_bundle_mac(std::string_view nom);

// How big the menu-bar icon is drawn, in points: at most 22 high, in proportion.
struct TaillePoints {
  double largeur = 0;
  double hauteur = 0;
};
TaillePoints taille_icone_mac(uint32_t largeur, uint32_t hauteur);
// Whether the pixels are a non-empty image of 4 bytes a pixel, as the bitmap is made from.
bool icone_valide_mac(const IconeRvba& icone);

// The file sync of a save, over the two system calls it may use: the full sync first (the
// drive's own cache included), plain fsync where the file system does not offer it. Both are
// retried while a signal interrupts them. False with errno set on failure.
using AppelSynchro = int (*)(int);
bool synchroniser_par(int fd, AppelSynchro complete, AppelSynchro simple);

class PlateformeMac final : public Plateforme {
 public:
  PlateformeMac(SystemeMac& systeme, Executeur& executeur);

  std::string systeme() const override { return "mac"; }
  std::string langue_systeme() override;
  std::filesystem::path dossier_par_defaut() override;
  std::optional<std::string> nom_local() override;

  bool acces_clavier() override;
  void demander_acces_clavier() override;
  Poste poster_touche(const EvenementTouche& e) override;
  Poste poster_media(const EvenementMedia& e) override;

  bool regler_volume(int pas) override;
  bool basculer_muet() override;
  void jouer_son_fin() override;

  void ouvrir(const std::string& adresse) override;
  bool ouvrir_application(const std::string& chemin) override;
  std::vector<std::filesystem::path> dossiers_applications() override;
  std::optional<std::string> nom_application(const std::filesystem::path& chemin,
                                             std::string_view nom) override;
  std::vector<std::pair<std::string, std::string>> applications_integrees() override;
  // Start-at-login is not offered on macOS.
  std::optional<std::filesystem::path> entree_connexion() override;

  const char* message_clavier_bloque() const override;
  const char* message_touche_absente() const override;
  const char* message_volume() const override;

  std::unique_ptr<Barre> creer_barre() override;

 private:
  SystemeMac& systeme_;
  Executeur& executeur_;
};
