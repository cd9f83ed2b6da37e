#include "prive/dossier_prive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/plateforme.h"

namespace {

// Without trailing slashes: lstat would follow a link named "dir/".
std::string sans_barre_finale(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool repertoire_a_nous(const std::string& chemin, uid_t uid, struct stat& st) {
  return ::lstat(chemin.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

}  // namespace

std::optional<std::filesystem::path> dossier_prive(const std::optional<std::filesystem::path>& propose,
                                                   const std::filesystem::path& parent_repli, uid_t uid) {
  struct stat st {};
  if (propose && propose->is_absolute()) {
    const std::string chemin = sans_barre_finale(propose->string());
    if (repertoire_a_nous(chemin, uid, st) && (st.st_mode & 077) == 0) return std::filesystem::path(chemin);
  }
  // Another user may have made this name first, in a folder everyone writes to: it is taken
  // only when it is ours and closed, else nothing is.
  const std::string repli = sans_barre_finale((parent_repli / ("quillmarsh-" + std::to_string(uid))).string());
  if (::mkdir(repli.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (repertoire_a_nous(repli, uid, st) && (st.st_mode & 0777) == 0700) return std::filesystem::path(repli);
  return std::nullopt;
}

std::optional<std::filesystem::path> dossier_prive() {
  return dossier_prive(dossier_utilisateur_systeme(), "/tmp", ::geteuid());
}
