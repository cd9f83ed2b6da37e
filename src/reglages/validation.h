// The rules edited settings must meet, and the Home Assistant forms that the client also
// enforces before anything goes into a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reglages/config.h"

// The first problem as a translated message, or none when the pages are acceptable.
std::optional<std::string> valider_pages(const std::vector<Page>& pages);

// ---- Home Assistant.

// A word of an entity id, a domain or a service: a-z, 0-9 and "_", at least one.
bool mot_maison(std::string_view mot);
// "<domain>.<object>", two words. Ids go into a request path as they are, so nothing else
// ("/", "..", "?", "#", "%") is let through.
bool entite_bien_formee(std::string_view entite);
// Scheme, host and optional port only, so that an appended path stays the path; no blank or
// control character, which could alter the request line.
bool adresse_maison_bien_formee(std::string_view url);
// Printable ASCII only: the token goes into a header line, where a line break would add
// headers of its own.
bool jeton_bien_forme(std::string_view jeton);

// What the settings accept: the forms above, within the settings' own limits.
bool entite_valide(std::string_view entite);
bool adresse_maison_valide(std::string_view url);
bool jeton_valide(std::string_view jeton);
