/*
 * Builds the commands of the macOS platform as plain values and reads the language out of one
 * command's output; running them is left to the caller. Each program is named by its absolute
 * path, and each argument is a separate element.
 */
#include "platform/macos/commandes_mac.h"

#include "base/texte.h"

Commande commande_mac_volume(int pas) {
  // The parentheses around the step keep a negative one valid AppleScript, as in "+ (-6)".
  // Changing the volume also ends a mute.
  std::string script = "set v to (output volume of (get volume settings)) + (" + std::to_string(pas) +
                       ")\nset volume output volume v without output muted";
  return {{"/usr/bin/osascript", "-e", std::move(script)}, Flux::herite, Flux::jete, Flux::jete};
}

Commande commande_mac_muet() {
  return {{"/usr/bin/osascript", "-e", "set volume output muted (not (output muted of (get volume settings)))"},
          Flux::herite,
          Flux::jete,
          Flux::jete};
}

Commande commande_mac_ouvrir_application(const std::string& chemin) {
  return {{"/usr/bin/open", "-a", chemin}, Flux::herite, Flux::herite, Flux::jete};
}

Commande commande_mac_ouvrir(const std::string& adresse) { return {{"/usr/bin/open", adresse}}; }

Commande commande_mac_son_fin() { return {{"/usr/bin/afplay", "/System/Library/Sounds/Glass.aiff"}}; }

std::optional<Commande> commande_mac_acces_clavier(bool accorde) {
  if (accorde) return std::nullopt;
  return commande_mac_ouvrir("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
}

Commande commande_mac_langues() {
  return {{"/usr/bin/defaults", "read", "-g", "AppleLanguages"}, Flux::herite, Flux::capture, Flux::herite};
}

std::string langue_depuis_defaults(std::string_view sortie) {
  // The first line is the "(" that opens the list.
  const size_t fin_premiere = sortie.find('\n');
  if (fin_premiere == std::string_view::npos) return {};
  std::string_view ligne = sortie.substr(fin_premiere + 1);
  const size_t fin = ligne.find('\n');
  if (fin != std::string_view::npos) {
    ligne = ligne.substr(0, fin);
    // CR is not among the characters trimmed below, so it would stay and shield the quote and
    // comma before it.
    if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
  }
  // A second line of "fr-FR", with its indent, quotes and comma gives fr-FR.
  return std::string(rogner(ligne, " \","));
}

Commande commande_mac_nom_local() {
  return {{"/usr/sbin/scutil", "--get", "LocalHostName"}, Flux::herite, Flux::capture, Flux::herite};
}
