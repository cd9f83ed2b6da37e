// The one seam between the portable program and the operating system.
// Linux and macOS each implement it; tests use a fake that records calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The modifier keys held with a key.
struct ModificateursTouche {
  bool ctrl = false;
  bool alt = false;
  bool maj = false;
  bool meta = false;  // Command on macOS, Super on Linux
  bool operator==(const ModificateursTouche&) const = default;
};

// One key event of a shortcut, by its portable key name. Each system looks the name up in
// its own code table and turns the held modifiers into its own form (a flag word on macOS,
// modifier keys on X11 and uinput).
struct EvenementTouche {
  std::string touche;  // as in the settings file: "KeyC", "ArrowUp"…
  ModificateursTouche modificateurs;
  bool enfoncee = true;  // key down (true) or key up (false)
};

enum class ToucheMedia { lecture, suivant, precedent };  // play/pause, next, previous

// One media-key event.
struct EvenementMedia {
  ToucheMedia touche = ToucheMedia::lecture;
  bool enfoncee = true;
};

enum class Poste {
  fait,        // the event went out
  refuse,      // the system would not make or post it
  inexistante  // this keyboard has no such key
};

// The outcome of typing a text. Poste::inexistante when the keyboard cannot produce one of its
// characters (the layout lacks it, or it is a control character other than new line and tab):
// `caractere` names the first such one, for the message. Poste::refuse also for text that is
// not valid UTF-8.
struct TexteTape {
  Poste poste = Poste::fait;
  char32_t caractere = 0;  // with Poste::inexistante only
  bool operator==(const TexteTape&) const = default;
};

class Barre;

class Plateforme {
 public:
  virtual ~Plateforme() = default;

  // "mac" or "linux", as the settings view reports it.
  virtual std::string systeme() const = 0;

  // Code of the user's first preferred language ("fr-FR", "en_GB.UTF-8"…); empty when unknown.
  virtual std::string langue_systeme() = 0;
  // The data folder used when QUILLMARSH_DOSSIER is absent.
  virtual std::filesystem::path dossier_par_defaut() = 0;
  // The computer's local name for the pairing instructions, without ".local" and as the
  // system gives it (the caller trims and checks it); none when it has none.
  virtual std::optional<std::string> nom_local() = 0;
  // The entry that starts the program at login ($XDG_CONFIG_HOME/autostart/<app id>.desktop
  // on Linux); none where the system has no such file (macOS).
  virtual std::optional<std::filesystem::path> entree_connexion() = 0;

  // Keyboard events and the permission to post them.
  virtual bool acces_clavier() = 0;
  // Asks the system for that permission, showing the user where to grant it when the system
  // has a place for that (the Accessibility settings on macOS); returns without waiting.
  virtual void demander_acces_clavier() = 0;
  virtual Poste poster_touche(const EvenementTouche& e) = 0;
  virtual Poste poster_media(const EvenementMedia& e) = 0;
  // Types UTF-8 text into the focused window as the keyboard would: "\n" (and "\r\n" as one)
  // is Enter, "\t" is Tab. A text pressed while another is typing waits for it, never mixes
  // with it. Every character is checked before the first event, so a refused text types nothing.
  virtual TexteTape taper_texte(std::string_view utf8) = 0;

  // Sound output: false when the system could not do it.
  virtual bool regler_volume(int pas) = 0;
  virtual bool basculer_muet() = 0;
  // Plays the timer-end sound and waits for it; failures are ignored.
  virtual void jouer_son_fin() = 0;

  // Opens an address or file with the default handler; the outcome is ignored.
  virtual void ouvrir(const std::string& adresse) = 0;
  // Opens a key's web address or file with the system's opener; false when it did not open.
  virtual bool ouvrir_adresse(const std::string& adresse) = 0;
  // Opens an app by the path of its entry; false when it did not open.
  virtual bool ouvrir_application(const std::string& chemin) = 0;
  // The folders scanned for apps, in order.
  virtual std::vector<std::filesystem::path> dossiers_applications() = 0;
  // When the folder entry `nom` at `chemin` is an app entry of this system, its display name.
  virtual std::optional<std::string> nom_application(const std::filesystem::path& chemin,
                                                     std::string_view nom) = 0;
  // Entries every app list starts with (Finder on macOS); none on Linux.
  virtual std::vector<std::pair<std::string, std::string>> applications_integrees() = 0;
  // The picture files (PNG or SVG) of the apps whose entries are `entrees`, in that order;
  // none for an app without one this program can show. One call serves a whole app list, so
  // what the system's lookup reads is read once for all of them.
  virtual std::vector<std::optional<std::filesystem::path>> icones_applications(
      const std::vector<std::filesystem::path>& entrees) {
    return std::vector<std::optional<std::filesystem::path>>(entrees.size());
  }

  // English texts of the messages that name the system (translated by the caller).
  virtual const char* message_clavier_bloque() const = 0;
  virtual const char* message_touche_absente() const = 0;
  virtual const char* message_volume() const = 0;

  // The menu-bar toolkit (platform/barre.h), made on the main thread, once per process.
  virtual std::unique_ptr<Barre> creer_barre() = 0;
};

// The platform of this build, for the real program.
std::unique_ptr<Plateforme> creer_plateforme();

// Secure random bytes from the operating system; false when the generator failed.
bool octets_aleatoires(void* tampon, std::size_t taille);
// The SHA-256 digest of the bytes, from the system's own libraries (GLib, CommonCrypto): the
// general-purpose TLS library is only loaded for Home Assistant, and costs megabytes once set up.
std::array<unsigned char, 32> sha256(std::string_view octets);
// Flushes a written file to the disk itself (F_FULLFSYNC on macOS, fsync on Linux); false on failure.
bool synchroniser_fichier(int fd);
// Makes a rename in that folder durable (fsync of the folder on Linux; nothing more on macOS).
void synchroniser_dossier(const std::filesystem::path& dossier);
// A socket that child programs do not inherit; -1 with errno set on failure.
int ouvrir_socket(int domaine, int type);
// The folder the system keeps for this user alone ($XDG_RUNTIME_DIR on Linux, the per-user
// temporary folder on macOS), as the system names it: the caller checks it. None when unnamed.
std::optional<std::filesystem::path> dossier_utilisateur_systeme();

// Whether the default deck's Copy/Paste/Save/Print use Command (macOS) or Control (Linux).
enum class ModificateurPrincipal { ctrl, meta };
ModificateurPrincipal modificateur_principal();
