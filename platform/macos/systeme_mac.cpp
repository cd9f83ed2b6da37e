// The real system calls of the macOS platform, and the free functions of this build. Plain
// C++ over our own declarations; built on a Mac only.
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/macos/barre_mac.h"
#include "platform/macos/declarations_mac.h"
#include "platform/macos/media_mac.h"
#include "platform/macos/plateforme_mac.h"

#if !defined(F_FULLFSYNC) && defined(QM_VERIFICATION_MAC)
#define F_FULLFSYNC 51  // only for the compile check on another system
#endif
#if !defined(_CS_DARWIN_USER_TEMP_DIR) && defined(QM_VERIFICATION_MAC)
#define _CS_DARWIN_USER_TEMP_DIR 65537  // likewise
#endif

namespace {

class SystemeMacReel final : public SystemeMac {
 public:
  bool acces_evenements() override { return CGPreflightPostEventAccess(); }
  bool demander_evenements() override { return CGRequestPostEventAccess(); }

  bool poster_clavier(uint16_t code, bool enfoncee, uint64_t drapeaux) override {
    // A fresh source per event, as its state would otherwise mix with the next shortcut's.
    CGEventSourceRef source = CGEventSourceCreate(CG_ETAT_HID);
    if (!source) return false;
    CGEventRef e = CGEventCreateKeyboardEvent(source, code, enfoncee);
    CFRelease(source);
    if (!e) return false;
    // Exactly these flags: without them the event would carry the modifiers held right now.
    CGEventSetFlags(e, drapeaux);
    CGEventPost(CG_PRISE_HID, e);
    CFRelease(e);
    return true;
  }

  bool poster_unicode(std::u16string_view unites, bool enfoncee) override {
    CGEventSourceRef source = CGEventSourceCreate(CG_ETAT_HID);
    if (!source) return false;
    // Key code 0 carries the text; no flags, so that held modifiers do not turn it into a shortcut.
    CGEventRef e = CGEventCreateKeyboardEvent(source, 0, enfoncee);
    CFRelease(source);
    if (!e) return false;
    CGEventSetFlags(e, 0);
    CGEventKeyboardSetUnicodeString(e, unites.size(), reinterpret_cast<const UniChar*>(unites.data()));
    CGEventPost(CG_PRISE_HID, e);
    CFRelease(e);
    return true;
  }

  bool poster_media(const EvenementMediaMac& m) override {
    return poster_media_appkit(m, [](void* cg) { CGEventPost(CG_PRISE_HID, static_cast<CGEventRef>(cg)); });
  }

  std::unique_ptr<Barre> creer_barre() override { return creer_barre_mac(); }
};

int synchro_complete(int fd) { return ::fcntl(fd, F_FULLFSYNC); }
int synchro_simple(int fd) { return ::fsync(fd); }

}  // namespace

SystemeMac& systeme_mac() {
  static SystemeMacReel systeme;
  return systeme;
}

std::unique_ptr<Plateforme> creer_plateforme() {
  return std::make_unique<PlateformeMac>(systeme_mac(), executeur_systeme());
}

std::array<unsigned char, 32> sha256(std::string_view octets) {
  std::array<unsigned char, 32> condense{};
  CC_SHA256(octets.data(), static_cast<CC_LONG>(octets.size()), condense.data());
  return condense;
}

bool octets_aleatoires(void* tampon, std::size_t taille) {
  return CCRandomGenerateBytes(tampon, taille) == CC_SUCCES;
}

ModificateurPrincipal modificateur_principal() { return ModificateurPrincipal::meta; }

// fsync alone leaves the data in the drive's cache on macOS.
bool synchroniser_fichier(int fd) { return synchroniser_par(fd, synchro_complete, synchro_simple); }

// Nothing more to do here: the rename is journalled by the file system, and the file's full
// sync has already flushed the drive's cache.
void synchroniser_dossier(const std::filesystem::path&) {}

// The per-user temporary folder under /var/folders, which launchd makes for each user.
std::optional<std::filesystem::path> dossier_utilisateur_systeme() {
  char chemin[PATH_MAX];
  const size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, chemin, sizeof chemin);
  if (n == 0 || n > sizeof chemin) return std::nullopt;
  return std::filesystem::path(chemin);
}

// macOS has no SOCK_CLOEXEC; children are spawned with POSIX_SPAWN_CLOEXEC_DEFAULT anyway.
int ouvrir_socket(int domaine, int type) {
  const int s = ::socket(domaine, type, 0);
  if (s >= 0) ::fcntl(s, F_SETFD, FD_CLOEXEC);
  return s;
}
