#include "reglages/fichier_atomique.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/plateforme.h"

Attendu<void> ecrire_fichier_atomique(const std::filesystem::path& fichier, const std::filesystem::path& temporaire,
                                      std::string_view texte, mode_t mode) {
  // Whatever is left at the temporary name goes first, unfollowed: a link planted there would
  // otherwise have the content written into the file it points to. The new file is then made
  // by this write alone, never through a link.
  if (::unlink(temporaire.c_str()) != 0 && errno != ENOENT) return erreur_systeme(errno);
  const int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return erreur_systeme(errno);
  // The creation mode is reduced by the file-creation mask; filesystems without modes refuse.
  (void)::fchmod(fd, mode);
  auto r = ecrire_tout(fd, texte);
  if (r && !synchroniser_fichier(fd)) r = erreur_systeme(errno);
  // Linux closes the descriptor even when close reports EINTR; the data is already synced.
  if (::close(fd) != 0 && errno != EINTR && r) r = erreur_systeme(errno);
  if (r && ::rename(temporaire.c_str(), fichier.c_str()) != 0) r = erreur_systeme(errno);
  if (!r) {
    // The temporary file is this writer's own; the target is untouched.
    (void)::unlink(temporaire.c_str());
    return r;
  }
  // The new file is already in place, so a failure to make the rename durable is not reported.
  synchroniser_dossier(fichier.parent_path());
  return {};
}
