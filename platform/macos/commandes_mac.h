// The child programs of the macOS platform, as exact commands. Plain data, so they build and
// are tested on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/executeur.h"

// osascript with the volume script for a signed step ("+ (6)", "+ (-6)").
Commande commande_mac_volume(int pas);
Commande commande_mac_muet();
Commande commande_mac_ouvrir_application(const std::string& chemin);
Commande commande_mac_ouvrir(const std::string& adresse);
Commande commande_mac_son_fin();
// What asking for keyboard access runs after the system's own prompt: System Settings at the
// Accessibility list while access is still refused, where the user grants it; nothing once
// granted.
std::optional<Commande> commande_mac_acces_clavier(bool accorde);
// defaults read -g AppleLanguages, standard output captured.
Commande commande_mac_langues();
// The first language of that command's output; empty when it has fewer than two lines.
std::string langue_depuis_defaults(std::string_view sortie);
// scutil --get LocalHostName, standard output captured.
Commande commande_mac_nom_local();
