// Pictures the user puts on keys: checked by decoding, stored once under the hash of their bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/attendu.h"

// A refused picture: the HTTP status to answer and the message, already translated.
struct RefusImage {
  int statut = 400;
  std::string message;
};

inline constexpr std::size_t TAILLE_MAX_IMAGE = 1024 * 1024;
inline constexpr unsigned COTE_MAX_IMAGE = 2048;

// The pictures folder inside the data folder.
std::filesystem::path dossier_images(const std::filesystem::path& dossier_donnees);

// Checks `octets` as a picture of content type `type` ("image/png" or "image/jpeg") by really
// decoding it, then stores it as <dossier>/<sha256 hex>.png|.jpg (0600, atomically; the folder
// 0700). The same bytes are stored once. Returns the hex name.
Attendu<std::string, RefusImage> enregistrer_image(const std::filesystem::path& dossier, std::string_view octets,
                                                   std::string_view type);

// Only the checks of enregistrer_image, nothing written.
Attendu<void, RefusImage> verifier_image(std::string_view octets, std::string_view type);

// 64 lower-case hex digits.
bool nom_image_valide(std::string_view nom);

// The stored file of a picture name, or an empty path when there is none.
std::filesystem::path fichier_image(const std::filesystem::path& dossier, std::string_view nom);

// The content type of a stored file, by its extension.
std::string_view type_image(const std::filesystem::path& fichier);

// An app's icon as this program may show it: its bytes, their content type ("image/png" or
// "image/svg+xml") and the hex SHA-256 of the bytes, which names it like a stored picture.
struct IconeLue {
  std::string octets;
  std::string type;
  std::string nom;
};

// Reads the icon file at `chemin`, at most TAILLE_MAX_IMAGE bytes of it: a PNG that passes
// verifier_image, or an SVG of valid UTF-8 with an <svg element. None for anything else.
std::optional<IconeLue> lire_icone(const std::filesystem::path& chemin);

// Stores an icon read by lire_icone as a picture (<dossier>/<nom>.png|.svg, 0600, atomically),
// after checking its bytes again. Returns its name.
Attendu<std::string, RefusImage> enregistrer_icone(const std::filesystem::path& dossier, const IconeLue& icone);

// Removes every stored picture whose name is not in `utilisees`. Returns how many went.
std::size_t nettoyer_images(const std::filesystem::path& dossier, const std::set<std::string>& utilisees);
