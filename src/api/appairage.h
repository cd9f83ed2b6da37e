// Pairing codes, tablet tokens and their fingerprints, the settings-key check.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/attendu.h"
#include "reglages/config.h"

struct Partage;

// Six decimal digits, leading zeros kept; an error when the system's generator fails.
Attendu<std::string> nouveau_code();
// The same with another source of random bytes, which returns false when it fails.
Attendu<std::string> nouveau_code_avec(const std::function<bool(void*, std::size_t)>& tirer);
// 24 random bytes, base64url without padding: 32 characters; fails like nouveau_code.
Attendu<std::string> nouveau_jeton();
// SHA-256 of the text, base64url without padding: 43 characters.
std::string empreinte_de(std::string_view texte);
// base64url without padding.
std::string base64url(const unsigned char* octets, std::size_t taille);
// The device name from a User-Agent, translated where the name is a description.
std::string nom_appareil(std::string_view user_agent);

// panne: a new code was due and the generator failed; nothing was published.
enum class Tentative { acceptee, refusee, bloquee, panne };
Tentative tenter_code(Partage& p, std::string_view soumis);
// The same at a given instant of the monotonic clock.
Tentative tenter_code(Partage& p, std::string_view soumis, std::chrono::steady_clock::time_point maintenant);
// Adds a new paired tablet, saves and publishes; the error is the translated message.
Attendu<void> appairer(Partage& p, const std::string& nom, std::string_view jeton);
// Called with the lock held.
const Appareil* trouver_appareil(const std::vector<Appareil>& liste, std::string_view jeton);
// Whether an "X-Admin" value is the settings key.
bool cle_valide(const Partage& p, std::string_view valeur);
