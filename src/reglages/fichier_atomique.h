// Replacing a file so that a crash leaves either the old content or the new, never a mix.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/attendu.h"
#include "base/descripteur.h"  // ecrire_tout and the error text, for the writers of files

// Writes `texte` under `temporaire` (a name in the same folder as `fichier`, owned by this
// writer alone), flushes it to disk, renames it over `fichier` and makes the rename durable.
// The file gets exactly `mode`. On any failure `fichier` is untouched, the temporary file is
// gone and the error is the system's message.
Attendu<void> ecrire_fichier_atomique(const std::filesystem::path& fichier, const std::filesystem::path& temporaire,
                                      std::string_view texte, mode_t mode);
