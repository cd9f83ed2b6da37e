// The menu-bar shell: the status item with its two-item menu, and the event loop that owns
// the main thread in menu-bar mode. Written once over the toolkit of platform/barre.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/attendu.h"
#include "platform/barre.h"

struct Partage;

// Hands the main thread to the menu bar; never returns. Quit ends the process with status 0.
[[noreturn]] void lancer_barre_de_menus(Partage& p, bool premier_lancement);

// Opens the settings page in the computer's browser, by way of a page in the private folder
// (the key stays off every command line); the outcome is ignored.
void ouvrir_reglages(Partage& p);

// How the shell starts an opening of the settings page. The program runs it on a thread of
// its own: on some desktops xdg-open keeps the browser in the foreground, and the menu must
// stay usable meanwhile.
using Lanceur = std::function<void(std::function<void()>)>;

// The loop over a given toolkit and icon; returns the status that Quit ended it with.
// A defect of the icon or the menu stops the process with its message.
int executer_barre(Partage& p, bool premier_lancement, Barre& barre, std::string_view png,
                   const Lanceur& lancer);

// The built-in icon, as PNG bytes.
std::string_view icone_integree();
// Every side of the built-in icon, black and light, and the theme icon's name.
JeuIcones icones_integrees();
// PNG bytes to RGBA pixels; the error is "icône PNG" or "taille de l'icône".
Attendu<IconeRvba, std::string> decoder_icone(std::string_view png);
