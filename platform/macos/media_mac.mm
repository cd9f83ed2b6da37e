// The media keys: a system-defined NSEvent, posted through its CoreGraphics event.
#include "platform/macos/media_mac.h"

#import <AppKit/AppKit.h>

#ifndef __APPLE__
// Only for the compile check against GNUstep, whose AppKit has neither of these.
typedef struct __CGEvent* CGEventRef;
@interface NSEvent (QMCoreGraphics)
- (CGEventRef)CGEvent;
@end
#define NSEventTypeSystemDefined NSSystemDefined
#endif

namespace {
// NX_SUBTYPE_AUX_CONTROL_BUTTONS: the subtype the keyboard's media keys send.
const short SOUS_TYPE_MEDIA = 8;
}  // namespace

bool poster_media_appkit(const EvenementMediaMac& m, void (*poster)(void* evenement_cg)) {
  // The event is autoreleased; this may run on any request thread, which has no pool.
  NSAutoreleasePool* reserve = [[NSAutoreleasePool alloc] init];
  NSEvent* e = [NSEvent otherEventWithType:NSEventTypeSystemDefined
                                  location:NSMakePoint(0, 0)
                             modifierFlags:static_cast<NSEventModifierFlags>(m.drapeaux)
                                 timestamp:0
                              windowNumber:0
                                   context:nil
                                   subtype:SOUS_TYPE_MEDIA
                                     data1:static_cast<NSInteger>(m.data1)
                                     data2:-1];
  CGEventRef cg = e ? [e CGEvent] : nullptr;
  if (cg) poster(cg);
  [reserve drain];
  return cg != nullptr;
}
