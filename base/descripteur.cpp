/*
 * Writes whole buffers to descriptors and turns errno values into error outcomes.
 */
#include "base/descripteur.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

Attendu<void> ecrire_tout(int fd, std::string_view octets) {
  while (!octets.empty()) {
    const ssize_t n = ::write(fd, octets.data(), octets.size());
    // An interrupted call wrote nothing, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return erreur_systeme(errno);
    // Without this, a write returning 0 would loop forever.
    if (n == 0) return erreur_systeme(EIO);
    octets.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string texte_erreur_systeme(int numero) {
  return std::system_category().message(numero) + " (os error " + std::to_string(numero) + ")";
}

Echec<std::string> erreur_systeme(int numero) { return echec(texte_erreur_systeme(numero)); }
