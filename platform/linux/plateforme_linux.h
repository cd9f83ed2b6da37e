// The Linux platform: XTEST or uinput key events, PulseAudio sound commands, desktop entries, XDG folders.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/executeur.h"
#include "platform/linux/clavier_uinput.h"
#include "platform/plateforme.h"

class ClavierX11;

// Reads one environment variable: its value, or nullptr when absent.
using LireVariable = std::function<const char*(const char*)>;
LireVariable environnement_du_processus();

// The first non-empty of LANGUAGE (its first ':' entry), LC_ALL, LC_MESSAGES, LANG.
std::string langue_linux(const LireVariable& env);
// $XDG_CONFIG_HOME/quillmarsh when absolute, else $HOME/.config/quillmarsh.
std::filesystem::path dossier_linux(const LireVariable& env);
// $XDG_CONFIG_HOME/autostart/org.quillmarsh.Quillmarsh.desktop, with the same fallback; none
// when that gives no absolute folder (HOME unset, empty or relative).
std::optional<std::filesystem::path> entree_connexion_linux(const LireVariable& env);
// The XDG application folders, then the flatpak exports; without repeats.
std::vector<std::filesystem::path> dossiers_applications_linux(const LireVariable& env);
// The host name up to its first "."; none when that is empty.
std::optional<std::string> nom_local_depuis_hote(std::string_view hote);
// Desktop entry syntax, also that of index.theme and GTK's settings.ini: keys by group.
using ClesEntree = std::map<std::string, std::string, std::less<>>;
using GroupesEntree = std::map<std::string, ClesEntree, std::less<>>;
// The text of a small regular file (1 MiB at most); none otherwise. Never blocks on a FIFO.
std::optional<std::string> lire_entree(const std::filesystem::path& chemin);
// Every group of the text, repeated ones merged; none when a line does not parse.
std::optional<GroupesEntree> groupes_entree(std::string_view texte);
// A string value with its escapes (\s \n \t \r \\) undone; none for an unknown escape.
std::optional<std::string> deseschapper(std::string_view valeur);
// The display name of the desktop entry `nom` at `chemin`, when it is a shown application.
std::optional<std::string> nom_entree_bureau(const std::filesystem::path& chemin, std::string_view nom);
// The same from the entry's text.
std::optional<std::string> nom_depuis_entree(std::string_view texte);
// How shortcuts and media keys reach the desktop.
enum class ClavierLinux { x11, uinput };
// XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set.
bool session_wayland(const LireVariable& env);
// uinput on a Wayland session, where XTEST reaches only the windows of XWayland; elsewhere
// XTEST when a display accepts it, else uinput when this computer has the device at all
// (without it, the missing desktop session is the better explanation). The two questions are
// asked only when needed.
ClavierLinux choisir_clavier(const LireVariable& env, const std::function<bool()>& x11_disponible,
                             const std::function<bool()>& uinput_present);

// The highest channel volume in percent in the output of `pactl get-sink-volume`.
std::optional<int> volume_maximal(std::string_view sortie_pactl);

class PlateformeLinux final : public Plateforme {
 public:
  explicit PlateformeLinux(Executeur& executeur);
  // For tests: the keyboard goes to this display instead of the one DISPLAY names.
  PlateformeLinux(Executeur& executeur, std::string affichage);
  // For tests: the environment that picks the keyboard, the uinput device to use, and the X11
  // display (DISPLAY when none).
  PlateformeLinux(Executeur& executeur, LireVariable env, ReglagesUinput uinput,
                  std::optional<std::string> affichage = std::nullopt);
  ~PlateformeLinux() override;

  std::string systeme() const override { return "linux"; }
  std::string langue_systeme() override;
  std::filesystem::path dossier_par_defaut() override;
  std::optional<std::string> nom_local() override;
  std::optional<std::filesystem::path> entree_connexion() override;

  bool acces_clavier() override;
  void demander_acces_clavier() override;
  Poste poster_touche(const EvenementTouche& e) override;
  Poste poster_media(const EvenementMedia& e) override;
  // XTEST through the display's own layout; uinput through the XKB keymap of the system's
  // keyboard configuration (/etc/default/keyboard).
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
  std::vector<std::pair<std::string, std::string>> applications_integrees() override { return {}; }
  std::vector<std::optional<std::filesystem::path>> icones_applications(
      const std::vector<std::filesystem::path>& entrees) override;

  const char* message_clavier_bloque() const override;
  const char* message_touche_absente() const override;
  const char* message_volume() const override;

  // The keyboard in use since the last acces_clavier.
  ClavierLinux clavier_actif() const { return actif_; }

  // The tray, in barre_linux.cpp.
  std::unique_ptr<Barre> creer_barre() override;

 private:
  bool pactl(std::vector<std::string> arguments);

  Executeur& executeur_;
  LireVariable env_;
  bool x11_impose_ = false;
  std::string chemin_uinput_;
  std::unique_ptr<ClavierX11> clavier_;
  std::unique_ptr<ClavierUinput> uinput_;
  // Read by message_clavier_bloque on any request thread.
  std::atomic<ClavierLinux> actif_;
};
