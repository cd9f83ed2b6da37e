#include "platform/linux/plateforme_linux.h"

// No tray yet: start-up then prints the settings address and opens the settings page.
bool PlateformeLinux::lancer_barre_de_menus(const ParametresBarre&) { return false; }
