/*
 * Gives the browser an address through a short-lived HTML file instead of a command-line argument.
 * ouvrir_par_page has ecrire_page create the file, starts a detached thread that deletes it after
 * the delay, and only then passes its path to the platform. If the process ends before that thread
 * wakes, the file remains, and balayer_pages recognises it later by the prefix and suffix that
 * nom_aleatoire gave it.
 */
#include "prive/page_reglages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>
#include <thread>

#include "prive/dossier_prive.h"
#include "base/descripteur.h"
#include "base/texte.h"
#include "platform/plateforme.h"

namespace {

constexpr std::string_view PREFIXE = "quillmarsh-reglages-";
constexpr std::string_view SUFFIXE = ".html";

// Each input character is replaced once, so the "&" of an added entity is not escaped again: "a&b"
// becomes "a&amp;b". Both kinds of quote are covered, so the text cannot end the attribute it is
// put in.
std::string attribut(std::string_view s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      default: r += c;
    }
  }
  return r;
}

std::optional<std::string> nom_aleatoire() {
  unsigned char o[16];
  if (!octets_aleatoires(o, sizeof o)) return std::nullopt;
  std::string nom(PREFIXE);
  nom += en_hex(o);
  nom += SUFFIXE;
  return nom;
}

// The strict size test requires something between prefix and suffix, and also keeps the two from
// overlapping.
bool est_une_page(std::string_view nom) {
  return nom.size() > PREFIXE.size() + SUFFIXE.size() && nom.substr(0, PREFIXE.size()) == PREFIXE &&
         nom.substr(nom.size() - SUFFIXE.size()) == SUFFIXE;
}

}  // namespace

std::string texte_page(const std::string& adresse) {
  const std::string a = attribut(adresse);
  return "<!DOCTYPE html>\n"
         "<html><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" + a + "\">\n"
         "<title>Quillmarsh</title></head>\n"
         "<body><p><a href=\"" + a + "\">Quillmarsh</a></p></body></html>\n";
}

std::optional<std::filesystem::path> ecrire_page(const std::filesystem::path& dossier, const std::string& adresse) {
  const auto nom = nom_aleatoire();
  if (!nom) return std::nullopt;
  const std::filesystem::path chemin = dossier / *nom;
  // O_EXCL makes the open fail when the name already exists, even as a link, so an existing file
  // is neither reused nor truncated.
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  (void)::fchmod(fd, 0600);  // whatever the file-creation mask, the browser must read it
  // The result is kept rather than acted on at once, so the descriptor is closed whether or not
  // the write succeeded.
  const bool ecrit = ecrire_tout(fd, texte_page(adresse)).ok();
  // A close can report a write error that came late, so the page is then removed as incomplete; an
  // interrupted close is not counted as one.
  if (::close(fd) != 0 && errno != EINTR) {
    (void)::unlink(chemin.c_str());
    return std::nullopt;
  }
  if (!ecrit) {
    (void)::unlink(chemin.c_str());
    return std::nullopt;
  }
  return chemin;
}

bool ouvrir_par_page(Plateforme& pf, const std::string& adresse) {
  return ouvrir_par_page(pf, adresse, dossier_prive(), DUREE_PAGE);
}

bool ouvrir_par_page(Plateforme& pf, const std::string& adresse, const std::optional<std::filesystem::path>& dossier,
                     std::chrono::milliseconds duree) {
  if (!dossier) return false;
  const auto page = ecrire_page(*dossier, adresse);
  if (!page) return false;
  // Counted from now, not from the opener's end: xdg-open may wait for the browser to quit.
  std::thread([page = *page, duree] {
    // The thread holds its own copies of the path and the delay, because it goes on after this
    // function has returned.
    std::this_thread::sleep_for(duree);
    (void)::unlink(page.c_str());
  }).detach();
  pf.ouvrir(page->string());
  return true;
}

void balayer_pages(const std::filesystem::path& dossier, std::chrono::seconds age) {
  DIR* d = ::opendir(dossier.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  const uid_t moi = ::geteuid();
  // With an age of 60 s, a page last modified 61 s ago is removed and one of exactly 60 s is kept.
  const std::time_t limite = std::time(nullptr) - static_cast<std::time_t>(age.count());
  while (const dirent* e = ::readdir(d)) {
    if (!est_une_page(e->d_name)) continue;
    struct stat st {};
    // Looked up relative to the folder already open and without following links, so a link with a
    // matching name is not a regular file and stays.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == moi && st.st_mtime < limite) (void)::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}
