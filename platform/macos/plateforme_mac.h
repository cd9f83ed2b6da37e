// The macOS platform: CoreGraphics key events, AppKit media keys, the macOS child programs,
// .app bundles. The logic is plain C++ over two seams (the system calls and the child-program
// runner), so it builds and is tested on every system; the real calls are in systeme_mac.cpp,
// media_mac.mm and barre_mac.mm, built on a Mac only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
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
  // One keyboard event that types these UTF-16 units (20 at most) whatever the layout
  // (CGEventKeyboardSetUnicodeString); false when it could not be made.
  virtual bool poster_unicode(std::u16string_view /*unites*/, bool /*enfoncee*/) { return false; }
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

// $HOME/Library/Caches/Quillmarsh/icones: app icons drawn as PNG, which the system may purge.
std::filesystem::path dossier_icones_mac(const char* maison);
// The PNG of a bundle's icon in that folder, named by the hash of the bundle's path.
std::filesystem::path fichier_icone_mac(const std::filesystem::path& dossier, const std::string& bundle);
// Whether a drawn icon is still that of the bundle: drawn since the bundle last changed.
bool icone_a_jour_mac(const std::filesystem::path& fichier, const std::filesystem::path& bundle);
// The workspace's icon of the bundle drawn at `cote` × `cote` pixels into a PNG file, written
// atomically; false when there is none or it could not be written (icones_mac.mm, Mac only).
bool dessiner_icone_mac(const std::string& bundle, const std::string& fichier, int cote);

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

// The steps of a typed text on macOS: the Return (36) or Tab (48) key for new lines and tabs,
// else runs of at most 20 UTF-16 units, never splitting a surrogate pair, each typed by one
// key-down and key-up.
struct MorceauTexteMac {
  uint16_t touche = 0;  // Return or Tab when `unites` is empty
  std::u16string unites;
  bool operator==(const MorceauTexteMac&) const = default;
};
inline constexpr std::size_t MAC_UNITES_PAR_EVENEMENT = 20;
// The steps, or the refusal of the text (not UTF-8, or a control character).
struct TexteMac {
  TexteTape issue;
  std::vector<MorceauTexteMac> morceaux;
};
TexteMac texte_mac(std::string_view utf8);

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
  TexteTape taper_texte(std::string_view utf8) override;

  bool regler_volume(int pas) override;
  bool basculer_muet() override;
  void jouer_son_fin() override;

  void ouvrir(const std::string& adresse) override;
  bool ouvrir_adresse(const std::string& adresse) override;
  bool ouvrir_application(const std::string& chemin) override;
  std::vector<std::filesystem::path> dossiers_applications() override;
  std::optional<std::string> nom_application(const std::filesystem::path& chemin,
                                             std::string_view nom) override;
  std::vector<std::pair<std::string, std::string>> applications_integrees() override;
  std::vector<std::optional<std::filesystem::path>> icones_applications(
      const std::vector<std::filesystem::path>& entrees) override;
  // Start-at-login is not offered on macOS.
  std::optional<std::filesystem::path> entree_connexion() override;

  const char* message_clavier_bloque() const override;
  const char* message_touche_absente() const override;
  const char* message_volume() const override;

  std::unique_ptr<Barre> creer_barre() override;

 private:
  SystemeMac& systeme_;
  Executeur& executeur_;
  // Held while a text types, so that a second one waits for it.
  std::mutex texte_;
};
