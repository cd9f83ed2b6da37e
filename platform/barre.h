// The menu-bar toolkit: an event loop on the main thread and one status item with its icon,
// tooltip and menu. macOS: NSApplication and an NSStatusBar item; Linux: a tray item over
// D-Bus. The program's shell (src/barre.h) drives it; tests use a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Straight (not premultiplied) 8-bit RGBA, rows from the top.
struct IconeRvba {
  uint32_t largeur = 0;
  uint32_t hauteur = 0;
  std::vector<uint8_t> pixels;  // 4 bytes per pixel
};

// Every form of the icon a toolkit may choose from: the pixmaps at each side (ink for a light
// bar, and a light drawing of the same for a dark one) and the name of an icon of the theme.
struct JeuIcones {
  std::vector<IconeRvba> sombres;
  std::vector<IconeRvba> claires;
  std::string nom;  // looked up by the toolkit, which uses it only where it is installed
};

struct EvenementBarre {
  enum class Type {
    demarrage,    // the loop has started: first event, once
    utilisateur,  // posted through poster()
    reouverture   // the user opened the application again while it runs, or clicked
                  // an item that has no menu to show
  };
  Type type = Type::demarrage;
  // utilisateur: the chosen item's identifier, or none to ask for a retitle.
  std::optional<std::string> identifiant;
};

enum class CreationElement {
  faite,
  // Nothing can show it now. A toolkit may still show it later on its own, when the system
  // becomes able to (a tray that starts after the program).
  impossible,
  pixels_refuses  // the icon's pixels are not something this toolkit can show
};

class Barre {
 public:
  virtual ~Barre() = default;

  // The menu, built in order before the loop runs. An item's identifier; none when the
  // toolkit refused the item.
  virtual std::optional<std::string> ajouter_entree(const std::string& titre) = 0;
  virtual bool ajouter_separateur() = 0;
  // Called on the main thread with the identifier of the item the user chose.
  virtual void sur_choix(std::function<void(const std::string&)> gestionnaire) = 0;

  // From any thread, before or during the loop: a user event, delivered on the main thread
  // in posting order.
  virtual void poster(std::optional<std::string> identifiant) = 0;

  // Runs the loop on the calling (main) thread, handing every event to `traiter`, and
  // returns the status given to terminer().
  virtual int executer(const std::function<void(const EvenementBarre&)>& traiter) = 0;

  // Main thread, from inside the loop.
  // Before creer_element: the other forms of the icon, for a toolkit that can pick among
  // them. One that cannot shows the icon given to creer_element.
  virtual void proposer_icones(const JeuIcones& jeu) { (void)jeu; }
  virtual CreationElement creer_element(const IconeRvba& icone, const std::string& infobulle) = 0;
  virtual void titrer(const std::string& identifiant, const std::string& titre) = 0;
  virtual void retirer_element() = 0;
  virtual void terminer(int statut) = 0;
};
