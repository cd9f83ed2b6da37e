// An app's icon on Linux: the desktop entry's Icon= resolved by the freedesktop icon theme rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/plateforme_linux.h"

// Where icons are looked for.
struct ReglagesIcones {
  // The XDG data folders, the user's first; each one's icons/ holds themes.
  std::vector<std::filesystem::path> donnees;
  // The home folder, for ~/.icons (searched first); empty when none.
  std::filesystem::path maison;
  // The user's icon theme; empty for hicolor alone.
  std::string theme;
  // The last resort, outside any theme.
  std::filesystem::path pixmaps = "/usr/share/pixmaps";
};

// GTK's gtk-icon-theme-name from the first settings.ini that names one, GTK 4 then 3, in
// each configuration folder in turn (the user's first, then the system's).
std::optional<std::string> theme_icones_gtk(const std::vector<std::filesystem::path>& configurations);

// The settings of this session: XDG_DATA_HOME and XDG_DATA_DIRS, HOME, and GTK's theme from
// XDG_CONFIG_HOME then XDG_CONFIG_DIRS.
ReglagesIcones reglages_icones(const LireVariable& env);

// The themes of the settings, read once, for the icons of a whole app list; each theme folder
// is listed the first time a lookup looks there, then answered from that listing. One object
// serves one thread.
class ThemesIcones {
 public:
  explicit ThemesIcones(const ReglagesIcones& r);
  ~ThemesIcones();
  ThemesIcones(ThemesIcones&&) noexcept;
  ThemesIcones& operator=(ThemesIcones&&) noexcept;

  // As chercher_icone and icone_application below.
  std::optional<std::filesystem::path> chercher(const std::string& nom) const;
  std::optional<std::filesystem::path> icone_application(const std::filesystem::path& entree_bureau) const;

  // How many theme folders were listed so far.
  size_t dossiers_lus() const { return dossiers_lus_; }

 private:
  struct Theme;
  std::vector<Theme> themes_;  // in lookup order, hicolor last
  std::filesystem::path pixmaps_;
  mutable size_t dossiers_lus_ = 0;
};

// The icon named `nom` (no folder, no extension), PNG or SVG: the best size in the first
// theme that has it (the user's, the ones it inherits, hicolor), else the pixmaps folder.
std::optional<std::filesystem::path> chercher_icone(const std::string& nom, const ReglagesIcones& r);

// The icon of the desktop entry at `entree_bureau`: its Icon= as an absolute path to a
// readable PNG or SVG, or as a name looked up as above.
std::optional<std::filesystem::path> icone_application(const std::filesystem::path& entree_bureau,
                                                       const ReglagesIcones& r);
