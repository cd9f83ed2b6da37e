// The settings: pages, keys, actions, paired tablets, the Home Assistant connection, the language.
// Their JSON file, its loading and repair, and its atomic saving.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/attendu.h"

struct Modificateurs {
  bool ctrl = false;
  bool alt = false;
  bool maj = false;
  bool meta = false;
  bool operator==(const Modificateurs&) const = default;
};

struct Raccourci {
  std::string code;  // KeyboardEvent.code of the physical key, such as "KeyC"
  Modificateurs modificateurs;
  std::string affichage;  // the key alone as the settings page shows it, such as "C"
  bool operator==(const Raccourci&) const = default;
};

struct Application {
  std::string chemin;
  std::string nom;
  bool operator==(const Application&) const = default;
};

// In the order of the file format's enumeration.
enum class CommandeSon { plus, moins, muet, lecture, suivant, precedent };

struct Son {
  CommandeSon commande = CommandeSon::plus;
  bool operator==(const Son&) const = default;
};

struct Minuteur {
  uint32_t secondes = 0;
  bool operator==(const Minuteur&) const = default;
};

struct ActionMaison {
  std::string entite;  // Home Assistant entity id
  bool operator==(const ActionMaison&) const = default;
};

// An http or https address, or the absolute path of a file or folder, opened by the system.
struct Adresse {
  std::string adresse;
  bool operator==(const Adresse&) const = default;
};

// A text typed into the focused window as if by the keyboard.
struct Texte {
  std::string texte;
  bool operator==(const Texte&) const = default;
};

struct EtapeAction;

// Steps run in order; a step never holds another list, so reading and running stay bounded.
struct Plusieurs {
  std::vector<EtapeAction> etapes;
  bool operator==(const Plusieurs& autre) const;
};

// Appended after ActionMaison: the indexes of the older kinds stay as they were.
using Action = std::variant<Raccourci, Application, Son, Minuteur, ActionMaison, Adresse, Texte, Plusieurs>;

struct EtapeAction {
  uint32_t pause = 0;  // tenths of a second, waited before the step's action
  Action action;
  bool operator==(const EtapeAction&) const = default;
};

inline bool Plusieurs::operator==(const Plusieurs& autre) const { return etapes == autre.etapes; }

struct Touche {
  std::string id;
  uint8_t place = 0;
  std::string libelle;
  std::string couleur;
  Action action;
  std::string image;  // a stored picture's hex name, or empty for none; last, for brace-initialisers
  bool operator==(const Touche&) const = default;
};

struct Page {
  std::string nom;
  std::vector<Touche> touches;
  bool operator==(const Page&) const = default;
};

struct Appareil {
  std::string id;
  std::string nom;
  std::string empreinte;
  // When it paired, as horodatage_utc writes it; none for tablets paired before it was kept.
  std::optional<std::string> appaire_le = std::nullopt;
  // The tablet keeps its screen awake while the deck is shown.
  bool ecran_allume = false;
  bool operator==(const Appareil&) const = default;
};

struct Maison {
  std::string url;
  std::string jeton;
  bool operator==(const Maison&) const = default;
};

enum class Langue { en, fr };

struct Config {
  std::vector<Page> pages;
  std::vector<Appareil> appareils;
  Maison maison;
  std::optional<Langue> langue;
  bool operator==(const Config&) const = default;
};

// The six colour names, in order.
inline constexpr const char* COULEURS[] = {"ivoire", "ambre", "rouge", "vert", "bleu", "noir"};

// "raccourci", "application", "son", "minuteur", "maison", "adresse", "texte" or "plusieurs".
const char* type_action(const Action& a);
// "plus", "moins", … and back.
const char* nom_commande(CommandeSon c);
std::optional<CommandeSon> commande_de(std::string_view nom);
const char* nom_langue(Langue l);
// "Step N: <message>", translated, for the step at position `numero` (from 1) of a list.
std::string message_etape(std::size_t numero, std::string_view message);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the form of Appareil::appaire_le.
std::string horodatage_utc(std::chrono::system_clock::time_point t);
// Whether a text is that form and names a real date and time.
bool horodatage_valide(std::string_view texte);

// Reads a whole file text strictly; the error is the JSON reader's message.
Attendu<Config> lire_config(std::string_view texte);
// The file text: fixed member order, two-space indentation, no final line feed.
std::string ecrire_config(const Config& c);
// The settings of a new installation, names translated in the current language.
Config config_par_defaut();

// One record at a time from parsed JSON, with the same rules as inside a file.
// A record may also be given as an array of its members in declaration order.
Attendu<Page> lire_page(const nlohmann::json& v);
Attendu<Touche> lire_touche(const nlohmann::json& v);
Attendu<Action> lire_action(const nlohmann::json& v);
// A step of a "plusieurs" action; a step whose action is itself a list is an error.
Attendu<EtapeAction> lire_etape(const nlohmann::json& v);
Attendu<Appareil> lire_appareil(const nlohmann::json& v);
Attendu<Maison> lire_maison(const nlohmann::json& v);
Attendu<Langue> lire_langue(const nlohmann::json& v);
Attendu<Modificateurs> lire_modificateurs(const nlohmann::json& v);

// The records as the file writes them: members in file order, optional ones included.
// Texts that are not valid UTF-8 are written with U+FFFD in place of each bad sequence.
nlohmann::ordered_json vers_json(const Config& c);
nlohmann::ordered_json vers_json(const Page& p);
nlohmann::ordered_json vers_json(const Touche& t);
nlohmann::ordered_json vers_json(const Action& a);
nlohmann::ordered_json vers_json(const EtapeAction& e);
nlohmann::ordered_json vers_json(const Modificateurs& m);
nlohmann::ordered_json vers_json(const Appareil& a);
nlohmann::ordered_json vers_json(const Maison& m);
nlohmann::ordered_json vers_json(std::optional<Langue> l);  // "en", "fr" or null

// The largest settings file that is read. A real one of many pages stays far below 1 MiB; a
// larger file is treated as unreadable rather than filling memory.
constexpr std::size_t TAILLE_REGLAGES_MAX = std::size_t{8} << 20;

// Loads dossier/reglages.json; never fails (defaults, backup and repair). Only a regular file
// is read; anything else at that name (a FIFO, a device, a folder) counts as unreadable.
Config charger_config(const std::filesystem::path& dossier);
// Saves atomically; the error reads "<system description> (os error N)".
Attendu<void> enregistrer_config(const std::filesystem::path& dossier, const Config& c);
