#include "platform/linux/icones_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>
#include <system_error>

#include "base/texte.h"

namespace {

namespace fs = std::filesystem;

// The size a key shows at most: a larger picture only costs bytes.
constexpr int TAILLE_VOULUE = 96;
// Bounds against inheritance loops and huge trees.
constexpr size_t THEMES_MAX = 12;
constexpr size_t DOSSIERS_MAX = 1024;  // per theme
constexpr size_t BASES_MAX = 32;

// A single file name: no folder, nothing that climbs out of one.
bool nom_sur(std::string_view n) {
  return !n.empty() && n.size() <= 255 && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
         n.find('\0') == std::string_view::npos;
}

bool finit_par(std::string_view t, std::string_view fin) {
  return t.size() >= fin.size() && minuscules_ascii(t.substr(t.size() - fin.size())) == fin;
}

// A readable regular file holding a PNG (by its signature) or an SVG (by its name and a
// markup start). XPM and anything else are refused.
bool image_lisible(const fs::path& chemin) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char debut[64];
  ssize_t n = -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, debut, sizeof debut);
  ::close(fd);
  if (n <= 0) return false;
  std::string_view t(debut, static_cast<size_t>(n));
  if (t.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return true;
  if (!finit_par(chemin.native(), ".svg")) return false;
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  t = rogner(t, " \t\r\n");
  return !t.empty() && t.front() == '<';
}

std::vector<std::string_view> decouper(std::string_view liste, char separateur) {
  std::vector<std::string_view> r;
  while (true) {
    const size_t s = liste.find(separateur);
    std::string_view e = rogner(liste.substr(0, s), " \t");
    if (!e.empty()) r.push_back(e);
    if (s == std::string_view::npos) break;
    liste.remove_prefix(s + 1);
  }
  return r;
}

std::optional<int> entier(const ClesEntree& cles, std::string_view cle) {
  auto it = cles.find(cle);
  if (it == cles.end()) return std::nullopt;
  int v = 0;
  const std::string& s = it->second;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || fin != s.data() + s.size() || v < 0 || v > 65536) return std::nullopt;
  return v;
}

// The PNG and SVG names of one folder, listed the first time a lookup looks there.
struct Contenu {
  bool lu = false;
  std::set<std::string, std::less<>> noms;
};

// Bounds the memory of one listing; a folder larger than that is unusual for icons.
constexpr size_t NOMS_MAX = 20000;

// One folder of a theme, with the pixel sizes of its pictures.
struct DossierTheme {
  std::vector<fs::path> chemins;  // the folder under each base that has it
  // Each folder's listing, parallel to chemins; filled by lookups, hence mutable.
  mutable std::vector<Contenu> contenus;
  int taille = 0;                 // of its PNG pictures
  int min = 0;                    // the sizes its SVG pictures may be drawn at
  int max = 0;
  bool vectoriel = false;         // Type=Scalable: its SVG pictures fit any size
};

struct ThemeLu {
  std::vector<DossierTheme> dossiers;
  std::vector<std::string> parents;
};

// A theme from the first base whose folder of that name has an index.theme; none without one.
std::optional<ThemeLu> charger_theme(const std::string& nom, const std::vector<fs::path>& bases) {
  std::optional<GroupesEntree> groupes;
  for (const auto& b : bases) {
    if (auto texte = lire_entree(b / nom / "index.theme")) {
      groupes = groupes_entree(*texte);
      break;
    }
  }
  if (!groupes) return std::nullopt;
  auto entete = groupes->find("Icon Theme");
  if (entete == groupes->end()) return std::nullopt;
  ThemeLu t;
  if (auto h = entete->second.find("Inherits"); h != entete->second.end()) {
    for (auto p : decouper(h->second, ',')) {
      if (nom_sur(p)) t.parents.emplace_back(p);
    }
  }
  std::vector<std::string_view> noms;
  for (const char* cle : {"Directories", "ScaledDirectories"}) {
    if (auto d = entete->second.find(cle); d != entete->second.end()) {
      for (auto n : decouper(d->second, ',')) noms.push_back(n);
    }
  }
  std::set<std::string_view> vus;
  std::error_code ec;
  for (auto n : noms) {
    if (t.dossiers.size() >= DOSSIERS_MAX || vus.size() >= DOSSIERS_MAX) break;
    if (!vus.insert(n).second) continue;
    const fs::path relatif(n);
    if (relatif.is_absolute() || std::any_of(relatif.begin(), relatif.end(), [](const fs::path& c) {
          return c == "..";
        }))
      continue;
    auto g = groupes->find(n);
    if (g == groupes->end()) continue;
    const ClesEntree& c = g->second;
    const auto taille = entier(c, "Size");
    if (!taille || *taille == 0) continue;
    const int echelle = std::max(1, entier(c, "Scale").value_or(1));
    auto type = c.find("Type");
    const std::string_view genre = type == c.end() ? "Threshold" : std::string_view(type->second);
    DossierTheme d;
    if (genre == "Fixed") {
      d.min = d.max = *taille;
    } else if (genre == "Scalable") {
      d.min = entier(c, "MinSize").value_or(*taille);
      d.max = entier(c, "MaxSize").value_or(*taille);
      d.vectoriel = true;
    } else {
      const int seuil = entier(c, "Threshold").value_or(2);
      d.min = std::max(0, *taille - seuil);
      d.max = *taille + seuil;
    }
    d.taille = *taille * echelle;
    d.min *= echelle;
    d.max *= echelle;
    for (const auto& b : bases) {
      fs::path p = b / nom / relatif;
      if (fs::is_directory(p, ec)) d.chemins.push_back(std::move(p));
    }
    d.contenus.resize(d.chemins.size());
    if (!d.chemins.empty()) t.dossiers.push_back(std::move(d));
  }
  return t;
}

// Where theme folders are: ~/.icons, then each data folder's icons/.
std::vector<fs::path> bases_icones(const ReglagesIcones& r) {
  std::vector<fs::path> b;
  auto ajouter = [&b](fs::path p) {
    if (p.is_absolute() && b.size() < BASES_MAX && std::find(b.begin(), b.end(), p) == b.end())
      b.push_back(std::move(p));
  };
  if (!r.maison.empty()) ajouter(r.maison / ".icons");
  for (const auto& d : r.donnees) ajouter(d / "icons");
  return b;
}

// The size a picture gives a key. A PNG has its pixels, whatever scaling the theme allows (a
// larger one only costs bytes); an SVG is drawn at the wanted size where its folder allows it.
int taille_rendue(const DossierTheme& d, bool svg) {
  if (!svg) return d.taille;
  if (d.vectoriel) return TAILLE_VOULUE;
  return std::clamp(TAILLE_VOULUE, d.min, std::max(d.min, d.max));
}

// The smallest size that is at least the wanted one, else the largest.
bool meilleure(int a, int b) {
  if (a >= TAILLE_VOULUE && b >= TAILLE_VOULUE) return a < b;
  if (a >= TAILLE_VOULUE || b >= TAILLE_VOULUE) return a >= TAILLE_VOULUE;
  return a > b;
}

const Contenu& contenu(const DossierTheme& d, size_t i, size_t& lus) {
  Contenu& c = d.contenus[i];
  if (c.lu) return c;
  c.lu = true;
  ++lus;
  std::error_code ec;
  for (fs::directory_iterator it(d.chemins[i], ec), fin; !ec && it != fin && c.noms.size() < NOMS_MAX;
       it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (finit_par(n, ".png") || finit_par(n, ".svg")) c.noms.insert(std::move(n));
  }
  return c;
}

std::optional<fs::path> dans_theme(const std::vector<DossierTheme>& dossiers, const std::string& nom, size_t& lus) {
  std::optional<fs::path> choix;
  int taille = 0;
  for (const auto& d : dossiers) {
    for (size_t i = 0; i < d.chemins.size(); ++i) {
      for (const char* ext : {".png", ".svg"}) {
        const int rendue = taille_rendue(d, ext[1] == 's');
        if (choix && !meilleure(rendue, taille)) continue;
        const std::string fichier = nom + ext;
        // Only a name the listing holds is opened.
        if (contenu(d, i, lus).noms.count(fichier) == 0) continue;
        fs::path p = d.chemins[i] / fichier;
        if (!image_lisible(p)) continue;
        choix = std::move(p);
        taille = rendue;
        if (taille == TAILLE_VOULUE) return choix;
      }
    }
  }
  return choix;
}

void ajouter_liste(std::vector<fs::path>& r, const char* valeur, std::string_view defaut) {
  std::string_view liste = valeur && *valeur ? std::string_view(valeur) : defaut;
  for (auto e : decouper(liste, ':')) {
    // Relative entries are invalid in the XDG rules and would depend on our working folder.
    fs::path p(e);
    if (p.is_absolute() && std::find(r.begin(), r.end(), p) == r.end()) r.push_back(std::move(p));
  }
}

}  // namespace

std::optional<std::string> theme_icones_gtk(const std::vector<fs::path>& configurations) {
  for (const auto& c : configurations) {
    for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
      const auto texte = lire_entree(c / version / "settings.ini");
      if (!texte) continue;
      const auto groupes = groupes_entree(*texte);
      if (!groupes) continue;
      auto g = groupes->find("Settings");
      if (g == groupes->end()) continue;
      auto v = g->second.find("gtk-icon-theme-name");
      if (v != g->second.end() && nom_sur(v->second)) return v->second;
    }
  }
  return std::nullopt;
}

ReglagesIcones reglages_icones(const LireVariable& env) {
  ReglagesIcones r;
  const char* h = env("HOME");
  const fs::path maison = h && *h == '/' ? fs::path(h) : fs::path();
  if (const char* d = env("XDG_DATA_HOME"); d && *d == '/') {
    r.donnees.emplace_back(d);
  } else if (!maison.empty()) {
    r.donnees.push_back(maison / ".local/share");
  }
  ajouter_liste(r.donnees, env("XDG_DATA_DIRS"), "/usr/local/share:/usr/share");
  r.maison = maison;
  std::vector<fs::path> configurations;
  if (const char* c = env("XDG_CONFIG_HOME"); c && *c == '/') {
    configurations.emplace_back(c);
  } else if (!maison.empty()) {
    configurations.push_back(maison / ".config");
  }
  ajouter_liste(configurations, env("XDG_CONFIG_DIRS"), "/etc/xdg");
  r.theme = theme_icones_gtk(configurations).value_or("");
  return r;
}

struct ThemesIcones::Theme {
  std::vector<DossierTheme> dossiers;
};

ThemesIcones::ThemesIcones(const ReglagesIcones& r) : pixmaps_(r.pixmaps) {
  const auto bases = bases_icones(r);
  // The user's theme, what it inherits depth first, then hicolor; each theme once.
  std::set<std::string> vus;
  std::vector<std::string> a_voir;
  if (nom_sur(r.theme) && r.theme != "hicolor") a_voir.push_back(r.theme);
  while (!a_voir.empty() && vus.size() < THEMES_MAX - 1) {
    std::string n = std::move(a_voir.back());
    a_voir.pop_back();
    if (n == "hicolor" || !vus.insert(n).second) continue;
    auto t = charger_theme(n, bases);
    if (!t) continue;
    for (auto it = t->parents.rbegin(); it != t->parents.rend(); ++it) a_voir.push_back(*it);
    themes_.push_back({std::move(t->dossiers)});
  }
  if (auto t = charger_theme("hicolor", bases)) themes_.push_back({std::move(t->dossiers)});
}

ThemesIcones::~ThemesIcones() = default;
ThemesIcones::ThemesIcones(ThemesIcones&&) noexcept = default;
ThemesIcones& ThemesIcones::operator=(ThemesIcones&&) noexcept = default;

std::optional<fs::path> ThemesIcones::chercher(const std::string& nom) const {
  if (!nom_sur(nom)) return std::nullopt;
  for (const auto& t : themes_) {
    if (auto p = dans_theme(t.dossiers, nom, dossiers_lus_)) return p;
  }
  if (!pixmaps_.empty()) {
    for (const char* ext : {".png", ".svg"}) {
      fs::path p = pixmaps_ / (nom + ext);
      if (image_lisible(p)) return p;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> ThemesIcones::icone_application(const fs::path& entree_bureau) const {
  const auto texte = lire_entree(entree_bureau);
  if (!texte) return std::nullopt;
  const auto groupes = groupes_entree(*texte);
  if (!groupes) return std::nullopt;
  auto g = groupes->find("Desktop Entry");
  if (g == groupes->end()) return std::nullopt;
  auto v = g->second.find("Icon");
  if (v == g->second.end()) return std::nullopt;
  auto icone = deseschapper(v->second);
  if (!icone || icone->empty()) return std::nullopt;
  if (icone->front() == '/') {
    fs::path p(*icone);
    if (image_lisible(p)) return p;
    return std::nullopt;
  }
  // A common slip in entries, forgiven as the desktop does: the file's extension on a name.
  for (std::string_view ext : {".png", ".svg", ".xpm"}) {
    if (icone->size() > ext.size() && icone->compare(icone->size() - ext.size(), ext.size(), ext) == 0) {
      icone->resize(icone->size() - ext.size());
      break;
    }
  }
  return chercher(*icone);
}

std::optional<fs::path> chercher_icone(const std::string& nom, const ReglagesIcones& r) {
  return ThemesIcones(r).chercher(nom);
}

std::optional<fs::path> icone_application(const fs::path& entree_bureau, const ReglagesIcones& r) {
  return ThemesIcones(r).icone_application(entree_bureau);
}
