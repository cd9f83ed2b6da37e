// The system-defined media-key event, which only AppKit makes (media_mac.mm).
#pragma once

#include "platform/macos/evenements_mac.h"

// Makes the NSEvent of `m` and hands its CoreGraphics event (a CGEventRef, owned by the
// NSEvent and valid only during the call) to `poster`. False when either could not be made.
bool poster_media_appkit(const EvenementMediaMac& m, void (*poster)(void* evenement_cg));
