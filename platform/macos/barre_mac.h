// The menu bar of macOS: NSApplication and one NSStatusBar item (barre_mac.mm).
#pragma once

#include <memory>

#include "platform/barre.h"

// Made on the main thread, which it makes the application's.
std::unique_ptr<Barre> creer_barre_mac();
