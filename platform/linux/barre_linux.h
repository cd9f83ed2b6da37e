// The Linux tray: a StatusNotifierItem with its com.canonical.dbusmenu menu, exported over
// GDBus on the GLib main loop of the main thread. That is what KDE Plasma, XFCE, Cinnamon,
// LXQt, Budgie and GNOME with the AppIndicator extension show; GTK is not needed for it and
// would multiply the program's resident memory.
#pragma once

#include <memory>

#include "platform/barre.h"

// Made on the main thread. The session bus is looked for when the item is created: none, no
// StatusNotifierWatcher, a refused registration or a watcher with no tray host make the
// creation "impossible"; the item is then registered with any watcher that appears later.
// The item offers the pixmaps at every side, light ones when the desktop asks for a dark
// style (the settings portal's color-scheme, followed while it runs; GTK's theme where the
// portal has no preference), and names the theme's icon where hicolor has it installed.
// A click on the item opens the settings page like the menu's first item.
std::unique_ptr<Barre> creer_barre_linux();
