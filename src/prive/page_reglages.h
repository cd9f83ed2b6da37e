// Opening the settings address without showing its key to the other users of the computer:
// every user can read a process's command line, so the browser is given a page of ours, in the
// private folder, that forwards to the address.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

class Plateforme;

// Long enough for a browser that has to start first to read the page.
inline constexpr std::chrono::seconds DUREE_PAGE{60};

// Writes the page into the private folder and opens it with the platform (waiting, like
// `ouvrir`); the page is removed after DUREE_PAGE. False when no page could be written, for
// want of a private folder or otherwise: nothing was opened then.
bool ouvrir_par_page(Plateforme& pf, const std::string& adresse);
// The same in a given folder (none: there is no private folder), with a given lifetime.
bool ouvrir_par_page(Plateforme& pf, const std::string& adresse, const std::optional<std::filesystem::path>& dossier,
                     std::chrono::milliseconds duree);

// The page: a meta refresh and a link to `adresse`; it needs no script, as file:// pages
// get no policy of ours.
std::string texte_page(const std::string& adresse);
// Writes it into `dossier` under a new random name, mode 0600, never through a link.
std::optional<std::filesystem::path> ecrire_page(const std::filesystem::path& dossier, const std::string& adresse);
// Removes the pages that earlier runs left in `dossier` (a run that ended before its pages'
// time); younger pages may still wait for a browser of another copy.
void balayer_pages(const std::filesystem::path& dossier, std::chrono::seconds age = DUREE_PAGE);
