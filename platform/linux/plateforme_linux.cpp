/*
 * Does the Linux side of the program: reads desktop entries, sends keys and text, and runs
 * command-line tools for volume, sound and opening things, with hashing, random bytes and disk
 * syncing at the end. The free functions work on an environment or a text passed in, and the class
 * methods call them. An entry goes through layers: the file's text, its groups, then the checked
 * name; the icon lookup shares the first two. Keyboard output hangs on one shared value, actif_:
 * acces_clavier chooses X11 or uinput and stores it, and posting, typing and the blocked-keyboard
 * message follow that choice.
 */
#include "platform/linux/plateforme_linux.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <system_error>

#include "base/texte.h"
#include "base/utf8.h"
#include "platform/linux/clavier_x11.h"
#include "platform/linux/texte_touches.h"
#include "platform/linux/texte_xkb.h"
#include "platform/linux/icones_linux.h"
#include "platform/linux/touches_linux.h"

namespace {

// Treats a variable set to "" like an unset one. The pointer is the one env gave, so the caller
// must not free it.
const char* non_vide(const LireVariable& env, const char* nom) {
  const char* v = env(nom);
  return v && *v ? v : nullptr;
}

// Where the user's own data files go; none when there is no home to put it under.
std::optional<std::filesystem::path> donnees_utilisateur(const LireVariable& env) {
  // A relative XDG_DATA_HOME is ignored, not an error: the search goes on with HOME.
  if (const char* d = non_vide(env, "XDG_DATA_HOME"); d && *d == '/') return std::filesystem::path(d);
  if (const char* h = non_vide(env, "HOME")) return std::filesystem::path(h) / ".local/share";
  return std::nullopt;
}

// The blanks of desktop entry syntax, around lines, keys and values.
constexpr std::string_view BLANCS = " \t\r";

// Desktop entries are small; anything bigger is not one.
constexpr off_t TAILLE_MAX_ENTREE = 1 << 20;

}  // namespace

// Gives the whole text, or nothing when the file cannot be opened, is not a regular file or is
// over the limit. The text is not checked here; groupes_entree does the parsing.
std::optional<std::string> lire_entree(const std::filesystem::path& chemin) {
  // O_NONBLOCK: a FIFO named like an entry must not hang the app list.
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> texte;
  struct stat st {};
  // fstat looks at the descriptor already open, so the file checked is the very file read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= TAILLE_MAX_ENTREE) {
    std::string lu;
    const auto limite = static_cast<std::size_t>(TAILLE_MAX_ENTREE);
    // The size is tested again on what was read, since the file may have grown after fstat.
    // Exactly 1048576 bytes still passes.
    if (lire_tout(fd, lu, limite) && lu.size() <= limite) texte = std::move(lu);
  }
  ::close(fd);
  return texte;
}

// Undoes the escapes of a desktop entry value: the four characters a\sb become "a b". An unknown
// escape or a backslash at the very end refuses the whole value instead of keeping a half-decoded
// one.
std::optional<std::string> deseschapper(std::string_view v) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      r += v[i];
      continue;
    }
    // Steps onto the escaped character. The test must come before v[i] is read, as a final
    // backslash has nothing after it.
    if (++i == v.size()) return std::nullopt;
    switch (v[i]) {
      case 's': r += ' '; break;
      case 'n': r += '\n'; break;
      case 't': r += '\t'; break;
      case 'r': r += '\r'; break;
      case '\\': r += '\\'; break;
      default: return std::nullopt;
    }
  }
  return r;
}

// Parses line by line and strictly: one malformed line refuses the whole text, so callers never
// act on a partly understood entry. An empty text is valid and gives no groups. Names, keys and
// values are copied, so the result does not depend on texte staying alive.
std::optional<GroupesEntree> groupes_entree(std::string_view texte) {
  GroupesEntree groupes;
  // The group being filled; null until the first header, which is how a key placed before any
  // group is detected.
  ClesEntree* groupe = nullptr;
  while (!texte.empty()) {
    const size_t fin = texte.find('\n');
    // On a last line without a newline, fin is npos and substr takes all that is left, so that
    // line is parsed like the others.
    std::string_view ligne = rogner(texte.substr(0, fin), BLANCS);
    texte = fin == std::string_view::npos ? std::string_view() : texte.substr(fin + 1);
    if (ligne.empty() || ligne.front() == '#') continue;
    if (ligne.front() == '[') {
      // "[" alone does not end with "]", and "[]" is only two characters long and would give an
      // empty name; both are refused.
      if (ligne.back() != ']' || ligne.size() < 3) return std::nullopt;
      std::string_view nom = ligne.substr(1, ligne.size() - 2);
      if (nom.find_first_of("[]") != std::string_view::npos) return std::nullopt;
      // Repeated groups add up.
      groupe = &groupes[std::string(nom)];
      continue;
    }
    // Only the first "=" separates: "Exec=env A=1 x" gives the key "Exec" and the value "env A=1
    // x".
    const size_t egal = ligne.find('=');
    if (egal == std::string_view::npos || !groupe) return std::nullopt;
    std::string_view cle = rogner(ligne.substr(0, egal), BLANCS);
    if (cle.empty()) return std::nullopt;
    // Repeated keys: the last value wins, as the desktop's own reader does.
    (*groupe)[std::string(cle)] = std::string(rogner(ligne.substr(egal + 1), BLANCS));
  }
  return groupes;
}

namespace {

// The keys of the [Desktop Entry] group; none when the file does not parse or lacks it.
std::optional<ClesEntree> groupe_principal(std::string_view texte) {
  auto groupes = groupes_entree(texte);
  if (!groupes) return std::nullopt;
  auto it = groupes->find("Desktop Entry");
  if (it == groupes->end()) return std::nullopt;
  // The map is local and about to go, so its group is moved out rather than copied.
  return std::move(it->second);
}

// The match is exact: "True" or "yes" counts as false, as does a missing key.
bool vrai(const std::map<std::string, std::string, std::less<>>& cles, std::string_view cle) {
  auto it = cles.find(cle);
  return it != cles.end() && (it->second == "true" || it->second == "1");
}

}  // namespace

LireVariable environnement_du_processus() {
  return [](const char* nom) -> const char* { return std::getenv(nom); };
}

// LANGUAGE is a list in order of preference, so "fr_CA:fr:en" gives "fr_CA". The other variables
// are returned whole, with a suffix such as ".UTF-8" kept. Empty when nothing is set.
std::string langue_linux(const LireVariable& env) {
  if (const char* l = non_vide(env, "LANGUAGE")) {
    std::string_view v = l;
    v = v.substr(0, v.find(':'));
    // A list such as ":fr" has an empty first entry; the locale variables are then tried.
    if (!v.empty()) return std::string(v);
  }
  for (const char* nom : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = non_vide(env, nom)) return v;
  }
  return {};
}

namespace {
// $XDG_CONFIG_HOME when absolute, else $HOME/.config.
std::filesystem::path configuration_linux(const LireVariable& env) {
  if (const char* c = non_vide(env, "XDG_CONFIG_HOME"); c && *c == '/') return c;
  const char* h = env("HOME");
  // Without HOME the result is the relative ".config", the case that entree_connexion_linux tests
  // for.
  return std::filesystem::path(h ? h : "") / ".config";
}
}  // namespace

std::filesystem::path dossier_linux(const LireVariable& env) { return configuration_linux(env) / "quillmarsh"; }

std::optional<std::filesystem::path> entree_connexion_linux(const LireVariable& env) {
  // A relative base would put the entry under whatever folder the program was started in.
  const std::filesystem::path base = configuration_linux(env);
  if (!base.is_absolute()) return std::nullopt;
  return base / "autostart/org.quillmarsh.Quillmarsh.desktop";
}

// The order is the user's folder, the system's, then the Flatpak exports. A folder met twice keeps
// its first place; "/usr/share" and "/usr/share/" both give "/usr/share/applications" and so count
// once.
std::vector<std::filesystem::path> dossiers_applications_linux(const LireVariable& env) {
  std::vector<std::filesystem::path> r;
  auto ajouter = [&r](std::filesystem::path p) {
    if (std::find(r.begin(), r.end(), p) == r.end()) r.push_back(std::move(p));
  };
  const auto maison = donnees_utilisateur(env);
  if (maison) ajouter(*maison / "applications");
  const char* d = non_vide(env, "XDG_DATA_DIRS");
  std::string_view dirs = d ? d : "/usr/local/share:/usr/share";
  while (true) {
    const size_t deux = dirs.find(':');
    std::string_view entree = dirs.substr(0, deux);
    // Relative entries are invalid in the XDG rules and would depend on our working folder.
    if (!entree.empty() && entree.front() == '/') ajouter(std::filesystem::path(entree) / "applications");
    // Must come after the entry is handled, or the last one would be lost, and before
    // remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop forever.
    if (deux == std::string_view::npos) break;
    dirs.remove_prefix(deux + 1);
  }
  // Added even when XDG_DATA_DIRS does not list them; if it does, ajouter leaves them at their
  // earlier place.
  if (maison) ajouter(*maison / "flatpak/exports/share/applications");
  ajouter("/var/lib/flatpak/exports/share/applications");
  return r;
}

// Keeps what precedes the first dot: "bureau.lan" gives "bureau", a name without a dot stays
// whole, and ".lan" gives none.
std::optional<std::string> nom_local_depuis_hote(std::string_view hote) {
  hote = hote.substr(0, hote.find('.'));
  if (hote.empty()) return std::nullopt;
  return std::string(hote);
}

// The file name is judged first, so other files are never opened. A bare ".desktop" is refused,
// and the extension must be in lower case.
std::optional<std::string> nom_entree_bureau(const std::filesystem::path& chemin, std::string_view nom) {
  const size_t point = nom.rfind('.');
  if (point == std::string_view::npos || point == 0 || nom.substr(point + 1) != "desktop") return std::nullopt;
  const auto texte = lire_entree(chemin);
  if (!texte) return std::nullopt;
  return nom_depuis_entree(*texte);
}

// Gives a name only for an entry meant to be shown: an Application, neither NoDisplay nor Hidden.
// Keys are matched whole, so a translated "Name[fr]" is not used.
std::optional<std::string> nom_depuis_entree(std::string_view texte) {
  const auto cles = groupe_principal(texte);
  if (!cles) return std::nullopt;
  auto type = cles->find("Type");
  if (type == cles->end() || type->second != "Application") return std::nullopt;
  if (vrai(*cles, "NoDisplay") || vrai(*cles, "Hidden")) return std::nullopt;
  auto n = cles->find("Name");
  if (n == cles->end()) return std::nullopt;
  auto affiche = deseschapper(n->second);
  // Checked after the escapes are undone, on the text that will really be shown.
  if (!affiche || affiche->empty() || !utf8_valide(*affiche)) return std::nullopt;
  return affiche;
}

// Finds each "%" and walks back over the digits before it, so the wording around them does not
// matter: "65536 / 100% ... 78643 / 120%" gives 120, the loudest channel. None when no number
// precedes a "%".
std::optional<int> volume_maximal(std::string_view sortie) {
  std::optional<int> max;
  for (size_t i = 0; i < sortie.size(); ++i) {
    if (sortie[i] != '%') continue;
    size_t debut = i;
    while (debut > 0 && sortie[debut - 1] >= '0' && sortie[debut - 1] <= '9' && i - debut < 6) --debut;
    if (debut == i) continue;
    int v = 0;
    std::from_chars(sortie.data() + debut, sortie.data() + i, v);  // six digits at most: no overflow
    if (!max || v > *max) max = v;
  }
  return max;
}

// Either sign is enough: WAYLAND_DISPLAY makes it a Wayland session even if XDG_SESSION_TYPE says
// otherwise.
bool session_wayland(const LireVariable& env) {
  const char* type = env("XDG_SESSION_TYPE");
  return (type && std::string_view(type) == "wayland") || non_vide(env, "WAYLAND_DISPLAY");
}

// Wayland is tested first because XWayland often offers an X display there too, which would
// otherwise win. The two probes are called only when their answer is needed. With neither
// available the result is x11, so the user is told about a missing desktop session rather than
// about /dev/uinput.
ClavierLinux choisir_clavier(const LireVariable& env, const std::function<bool()>& x11_disponible,
                             const std::function<bool()>& uinput_present) {
  if (session_wayland(env)) return ClavierLinux::uinput;
  if (x11_disponible()) return ClavierLinux::x11;
  return uinput_present() ? ClavierLinux::uinput : ClavierLinux::x11;
}

PlateformeLinux::PlateformeLinux(Executeur& executeur)
    : PlateformeLinux(executeur, environnement_du_processus(), ReglagesUinput{}) {}

// With an imposed display uinput_ stays null. That holds because acces_clavier returns before it
// can change actif_, which remains x11.
PlateformeLinux::PlateformeLinux(Executeur& executeur, std::string affichage)
    : executeur_(executeur),
      env_(environnement_du_processus()),
      x11_impose_(true),
      clavier_(std::make_unique<ClavierX11>(std::move(affichage))),
      actif_(ClavierLinux::x11) {}

// Members are initialised in the order the class declares them, not the order written here.
// chemin_uinput_ has to precede uinput_, which moves from the same settings, and env_ has to
// precede actif_, which reads it. actif_ is only a first choice until acces_clavier runs.
PlateformeLinux::PlateformeLinux(Executeur& executeur, LireVariable env, ReglagesUinput uinput,
                                 std::optional<std::string> affichage)
    : executeur_(executeur),
      env_(std::move(env)),
      chemin_uinput_(uinput.chemin),
      clavier_(std::make_unique<ClavierX11>(std::move(affichage))),
      uinput_(std::make_unique<ClavierUinput>(codes_clavier_virtuel(), std::move(uinput))),
      actif_(session_wayland(env_) ? ClavierLinux::uinput : ClavierLinux::x11) {}

PlateformeLinux::~PlateformeLinux() = default;

std::string PlateformeLinux::langue_systeme() { return langue_linux(environnement_du_processus()); }

std::filesystem::path PlateformeLinux::dossier_par_defaut() {
  return dossier_linux(environnement_du_processus());
}

std::optional<std::filesystem::path> PlateformeLinux::entree_connexion() {
  return entree_connexion_linux(environnement_du_processus());
}

std::optional<std::string> PlateformeLinux::nom_local() {
  // One byte more than is offered to gethostname, and zeroed, so the name is terminated even if
  // the call fills all the space it was given.
  char hote[HOST_NAME_MAX + 1] = {};
  if (::gethostname(hote, sizeof hote - 1) != 0) return std::nullopt;
  return nom_local_depuis_hote(hote);
}

// Asked again at each press, so that a display or a device that appears later is used.
bool PlateformeLinux::acces_clavier() {
  if (x11_impose_) return clavier_->disponible();
  std::optional<bool> x11;
  // The first probe keeps its answer in x11, so that the display is not asked a second time below.
  const ClavierLinux choix = choisir_clavier(
      env_, [&] { return *(x11 = clavier_->disponible()); },
      [&] {
        // With an error code, a path that cannot be examined counts as absent instead of throwing.
        std::error_code ec;
        return std::filesystem::exists(chemin_uinput_, ec);
      });
  // Stored even when access then turns out to be missing: demander_acces_clavier and
  // message_clavier_bloque need to know which way failed. The posting methods use this value
  // without choosing again.
  actif_ = choix;
  if (choix == ClavierLinux::x11) return x11 ? *x11 : clavier_->disponible();
  return uinput_->disponible();
}

// Nothing to grant on X11; a new connection picks up a display that appeared since. The
// uinput device is tried again the same way.
void PlateformeLinux::demander_acces_clavier() {
  if (actif_ == ClavierLinux::x11) {
    clavier_->rouvrir();
  } else {
    uinput_->disponible();
  }
}

Poste PlateformeLinux::poster_touche(const EvenementTouche& e) {
  return actif_ == ClavierLinux::x11 ? clavier_->touche(e) : uinput_->touche(e);
}

Poste PlateformeLinux::poster_media(const EvenementMedia& e) {
  const uint16_t code = code_evdev_media(e.touche);
  return actif_ == ClavierLinux::x11 ? clavier_->media(code, e.enfoncee) : uinput_->media(code, e.enfoncee);
}

// The text is decoded in full first, so a refused one is refused before any key is sent. X11 takes
// the characters themselves; uinput also needs a table of characters, and without it the text is
// refused.
TexteTape PlateformeLinux::taper_texte(std::string_view utf8) {
  const std::optional<std::u32string> caracteres = caracteres_a_taper(utf8);
  if (!caracteres) return {Poste::refuse};
  if (actif_ == ClavierLinux::x11) return clavier_->texte(*caracteres);
  const std::shared_ptr<const TableCaracteres> table = table_systeme();
  if (!table) return {Poste::refuse};
  return uinput_->texte(*caracteres, *table);
}

bool PlateformeLinux::pactl(std::vector<std::string> arguments) {
  Commande c;
  c.arguments = {"pactl"};
  c.arguments.insert(c.arguments.end(), arguments.begin(), arguments.end());
  c.sortie = Flux::jete;
  c.erreur = Flux::jete;
  return executeur_.executer(c).reussi();
}

// Changes the level, caps it, then unmutes, stopping at the first command that fails. The sign is
// always written because pactl takes a bare "5%" as an absolute level: 5 gives "+5%", -5 gives
// "-5%", and 0 gives "+0%", which only unmutes.
bool PlateformeLinux::regler_volume(int pas) {
  // Built by append: g++ 12 flags a literal + std::string&& here with a false -Wrestrict.
  std::string ecart(pas >= 0 ? "+" : "-");
  ecart.append(std::to_string(pas >= 0 ? pas : -pas)).append("%");
  if (!pactl({"set-sink-volume", "@DEFAULT_SINK@", ecart})) return false;
  if (pas > 0) {
    // PulseAudio lets a sink go past 100 %; keep to the 0–100 scale as AppleScript does.
    // Lowering needs no check: PulseAudio stops at 0 by itself.
    Commande lire{{"pactl", "get-sink-volume", "@DEFAULT_SINK@"}, Flux::herite, Flux::capture, Flux::jete};
    // From 98%, a step of 5 reads back as 103 and is set to 100%. If the level cannot be read, the
    // cap is skipped and the change still counts.
    const Issue lu = executeur_.executer(lire);
    const auto max = lu.reussi() ? volume_maximal(lu.sortie) : std::nullopt;
    if (max && *max > 100 && !pactl({"set-sink-volume", "@DEFAULT_SINK@", "100%"})) return false;
  }
  // Comes last, so that a muted output is heard again only once its level is settled.
  return pactl({"set-sink-mute", "@DEFAULT_SINK@", "0"});
}

bool PlateformeLinux::basculer_muet() { return pactl({"set-sink-mute", "@DEFAULT_SINK@", "toggle"}); }

void PlateformeLinux::jouer_son_fin() {
  // The program's only console output is the settings address, so paplay's messages go.
  executeur_.executer({{"paplay", "/usr/share/sounds/freedesktop/stereo/complete.oga"},
                       Flux::herite,
                       Flux::jete,
                       Flux::jete});
}

void PlateformeLinux::ouvrir(const std::string& adresse) {
  // The program's only console output is the settings address: the messages of xdg-open
  // and of the browser it starts go.
  executeur_.executer({{"xdg-open", adresse}, Flux::herite, Flux::jete, Flux::jete});
}

bool PlateformeLinux::ouvrir_adresse(const std::string& adresse) {
  // Validation let through only "http://", "https://" or "/" at the start, never an option.
  // The exit status tells whether the desktop found a handler for it.
  return executeur_.executer({{"xdg-open", adresse}, Flux::herite, Flux::jete, Flux::jete}).reussi();
}

bool PlateformeLinux::ouvrir_application(const std::string& chemin) {
  // "--": a path that starts with "-" stays a path.
  return executeur_.executer({{"gio", "launch", "--", chemin}, Flux::herite, Flux::herite, Flux::jete})
      .reussi();
}

std::vector<std::filesystem::path> PlateformeLinux::dossiers_applications() {
  return dossiers_applications_linux(environnement_du_processus());
}

std::optional<std::string> PlateformeLinux::nom_application(const std::filesystem::path& chemin,
                                                           std::string_view nom) {
  return nom_entree_bureau(chemin, nom);
}

// One ThemesIcones serves the whole list, so themes and folder listings are read once per call,
// and a changed theme is seen at the next call. The result is parallel to entrees: an entry
// without an icon still gets an empty place.
std::vector<std::optional<std::filesystem::path>> PlateformeLinux::icones_applications(
    const std::vector<std::filesystem::path>& entrees) {
  const ThemesIcones themes(reglages_icones(environnement_du_processus()));
  std::vector<std::optional<std::filesystem::path>> icones;
  icones.reserve(entrees.size());
  for (const auto& e : entrees) icones.push_back(themes.icone_application(e));
  return icones;
}

const char* PlateformeLinux::message_clavier_bloque() const {
  if (actif_ == ClavierLinux::uinput) {
    return "Shortcuts need access to /dev/uinput: install the Quillmarsh package, or add the udev rule "
           "from its README, then log in again.";
  }
  return "Shortcuts need a desktop session on this computer.";
}

const char* PlateformeLinux::message_touche_absente() const {
  return "This key does not exist on this keyboard.";
}

const char* PlateformeLinux::message_volume() const {
  return "The volume of this audio output cannot be set from this computer.";
}

std::unique_ptr<Plateforme> creer_plateforme() {
  return std::make_unique<PlateformeLinux>(executeur_systeme());
}

std::array<unsigned char, 32> sha256(std::string_view octets) {
  std::array<unsigned char, 32> condense{};
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(octets.data()), static_cast<gssize>(octets.size()));
  // In and out: the room available on entry, the length written on return. GLib needs at least the
  // 32 bytes of a SHA-256 digest here.
  gsize taille = condense.size();
  g_checksum_get_digest(c, condense.data(), &taille);
  g_checksum_free(c);
  return condense;
}

// getrandom may give fewer bytes than asked, hence the loop over what remains. After false the
// buffer may be partly filled and must not be used.
bool octets_aleatoires(void* tampon, std::size_t taille) {
  auto* p = static_cast<unsigned char*>(tampon);
  while (taille > 0) {
    const ssize_t n = ::getrandom(p, taille, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    taille -= static_cast<size_t>(n);
  }
  return true;
}

// errno is left as fsync set it, for the caller's message.
bool synchroniser_fichier(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Syncing the folder makes a file just created or renamed in it survive a power cut. This is best
// effort: failures are not reported. An empty path, the parent of a bare file name, means the
// current folder.
void synchroniser_dossier(const std::filesystem::path& dossier) {
  const int d = ::open(dossier.empty() ? "." : dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  while (::fsync(d) != 0 && errno == EINTR) {
  }
  ::close(d);
}

// The flag is set as the socket is created, leaving no moment when a program started by another
// thread could inherit it.
int ouvrir_socket(int domaine, int type) { return ::socket(domaine, type | SOCK_CLOEXEC, 0); }

std::optional<std::filesystem::path> dossier_utilisateur_systeme() {
  const char* d = std::getenv("XDG_RUNTIME_DIR");
  if (!d || !*d) return std::nullopt;
  return std::filesystem::path(d);
}

ModificateurPrincipal modificateur_principal() { return ModificateurPrincipal::ctrl; }
