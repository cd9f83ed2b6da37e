// An app's icon on macOS: the workspace's picture of its bundle, drawn into a PNG file.
// Manual reference counting, so that GCC can compile this file too.
#include "platform/macos/plateforme_mac.h"

#import <AppKit/AppKit.h>

#ifndef __APPLE__
// Only for the compile check against GNUstep, which has the older names of these.
#define NSCompositingOperationCopy NSCompositeCopy
#define NSBitmapImageFileTypePNG NSPNGFileType
#endif

bool dessiner_icone_mac(const std::string& bundle, const std::string& fichier, int cote) {
  // The workspace's objects are autoreleased; request threads have no pool of their own.
  NSAutoreleasePool* reserve = [[NSAutoreleasePool alloc] init];
  bool fait = false;
  NSString* chemin = [NSString stringWithUTF8String:bundle.c_str()];
  NSString* sortie = [NSString stringWithUTF8String:fichier.c_str()];
  NSImage* icone = chemin ? [[NSWorkspace sharedWorkspace] iconForFile:chemin] : nil;
  NSBitmapImageRep* image = nil;
  if (icone && sortie) {
    image = [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:NULL
                                                    pixelsWide:cote
                                                    pixelsHigh:cote
                                                 bitsPerSample:8
                                               samplesPerPixel:4
                                                      hasAlpha:YES
                                                      isPlanar:NO
                                                colorSpaceName:NSDeviceRGBColorSpace
                                                   bytesPerRow:0
                                                  bitsPerPixel:0];
  }
  if (image) {
    // Pixels, not points: a Retina screen would otherwise double them.
    [image setSize:NSMakeSize(cote, cote)];
    NSGraphicsContext* contexte = [NSGraphicsContext graphicsContextWithBitmapImageRep:image];
    if (contexte) {
      [NSGraphicsContext saveGraphicsState];
      [NSGraphicsContext setCurrentContext:contexte];
      [icone drawInRect:NSMakeRect(0, 0, cote, cote)
               fromRect:NSZeroRect
              operation:NSCompositingOperationCopy
               fraction:1.0];
      [contexte flushGraphics];
      [NSGraphicsContext restoreGraphicsState];
      NSData* png = [image representationUsingType:NSBitmapImageFileTypePNG properties:[NSDictionary dictionary]];
      // Written beside and renamed over: a reader never sees half a file.
      fait = png && [png writeToFile:sortie atomically:YES];
    }
    [image release];
  }
  [reserve drain];
  return fait;
}
