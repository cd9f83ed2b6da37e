// The menu bar of macOS: NSApplication's loop on the main thread and one NSStatusBar item.
// Manual reference counting, so that GCC can compile this file too.
#include "platform/macos/barre_mac.h"

#import <AppKit/AppKit.h>

#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/macos/plateforme_mac.h"

#ifndef __APPLE__
// Only for the compile check against GNUstep, whose AppKit lacks these parts of macOS's.
@interface NSApplication (QMMac)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)politique;
@end
@interface NSStatusItem (QMMac)
- (NSStatusBarButton*)button;
@end
@interface NSImage (QMMac)
- (void)setTemplate:(BOOL)modele;
@end
#define NSBitmapFormatAlphaNonpremultiplied NSAlphaNonpremultipliedBitmapFormat
#define NSEventTypeApplicationDefined NSApplicationDefined
#endif

class BarreMac;

@interface QMDelegue : NSObject <NSApplicationDelegate> {
 @public
  BarreMac* barre;
}
- (void)applicationDidFinishLaunching:(NSNotification*)avis;
- (BOOL)applicationShouldHandleReopen:(NSApplication*)application hasVisibleWindows:(BOOL)fenetres;
- (void)choisir:(id)entree;
- (void)vider:(id)rien;
- (void)rien:(id)rien;
@end

namespace {

NSString* texte_ns(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()]; }

// The shell calls in from outside AppKit's own loop too (the menu is built before it runs,
// posts come from other threads), where no pool would collect what is autoreleased.
class Reserve {
 public:
  Reserve() : pool_([[NSAutoreleasePool alloc] init]) {}
  ~Reserve() { [pool_ drain]; }
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;

 private:
  NSAutoreleasePool* pool_;
};

}  // namespace

class BarreMac final : public Barre {
 public:
  BarreMac() {
    Reserve reserve;
    application_ = [NSApplication sharedApplication];
    delegue_ = [[QMDelegue alloc] init];
    delegue_->barre = this;
    menu_ = [[NSMenu alloc] initWithTitle:@"Quillmarsh"];
    [menu_ setAutoenablesItems:NO];
    // Cocoa turns its locks on once a thread of its own has run; poster() comes from other
    // threads.
    [NSThread detachNewThreadSelector:@selector(rien:) toTarget:delegue_ withObject:nil];
  }

  ~BarreMac() override {
    Reserve reserve;
    retirer_element();
    [menu_ release];
    [delegue_ release];
  }

  std::optional<std::string> ajouter_entree(const std::string& titre) override {
    Reserve reserve;
    NSString* t = texte_ns(titre);
    if (!t) return std::nullopt;
    NSMenuItem* entree = [[NSMenuItem alloc] initWithTitle:t action:@selector(choisir:) keyEquivalent:@""];
    if (!entree) return std::nullopt;
    const NSInteger numero = ++entrees_;
    [entree setTag:numero];
    [entree setTarget:delegue_];
    [entree setEnabled:YES];
    [menu_ addItem:entree];
    [entree release];
    return std::to_string(numero);
  }

  bool ajouter_separateur() override {
    Reserve reserve;
    [menu_ addItem:[NSMenuItem separatorItem]];
    return true;
  }

  void sur_choix(std::function<void(const std::string&)> gestionnaire) override {
    choix_ = std::move(gestionnaire);
  }

  void poster(std::optional<std::string> identifiant) override {
    {
      std::lock_guard verrou(m_);
      file_.push_back(std::move(identifiant));
    }
    Reserve reserve;
    [delegue_ performSelectorOnMainThread:@selector(vider:) withObject:nil waitUntilDone:NO];
  }

  int executer(const std::function<void(const EvenementBarre&)>& traiter) override {
    {
      Reserve reserve;
      traiter_ = &traiter;
      [application_ setDelegate:delegue_];
      [application_ run];
      traiter_ = nullptr;
    }
    return statut_;
  }

  CreationElement creer_element(const IconeRvba& icone, const std::string& infobulle) override {
    if (!icone_valide_mac(icone)) return CreationElement::pixels_refuses;
    Reserve reserve;
    const auto largeur = static_cast<NSInteger>(icone.largeur);
    const auto hauteur = static_cast<NSInteger>(icone.hauteur);
    // Straight alpha, as decoded: no conversion to premultiplied needed.
    NSBitmapImageRep* rep = [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                    pixelsWide:largeur
                                                                    pixelsHigh:hauteur
                                                                 bitsPerSample:8
                                                               samplesPerPixel:4
                                                                      hasAlpha:YES
                                                                      isPlanar:NO
                                                                colorSpaceName:NSDeviceRGBColorSpace
                                                                  bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                                                   bytesPerRow:largeur * 4
                                                                  bitsPerPixel:32];
    if (!rep || ![rep bitmapData]) {
      [rep release];
      return CreationElement::pixels_refuses;
    }
    std::memcpy([rep bitmapData], icone.pixels.data(), icone.pixels.size());
    const TaillePoints t = taille_icone_mac(icone.largeur, icone.hauteur);
    const NSSize taille = NSMakeSize(t.largeur, t.hauteur);
    // Drawn at this size in points, so a 44-pixel image fills a Retina menu bar's 2x pixels.
    [rep setSize:taille];
    NSImage* image = [[NSImage alloc] initWithSize:taille];
    [image addRepresentation:rep];
    [rep release];
    // Black as drawn, not recoloured to the menu bar's appearance.
    [image setTemplate:NO];

    NSStatusItem* element = [[NSStatusBar systemStatusBar] statusItemWithLength:NSVariableStatusItemLength];
    if (!element || ![element button]) {
      if (element) [[NSStatusBar systemStatusBar] removeStatusItem:element];
      [image release];
      return CreationElement::impossible;
    }
    element_ = [element retain];
    NSStatusBarButton* bouton = [element_ button];
    [bouton setImage:image];
    [image release];
    if (NSString* bulle = texte_ns(infobulle)) [bouton setToolTip:bulle];
    [element_ setMenu:menu_];
    return CreationElement::faite;
  }

  void titrer(const std::string& identifiant, const std::string& titre) override {
    NSInteger numero = 0;
    const char* fin = identifiant.data() + identifiant.size();
    if (std::from_chars(identifiant.data(), fin, numero).ptr != fin) return;
    Reserve reserve;
    NSMenuItem* entree = [menu_ itemWithTag:numero];
    NSString* t = texte_ns(titre);
    if (entree && t) [entree setTitle:t];
  }

  void retirer_element() override {
    if (!element_) return;
    Reserve reserve;
    [[NSStatusBar systemStatusBar] removeStatusItem:element_];
    [element_ release];
    element_ = nil;
  }

  void terminer(int statut) override {
    Reserve reserve;
    statut_ = statut;
    fini_ = true;
    [application_ stop:nil];
    // stop: is only seen once an event has gone through the loop, and a menu choice reaches
    // us as a performed selector, not an event.
    NSEvent* reveil = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                         location:NSMakePoint(0, 0)
                                    modifierFlags:0
                                        timestamp:0
                                     windowNumber:0
                                          context:nil
                                          subtype:0
                                            data1:0
                                            data2:0];
    [application_ postEvent:reveil atStart:YES];
  }

  // From the delegate, on the main thread.
  void demarrer() {
    [application_ setActivationPolicy:NSApplicationActivationPolicyAccessory];
    demarre_ = true;
    livrer({EvenementBarre::Type::demarrage, std::nullopt});
    vider();
  }

  void rouvrir() { livrer({EvenementBarre::Type::reouverture, std::nullopt}); }

  void choisir(NSInteger numero) {
    if (choix_) choix_(std::to_string(numero));
  }

  // Hands the posted events over in order; those posted before the start wait for it.
  void vider() {
    while (demarre_ && !fini_) {
      std::optional<std::string> identifiant;
      {
        std::lock_guard verrou(m_);
        if (file_.empty()) return;
        identifiant = std::move(file_.front());
        file_.pop_front();
      }
      livrer({EvenementBarre::Type::utilisateur, std::move(identifiant)});
    }
  }

 private:
  void livrer(const EvenementBarre& e) {
    if (!traiter_ || fini_) return;
    Reserve reserve;
    (*traiter_)(e);
  }

  NSApplication* application_ = nil;
  QMDelegue* delegue_ = nil;
  NSMenu* menu_ = nil;
  NSStatusItem* element_ = nil;
  NSInteger entrees_ = 0;
  std::function<void(const std::string&)> choix_;
  const std::function<void(const EvenementBarre&)>* traiter_ = nullptr;
  std::mutex m_;
  std::deque<std::optional<std::string>> file_;
  bool demarre_ = false;
  bool fini_ = false;
  int statut_ = 0;
};

@implementation QMDelegue

- (void)applicationDidFinishLaunching:(NSNotification*)avis {
  (void)avis;
  barre->demarrer();
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)application hasVisibleWindows:(BOOL)fenetres {
  (void)application;
  (void)fenetres;
  barre->rouvrir();
  // There is no window for AppKit to bring back.
  return NO;
}

- (void)choisir:(id)entree {
  barre->choisir([static_cast<NSMenuItem*>(entree) tag]);
}

- (void)vider:(id)rien {
  (void)rien;
  barre->vider();
}

- (void)rien:(id)rien {
  (void)rien;
}

@end

std::unique_ptr<Barre> creer_barre_mac() { return std::make_unique<BarreMac>(); }
