/*
 * Checks how the settings file reglages.json is loaded and saved, using real files in temporary
 * folders. Loading tests write a text or plant some other entry, call charger_config, then compare
 * both the Config it returns and the exact names left in the folder: a damaged entry moves to
 * reglages.illisible.json, and a repaired text takes its place when something could be recovered.
 * Saving tests call enregistrer_config and check content, mode 0600, error text and that no
 * reglages.json.tmp is left behind. Cases that could hang, must lose root rights or need a
 * process-wide limit run in a forked child, which sends its result back through a pipe.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "aides/aides.h"
#include "reglages/config.h"
#include "base/json_strict.h"
#include "langue/langue.h"

namespace fs = std::filesystem;

namespace {

// Lists names at the first level only, links included. Tests compare the whole set, so a stray
// temporary file or an extra backup fails them as surely as a missing file does. A missing folder
// throws.
std::set<std::string> entrees(const fs::path& dossier) {
  std::set<std::string> noms;
  for (const auto& e : fs::directory_iterator(dossier)) noms.insert(e.path().filename().string());
  return noms;
}

// Follows links. A failed stat gives 0, which cannot be mistaken for the 0600 the tests expect.
// The 07777 mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
unsigned mode_de(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Saving must give 0600 whatever the mask was, so the mask is fixed for the test's length.
class MasqueFixe {
 public:
  // umask returns the mask it replaces, so one call both sets the new one and saves the old. The
  // mask belongs to the whole process, hence the restoring destructor: it runs even when a failed
  // ASSERT returns early.
  explicit MasqueFixe(mode_t m) : ancien_(::umask(m)) {}
  ~MasqueFixe() { ::umask(ancien_); }

 private:
  mode_t ancien_;
};

// How a child process ended.
struct Enfant {
  bool fini = false;  // ended within the time limit (otherwise it was killed)
  int statut = -1;    // exit code, or 128 + signal
  // What the function returned, or the exception's text. If the child was killed, whatever had
  // arrived by then.
  std::string sortie;
};

// Runs `f` in a child process and gives what it returned. A child that has not ended after
// `limite` is killed, so that a hang fails the test instead of holding it. With
// `sans_droits`, a child running as root (which ignores permission bits) becomes nobody first.
Enfant dans_un_enfant(const std::function<std::string()>& f, bool sans_droits,
                      std::chrono::seconds limite = std::chrono::seconds(30)) {
  // If pipe or fork fails, these defaults (not ended, status -1) go back as they are, and callers
  // take them as a failed child.
  Enfant e;
  int tube[2];
  if (::pipe(tube) != 0) return e;
  const pid_t pid = ::fork();
  if (pid < 0) return e;
  if (pid == 0) {
    ::close(tube[0]);
    // The order matters: once setuid has given up root, setgroups and setgid would be refused. If
    // any step fails the child exits with 3 rather than run the function with rights that would
    // make a permission test meaningless.
    if (sans_droits && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    // Exit codes tell the failures apart: 3 for rights not dropped, 4 for a failed write to the
    // pipe, 5 for an exception. The child leaves through _exit in each case, so the destructors
    // and exit handlers it copied from the parent do not run twice.
    int code = 0;
    std::string r;
    // An exception must not unwind into the test framework's copy in the child.
    try {
      r = f();
    } catch (const std::exception& x) {
      r = std::string("exception: ") + x.what();
      code = 5;
    } catch (...) {
      r = "exception";
      code = 5;
    }
    // write may accept only part of the text, so the view moves forward by what was taken until
    // nothing is left.
    std::string_view reste = r;
    while (!reste.empty()) {
      const ssize_t n = ::write(tube[1], reste.data(), reste.size());
      if (n <= 0) ::_exit(4);
      reste.remove_prefix(static_cast<size_t>(n));
    }
    ::_exit(code);
  }
  ::close(tube[1]);
  // The parent has just closed its own write end. If it kept it open, read would never report the
  // end of the stream, even after the child had gone. The steady clock keeps the limit unaffected
  // by changes to the system time.
  const auto fin = std::chrono::steady_clock::now() + limite;
  bool ferme = false;
  while (!ferme && std::chrono::steady_clock::now() < fin) {
    pollfd p{tube[0], POLLIN, 0};
    // Waiting at most 100 ms at a time lets the loop look at the deadline again even when the
    // child stays silent. A timeout or an interrupted call just goes round once more.
    if (::poll(&p, 1, 100) <= 0) continue;
    char b[4096];
    const ssize_t n = ::read(tube[0], b, sizeof b);
    // A read of 0 means the write end is closed, which happens when the child exits, so the end of
    // the stream stands for the end of the child.
    if (n <= 0) ferme = true;
    else e.sortie.append(b, static_cast<size_t>(n));
  }
  ::close(tube[0]);
  // The kill must come before waitpid, which would otherwise wait for a hung child without limit.
  // waitpid is needed in both cases, to collect the status and leave no zombie.
  if (!ferme) ::kill(pid, SIGKILL);
  int statut = 0;
  ::waitpid(pid, &statut, 0);
  e.fini = ferme;
  // A child stopped by SIGKILL (9) gives 137 and one that aborts (6) gives 134, so neither can
  // pass for the 0 of a normal end.
  e.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
  return e;
}

// What `f` returned in a child that permission bits bind, or none if the child failed.
std::optional<std::string> sans_privileges(const std::function<std::string()>& f) {
  // Any non-zero code gives no value, including the 3 of a child that could not drop root. Tests
  // assert has_value first, so an empty text returned by the function stays distinct from a
  // failure.
  const Enfant e = dans_un_enfant(f, true);
  if (!e.fini || e.statut != 0) return std::nullopt;
  return e.sortie;
}

// The entry itself, not what a link at that name points to.
bool entree_existe(const fs::path& p) {
  // lstat also succeeds on a link whose target is missing, where fs::exists would answer false.
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A folder that the child of sans_privileges can enter but not write into.
fs::path dossier_en_lecture_seule(const DossierTemporaire& t) {
  // Gives the temporary folder mode 0755: the child running as nobody needs search permission on
  // it to reach donnees.
  fs::permissions(t.chemin(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  // Still writable at this point, so that a test can put its files in before calling
  // interdire_ecriture.
  const fs::path d = t / "donnees";
  fs::create_directory(d);
  return d;
}
// Sets 0555. Creating, renaming or removing an entry needs write permission on the folder, not on
// the file, so this blocks the temporary file, the backup and the replacement alike. Call it last,
// once the test's files are in place. Root ignores it, hence sans_privileges.
void interdire_ecriture(const fs::path& d) {
  fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

// Filled with two pages, three kinds of action, a device, the home settings and a language, so
// that a value lost between writing and reading makes the comparison fail.
Config exemple() {
  Config c;
  c.pages = {Page{"Un", {Touche{"a", 0, "A", "noir", Son{CommandeSon::muet}},
                         Touche{"b", 1, "B", "vert", Minuteur{60}}}},
             Page{"Deux", {Touche{"c", 5, "C", "bleu", ActionMaison{"light.salon"}}}}};
  c.appareils = {Appareil{"i1", "iPad", "empreinte1"}};
  c.maison = {"http://ha.local:8123", "jeton-secret"};
  c.langue = Langue::fr;
  return c;
}

// ---- Loading: a table of file texts ----

struct CasChargement {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores, and wants each name unique.
  const char* nom;
  // A std::string rather than a C string, because the utf16 case holds zero bytes: it gives its
  // length, 6, or the text would stop at the first of them.
  std::string contenu;
  std::function<void(const Config&)> verifier;
  // The table uses three combinations. Both false: the file was readable and is untouched. Only
  // this one true: nothing could be recovered, so no reglages.json is left. Both true: the
  // original is kept aside and a repaired text is written.
  bool mis_de_cote;  // renamed to reglages.illisible.json
  bool reecrit;      // a repaired reglages.json was written
};

class Chargement : public testing::TestWithParam<CasChargement> {};

TEST_P(Chargement, ReadsRepairsOrSetsAside) {
  definir_langue(false);
  // With 022 a file created with ordinary permissions would end up 0644, so finding 0600 below
  // shows that the code asked for it.
  MasqueFixe masque(022);
  const auto& c = GetParam();
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", c.contenu);

  const Config lue = charger_config(d.chemin());
  c.verifier(lue);

  std::set<std::string> attendues;
  if (c.mis_de_cote) attendues.insert("reglages.illisible.json");
  // reglages.json is expected when it never moved, and also when it moved and was written again.
  // It is missing only when set aside with nothing recovered.
  if (c.reecrit || !c.mis_de_cote) attendues.insert("reglages.json");
  EXPECT_EQ(entrees(d.chemin()), attendues);

  if (c.mis_de_cote) {
    EXPECT_EQ(lire_fichier(d / "reglages.illisible.json"), c.contenu);  // set aside byte for byte
  }
  if (c.reecrit) {
    // The file must hold exactly what the caller received, so the running program and the next
    // start see the same settings.
    EXPECT_EQ(lire_fichier(d / "reglages.json"), ecrire_config(lue));
    EXPECT_EQ(mode_de(d / "reglages.json"), 0600u);
  } else if (!c.mis_de_cote) {
    EXPECT_EQ(lire_fichier(d / "reglages.json"), c.contenu);  // a readable file is left alone
  }
}

// Serves two kinds of case: texts from which nothing can be recovered, and readable ones such as
// {} that leave every member at its default.
const auto PAR_DEFAUT = [](const Config& c) { EXPECT_EQ(c, config_par_defaut()); };

// Joins the pieces without escaping: the name must need none, and the keys come already separated
// by commas.
std::string page_json(const std::string& nom, const std::string& touches) {
  return R"({"nom": ")" + nom + R"(", "touches": [)" + touches + "]}";
}
// The place goes in without added quotes, so a case can pass 3 for a number or "x", quotes
// included, for a value of the wrong type.
std::string touche_json(const std::string& id, const std::string& place) {
  return R"({"id": ")" + id + R"(", "place": )" + place +
         R"(, "libelle": "L", "couleur": "noir", "action": {"type": "son", "commande": "plus"}})";
}
// The value expected from touche_json for the same id and place. Label, colour and action are
// repeated in both, so change them together.
Touche touche(const std::string& id, uint8_t place) { return {id, place, "L", "noir", Son{CommandeSon::plus}}; }

// `niveaux` arrays one inside the other.
std::string crochets(std::size_t niveaux) { return std::string(niveaux, '[') + std::string(niveaux, ']'); }

// A file with a member from elsewhere nested `niveaux` deep in all (the root counting as 1),
// beside a readable page, and a language that makes it unreadable when `langue` is "es".
std::string profond(std::size_t niveaux, const std::string& langue) {
  // The root object is level 1, so the arrays supply the rest: for 5, four arrays are nested under
  // "futur". The count must be at least 1, since the subtraction is unsigned and would wrap at 0.
  return R"({"pages": [)" + page_json("P", touche_json("a", "3")) + R"(], "futur": )" + crochets(niveaux - 1) +
         R"(, "langue": ")" + langue + R"("})";
}

// Five keys over two pages, of which only "x" is wrong: its place is a string. It sits between two
// good keys, to show that reading goes on after it.
const std::string DEUX_PAGES_UNE_MAUVAISE_TOUCHE =
    R"({"pages": [)" + page_json("Un", touche_json("a", "0") + "," + touche_json("b", "1")) + "," +
    page_json("Deux", touche_json("c", "0") + "," + touche_json("x", R"("x")") + "," + touche_json("d", "2")) +
    R"(], "appareils": [{"id": "i", "nom": "n", "empreinte": "e"}], "langue": "fr"})";

INSTANTIATE_TEST_SUITE_P(
    Fichiers, Chargement,
    testing::Values(
        CasChargement{"empty_object", "{}", PAR_DEFAUT, false, false},
        CasChargement{"readable_compact_kept_as_is",
                      R"({"pages":[{"nom":"P","touches":[]}],"langue":"en"})",
                      [](const Config& c) {
                        EXPECT_EQ(c.pages, (std::vector<Page>{{"P", {}}}));
                        EXPECT_EQ(c.langue, Langue::en);
                      },
                      false, false},
        CasChargement{"unknown_member", R"({"futur": {"x": 1}})", PAR_DEFAUT, false, false},
        CasChargement{"empty_pages", R"({"pages": []})", PAR_DEFAUT, true, true},
        CasChargement{"truncated", R"({"pages": [{"nom": "Bureau", "touches": [{"id": "depart0", "pla)",
                      PAR_DEFAUT, true, false},
        CasChargement{"empty", "", PAR_DEFAUT, true, false},
        CasChargement{"root_array", "[1, 2]", PAR_DEFAUT, true, false},
        CasChargement{"utf16", std::string("\xFF\xFE{\0}\0", 6), PAR_DEFAUT, true, false},
        CasChargement{"one_bad_key_among_good_ones", DEUX_PAGES_UNE_MAUVAISE_TOUCHE,
                      [](const Config& c) {
                        // Only "x" is gone. Its neighbours "c" and "d" keep their order and
                        // places, and the other page is untouched.
                        EXPECT_EQ(c.pages, (std::vector<Page>{{"Un", {touche("a", 0), touche("b", 1)}},
                                                              {"Deux", {touche("c", 0), touche("d", 2)}}}));
                        EXPECT_EQ(c.appareils, (std::vector<Appareil>{{"i", "n", "e"}}));
                        EXPECT_EQ(c.langue, Langue::fr);
                      },
                      true, true},
        CasChargement{"language_es", R"({"pages": [)" + page_json("P", touche_json("a", "3")) +
                                       R"(], "maison": {"url": "http://ha", "jeton": "j"}, "langue": "es"})",
                      [](const Config& c) {
                        EXPECT_EQ(c.pages, (std::vector<Page>{{"P", {touche("a", 3)}}}));
                        EXPECT_EQ(c.maison, (Maison{"http://ha", "j"}));
                        // An unaccepted language costs only itself: it becomes no value, while the
                        // page and the home settings of the same file are kept.
                        EXPECT_EQ(c.langue, std::nullopt);
                      },
                      true, true},
        CasChargement{"invalid_utf8_replaced", "{\"pages\": [{\"nom\": \"Bur\xFF" "eau\", \"touches\": []}]}",
                      [](const Config& c) {
                        // The bytes EF BF BD are U+FFFD, the replacement character, here once for
                        // the single bad byte FF. The literal is cut in two because the "ea" of
                        // "eau" would be read as more hexadecimal digits of the escape.
                        EXPECT_EQ(c.pages, (std::vector<Page>{{"Bur\xEF\xBF\xBD" "eau", {}}}));
                      },
                      true, true},
        CasChargement{"duplicate_the_last_one_wins", R"({"langue": "en", "langue": "fr"})",
                      [](const Config& c) {
                        // The text has no pages, so the default ones fill in. The repeated member
                        // alone makes the file need repair.
                        EXPECT_EQ(c.pages, config_par_defaut().pages);
                        EXPECT_EQ(c.langue, Langue::fr);
                      },
                      true, true},
        CasChargement{"byte_order_mark", "\xEF\xBB\xBF" R"({"pages": [{"nom": "P", "touches": []}]})",
                      [](const Config& c) { EXPECT_EQ(c.pages, (std::vector<Page>{{"P", {}}})); },
                      true, true},
        CasChargement{"malformed_pages_dropped",
                      R"({"pages": [1, {"touches": []}, {"nom": 2}, {"nom": "Gardée", "touches": "x"},
                                    {"nom": "Sans touches"}]})",
                      [](const Config& c) {
                        // Of the five entries, the number, the object without a name and the one
                        // whose name is a number are dropped. A page with a valid name survives
                        // with no keys, whether "touches" is a string or is absent.
                        EXPECT_EQ(c.pages, (std::vector<Page>{{"Gardée", {}}, {"Sans touches", {}}}));
                      },
                      true, true},
        CasChargement{"no_readable_page_keeps_the_default_page",
                      R"({"pages": [{"nom": 3}], "appareils": [{"id": "i", "nom": "n", "empreinte": "e"}]})",
                      [](const Config& c) {
                        // Losing every page brings back the default ones, but the device read from
                        // the same file is still kept.
                        EXPECT_EQ(c.pages, config_par_defaut().pages);
                        EXPECT_EQ(c.appareils, (std::vector<Appareil>{{"i", "n", "e"}}));
                      },
                      true, true},
        CasChargement{"pages_not_an_array", R"({"pages": {"nom": "P", "touches": []}})", PAR_DEFAUT, true, true},
        CasChargement{"nested_at_the_depth_limit_read_as_is", profond(PROFONDEUR_MAX, "fr"),
                      [](const Config& c) {
                        // The deeply nested member is unknown and ignored, yet it counts towards
                        // the depth. Exactly at the limit, the file is still accepted untouched.
                        EXPECT_EQ(c.pages, (std::vector<Page>{{"P", {touche("a", 3)}}}));
                        EXPECT_EQ(c.langue, Langue::fr);
                      },
                      false, false},
        // Too deep for the strict reading, and for the repair's: set aside, nothing recovered.
        CasChargement{"nested_past_the_depth_limit", profond(PROFONDEUR_MAX + 1, "fr"), PAR_DEFAUT, true, false},
        // The repair reads as deep as the strict reading does.
        CasChargement{"repaired_at_the_depth_limit", profond(PROFONDEUR_MAX, "es"),
                      [](const Config& c) {
                        EXPECT_EQ(c.pages, (std::vector<Page>{{"P", {touche("a", 3)}}}));
                        EXPECT_EQ(c.langue, std::nullopt);
                      },
                      true, true},
        CasChargement{"not_repaired_past_the_depth_limit", profond(PROFONDEUR_MAX + 1, "es"), PAR_DEFAUT, true,
                      false},
        // Half the size limit of brackets, closed: the file holds it; loading it does not.
        CasChargement{"bracket_bomb_beside_a_page", profond(TAILLE_REGLAGES_MAX / 4, "fr"), PAR_DEFAUT, true, false},
        CasChargement{"devices_and_home_assistant_one_by_one",
                      R"({"appareils": [{"id": "i", "nom": "n", "empreinte": "e"}, {"id": "j"}, 7,
                                        ["k", "m", "f"]],
                          "maison": {"url": 1, "jeton": "j"}, "langue": null, "autre": true})",
                      [](const Config& c) {
                        EXPECT_EQ(c.pages, config_par_defaut().pages);
                        // Devices are judged one at a time: the one with only an id and the number
                        // 7 are dropped, while the array of three strings is taken by position as
                        // id, name and fingerprint.
                        EXPECT_EQ(c.appareils, (std::vector<Appareil>{{"i", "n", "e"}, {"k", "m", "f"}}));
                        // The home settings stand or fall together: a url that is a number also
                        // discards the valid "jeton" beside it.
                        EXPECT_EQ(c.maison, Maison{});
                        EXPECT_EQ(c.langue, std::nullopt);
                      },
                      true, true}),
    [](const auto& i) { return std::string(i.param.nom); });

TEST(Charger, NoFileGivesTheDefaultsAndWritesNothing) {
  definir_langue(false);
  DossierTemporaire d;
  EXPECT_EQ(charger_config(d.chemin()), config_par_defaut());
  EXPECT_TRUE(entrees(d.chemin()).empty());

  // Two missing levels. Loading must not create even the first of them; making folders is left to
  // saving.
  const fs::path absent = d / "pas" / "encore";
  EXPECT_EQ(charger_config(absent), config_par_defaut());
  EXPECT_FALSE(fs::exists(d / "pas"));
}

TEST(Charger, ExistingBackupsAreNeverReplaced) {
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.illisible.json", "premier");
  ecrire_fichier(d / "reglages.illisible-2.json", "deuxieme");
  ecrire_fichier(d / "reglages.json", "{pas du json");
  // The plain name and number 2 are taken, so the damaged file becomes number 3. Nothing can be
  // recovered from it, so reglages.json is gone and the name is free for the second round.
  charger_config(d.chemin());
  EXPECT_EQ(lire_fichier(d / "reglages.illisible.json"), "premier");
  EXPECT_EQ(lire_fichier(d / "reglages.illisible-2.json"), "deuxieme");
  EXPECT_EQ(lire_fichier(d / "reglages.illisible-3.json"), "{pas du json");
  EXPECT_FALSE(fs::exists(d / "reglages.json"));

  // The first free number is taken, even below a larger one.
  fs::remove(d / "reglages.illisible-2.json");
  ecrire_fichier(d / "reglages.json", "encore illisible");
  charger_config(d.chemin());
  EXPECT_EQ(lire_fichier(d / "reglages.illisible-2.json"), "encore illisible");
  EXPECT_EQ(lire_fichier(d / "reglages.illisible-3.json"), "{pas du json");
}

TEST(Charger, ABrokenLinkCountsAsAnExistingBackup) {
  DossierTemporaire d;
  // The target is never created, so a test that follows links would report the name as free, and a
  // rename onto it would destroy the link.
  fs::create_symlink(d / "nulle-part", d / "reglages.illisible.json");
  ecrire_fichier(d / "reglages.json", "x");
  charger_config(d.chemin());
  EXPECT_TRUE(fs::is_symlink(d / "reglages.illisible.json"));
  EXPECT_EQ(lire_fichier(d / "reglages.illisible-2.json"), "x");
}

TEST(Charger, AFolderInPlaceOfTheFileIsSetAside) {
  definir_langue(false);
  DossierTemporaire d;
  fs::create_directory(d / "reglages.json");
  // A file inside shows that the folder is moved whole, not emptied or replaced.
  ecrire_fichier(d / "reglages.json" / "dedans", "garde");
  EXPECT_EQ(charger_config(d.chemin()), config_par_defaut());
  EXPECT_EQ(lire_fichier(d / "reglages.illisible.json" / "dedans"), "garde");
  EXPECT_FALSE(fs::exists(d / "reglages.json"));
  // The way is clear for the first save.
  EXPECT_TRUE(enregistrer_config(d.chemin(), exemple()).ok());
  EXPECT_EQ(charger_config(d.chemin()), exemple());
}

// What cannot be read as a file: each would hang start-up or exhaust memory if read as one.
struct CasPasUnFichier {
  const char* nom;
  // Runs in the parent, before the fork, so the entry is already there when the child starts to
  // load.
  std::function<void(const fs::path&)> planter;          // puts it at the given path
  std::function<void(const fs::path&)> verifier_secours;  // the backup is that same entry
};

class PasUnFichier : public testing::TestWithParam<CasPasUnFichier> {};

TEST_P(PasUnFichier, IsSetAsideWithoutBlockingAndTheDefaultsAreUsed) {
  definir_langue(false);
  DossierTemporaire d;
  GetParam().planter(d / "reglages.json");

  // In a child, so that a loading that hangs or aborts fails here in bounded time.
  const Enfant e = dans_un_enfant(
      [&] { return charger_config(d.chemin()) == config_par_defaut() ? std::string("défauts") : "autre"; }, false,
      std::chrono::seconds(20));
  // Checked from coarse to fine: the child ended, it ended normally, then what it answered. The
  // comparison with the defaults is made inside the child, because its memory is not shared; only
  // the changes on disk are visible here.
  ASSERT_TRUE(e.fini) << "loading did not end";
  ASSERT_EQ(e.statut, 0) << e.sortie;
  EXPECT_EQ(e.sortie, "défauts");

  // Set aside as it was; nothing readable was left to repair, so nothing is written yet.
  EXPECT_EQ(entrees(d.chemin()), (std::set<std::string>{"reglages.illisible.json"}));
  GetParam().verifier_secours(d / "reglages.illisible.json");
  // The way is clear for the first save.
  ASSERT_TRUE(enregistrer_config(d.chemin(), exemple()).ok());
  EXPECT_EQ(charger_config(d.chemin()), exemple());
}

// A readable settings text made longer than the limit by trailing blanks.
std::string lisible_de_taille(std::size_t taille) {
  // Blanks after the root object are valid JSON, so the size is the only thing that can get this
  // text refused. The size asked for must not be below the length of the text, or resize would cut
  // it.
  std::string t = R"({"pages": [{"nom": "Longue", "touches": []}]})";
  t.resize(taille, ' ');
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Entrees, PasUnFichier,
    testing::Values(
        CasPasUnFichier{"fifo",
                        [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                        [](const fs::path& p) {
                          struct stat st {};
                          // The check looks at the entry without opening it: opening a fifo for
                          // reading blocks until something opens it for writing.
                          ASSERT_EQ(::lstat(p.c_str(), &st), 0);
                          EXPECT_TRUE(S_ISFIFO(st.st_mode));
                        }},
        CasPasUnFichier{"link_to_dev_zero",
                        [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                        [](const fs::path& p) {
                          // The link itself must have moved, with its target unchanged. Reading
                          // through it would never reach an end.
                          ASSERT_TRUE(fs::is_symlink(p));
                          EXPECT_EQ(fs::read_symlink(p), "/dev/zero");
                        }},
        CasPasUnFichier{"folder",
                        [](const fs::path& p) {
                          fs::create_directory(p);
                          ecrire_fichier(p / "dedans", "garde");
                        },
                        [](const fs::path& p) { EXPECT_EQ(lire_fichier(p / "dedans"), "garde"); }},
        CasPasUnFichier{"larger_than_the_limit",
                        [](const fs::path& p) { ecrire_fichier(p, lisible_de_taille(TAILLE_REGLAGES_MAX + 1)); },
                        [](const fs::path& p) {
                          // Comparing the size first gives a short message if the backup was cut;
                          // the next line then compares every byte.
                          EXPECT_EQ(fs::file_size(p), TAILLE_REGLAGES_MAX + 1);
                          EXPECT_EQ(lire_fichier(p), lisible_de_taille(TAILLE_REGLAGES_MAX + 1));
                        }}),
    [](const auto& i) { return std::string(i.param.nom); });

// Paired with the case one byte larger, this fixes the limit as inclusive. The single name left
// shows that the file was not set aside.
TEST(Charger, AFileAtTheSizeLimitIsRead) {
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", lisible_de_taille(TAILLE_REGLAGES_MAX));
  EXPECT_EQ(charger_config(d.chemin()).pages, (std::vector<Page>{{"Longue", {}}}));
  EXPECT_EQ(entrees(d.chemin()), (std::set<std::string>{"reglages.json"}));
}

TEST(Charger, ReadOnlyFolderLeavesTheDamagedFileInPlace) {
  definir_langue(false);
  DossierTemporaire t;
  const fs::path d = dossier_en_lecture_seule(t);
  // Valid JSON whose language is not accepted: it needs repair, yet its page can be recovered.
  const std::string abime = R"({"pages": [{"nom": "Gardée", "touches": []}], "langue": "es"})";
  ecrire_fichier(d / "reglages.json", abime);
  // Only now that the damaged file is in place, since the parent may not be root and would be
  // refused too.
  interdire_ecriture(d);

  auto r = sans_privileges([&] {
    const Config c = charger_config(d);
    return c.pages.size() == 1 ? c.pages[0].nom : std::string("?");
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "Gardée");  // the repaired settings are still used
  // With no backup possible, writing the repaired text here would destroy the only copy of the
  // original.
  EXPECT_EQ(lire_fichier(d / "reglages.json"), abime);
  EXPECT_EQ(entrees(d), (std::set<std::string>{"reglages.json"}));
}

// A data folder whose path leaves room for "reglages.json.tmp" but not for
// "reglages.illisible.json": the backup cannot be made while a save still could.
TEST(Charger, WithNoBackupPossibleTheDamagedFileIsNotReplaced) {
  DossierTemporaire t;
  // PATH_MAX counts the final zero byte. With 4096, the folder's path is 4095 - 24 + 2 = 4073
  // characters: adding "/reglages.illisible.json" gives 4097, too long, while "/reglages.json.tmp"
  // gives 4091, which fits.
  const std::size_t longueur = PATH_MAX - 1 - std::string("/reglages.illisible.json").size() + 2;
  fs::path d = t.chemin();
  while (d.string().size() < longueur) {
    // The extra 1 is the separator that the next part adds. Parts stop at 200 characters because
    // common Linux file systems refuse names over 255 bytes.
    const std::size_t reste = longueur - d.string().size() - 1;
    d /= std::string(std::min<std::size_t>(reste, 200), 'a');
    ASSERT_TRUE(fs::create_directory(d)) << d.string().size();
  }
  // These two checks guard the arithmetic above: if a name changed length, the test would stop
  // here rather than pass without reaching its case.
  ASSERT_LT((d / "reglages.json.tmp").string().size(), static_cast<std::size_t>(PATH_MAX));
  ASSERT_GE((d / "reglages.illisible.json").string().size(), static_cast<std::size_t>(PATH_MAX));
  const std::string abime = R"({"pages": [{"nom": "Gardée", "touches": []}], "langue": "es"})";
  ecrire_fichier(d / "reglages.json", abime);

  const Config c = charger_config(d);
  EXPECT_EQ(c.pages, (std::vector<Page>{{"Gardée", {}}}));
  EXPECT_EQ(lire_fichier(d / "reglages.json"), abime);
  EXPECT_EQ(entrees(d), (std::set<std::string>{"reglages.json"}));
}

TEST(Charger, ReadsBackWhatWasSaved) {
  DossierTemporaire d;
  ASSERT_TRUE(enregistrer_config(d.chemin(), exemple()).ok());
  EXPECT_EQ(charger_config(d.chemin()), exemple());
  // No backup beside the file shows that what saving writes is accepted by the strict reading, not
  // merely repairable.
  EXPECT_EQ(entrees(d.chemin()), (std::set<std::string>{"reglages.json"}));
}

// ---- Saving ----

TEST(Enregistrer, CreatesTheFoldersAndWritesIn0600) {
  MasqueFixe masque(022);
  DossierTemporaire t;
  // Three missing levels, so the save has to create the parents as well as the last folder.
  const fs::path d = t / "a" / "b" / "Quillmarsh";
  auto r = enregistrer_config(d, exemple());
  ASSERT_TRUE(r.ok()) << r.erreur();
  EXPECT_EQ(lire_fichier(d / "reglages.json"), ecrire_config(exemple()));
  EXPECT_EQ(mode_de(d / "reglages.json"), 0600u);
  EXPECT_EQ(mode_de(t / "a"), 0755u);  // 0777 reduced by the mask
  EXPECT_EQ(entrees(d), (std::set<std::string>{"reglages.json"}));
}

TEST(Enregistrer, StrictMaskChangesNothingInTheMode) {
  // 077 removes only the bits of group and others, none of which are in 0600.
  MasqueFixe masque(077);
  DossierTemporaire d;
  ASSERT_TRUE(enregistrer_config(d.chemin(), exemple()).ok());
  EXPECT_EQ(mode_de(d / "reglages.json"), 0600u);
}

TEST(Enregistrer, LeftoverTemporaryIsTruncatedAndRewritten) {
  MasqueFixe masque(022);
  DossierTemporaire d;
  // If the old content were overwritten without being cut, the x characters past the end of the
  // new text would break the comparison below.
  ecrire_fichier(d / "reglages.json.tmp", std::string(100000, 'x'));
  // Mode 0644 on purpose: a mode passed when opening applies only to a file being created, so an
  // existing one would keep these bits.
  fs::permissions(d / "reglages.json.tmp", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(enregistrer_config(d.chemin(), exemple()).ok());
  EXPECT_EQ(lire_fichier(d / "reglages.json"), ecrire_config(exemple()));
  EXPECT_EQ(mode_de(d / "reglages.json"), 0600u);  // the token is never left readable by others
  EXPECT_FALSE(fs::exists(d / "reglages.json.tmp"));
}

// Something planted at the temporary name, pointing outside the data folder: the save must
// neither write through it nor leave reglages.json as a link.
struct CasPlante {
  const char* nom;
  // The second path lies beside the data folder, inside the same temporary folder, hence on the
  // same file system as a hard link requires.
  std::function<void(const fs::path& tmp, const fs::path& ailleurs)> planter;
  std::function<void(const fs::path& ailleurs)> verifier;  // what is outside is untouched
};

class TemporairePlante : public testing::TestWithParam<CasPlante> {};

TEST_P(TemporairePlante, IsNotFollowed) {
  MasqueFixe masque(022);
  DossierTemporaire t;
  const fs::path d = t / "donnees";
  fs::create_directory(d);
  ecrire_fichier(d / "reglages.json", "{}");
  GetParam().planter(d / "reglages.json.tmp", t / "ailleurs");

  auto r = enregistrer_config(d, exemple());
  ASSERT_TRUE(r.ok()) << r.erreur();
  GetParam().verifier(t / "ailleurs");
  // symlink_status looks at the entry itself. Renaming a planted link into place would leave a
  // link here, even if the text read through it were right.
  EXPECT_EQ(fs::symlink_status(d / "reglages.json").type(), fs::file_type::regular);
  EXPECT_EQ(lire_fichier(d / "reglages.json"), ecrire_config(exemple()));
  EXPECT_EQ(mode_de(d / "reglages.json"), 0600u);
  EXPECT_FALSE(entree_existe(d / "reglages.json.tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Liens, TemporairePlante,
    testing::Values(
        CasPlante{"link_to_a_file",
                  [](const fs::path& tmp, const fs::path& ailleurs) {
                    ecrire_fichier(ailleurs, "intact");
                    fs::create_symlink(ailleurs, tmp);
                  },
                  [](const fs::path& ailleurs) { EXPECT_EQ(lire_fichier(ailleurs), "intact"); }},
        CasPlante{"link_to_nothing",
                  [](const fs::path& tmp, const fs::path& ailleurs) { fs::create_symlink(ailleurs, tmp); },
                  [](const fs::path& ailleurs) { EXPECT_FALSE(entree_existe(ailleurs)); }},
        CasPlante{"hard_link",
                  [](const fs::path& tmp, const fs::path& ailleurs) {
                    ecrire_fichier(ailleurs, "intact");
                    // A hard link looks like any regular file, so refusing symbolic links is not
                    // enough: truncating or writing the existing file would change the one outside
                    // as well.
                    fs::create_hard_link(ailleurs, tmp);
                  },
                  [](const fs::path& ailleurs) { EXPECT_EQ(lire_fichier(ailleurs), "intact"); }}),
    [](const auto& i) { return std::string(i.param.nom); });

TEST(Enregistrer, AFailedWriteLeavesNoTemporary) {
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", "ancien");
  // A file size limit below the text's length makes the write itself fail.
  const Enfant e = dans_un_enfant(
      [&] {
        // By default this signal kills the process. Once it is ignored, the write returns an error
        // that the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 64 bytes, and they last as long as the process, which is
        // why this runs in a child. They do not apply to the pipe, so the answer still gets
        // through.
        const rlimit limite{64, 64};
        if (::setrlimit(RLIMIT_FSIZE, &limite) != 0) return std::string("setrlimit");
        auto r = enregistrer_config(d.chemin(), exemple());
        return r.ok() ? std::string("succès") : r.erreur();
      },
      false);
  ASSERT_TRUE(e.fini);
  ASSERT_EQ(e.statut, 0) << e.sortie;
  EXPECT_EQ(e.sortie, "File too large (os error 27)");
  // The write failed on the temporary file, so the old settings were never touched.
  EXPECT_EQ(lire_fichier(d / "reglages.json"), "ancien");
  EXPECT_EQ(entrees(d.chemin()), (std::set<std::string>{"reglages.json"}));
}

TEST(Enregistrer, ReplacesTheOldFileAndDropsUnknownMembers) {
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", R"({"futur": 1, "langue": "en"})");
  // The unknown member is ignored on loading and has no place in the Config, so the next save
  // cannot carry it over.
  Config c = charger_config(d.chemin());
  EXPECT_EQ(c.langue, Langue::en);
  c.langue = Langue::fr;
  ASSERT_TRUE(enregistrer_config(d.chemin(), c).ok());
  const std::string texte = lire_fichier(d / "reglages.json");
  EXPECT_EQ(texte, ecrire_config(c));
  EXPECT_EQ(texte.find("futur"), std::string::npos);
}

TEST(Enregistrer, EmptyPathWritesInTheCurrentFolder) {
  DossierTemporaire d;
  const fs::path avant = fs::current_path();
  fs::current_path(d.chemin());
  auto r = enregistrer_config(fs::path(), exemple());
  const Config relue = charger_config(fs::path());
  // The current folder is shared by the whole process, so it is restored before any ASSERT can
  // leave the test early. The results are kept in variables until then.
  fs::current_path(avant);
  ASSERT_TRUE(r.ok()) << r.erreur();
  EXPECT_EQ(lire_fichier(d / "reglages.json"), ecrire_config(exemple()));
  EXPECT_EQ(relue, exemple());
}

TEST(Enregistrer, ReadOnlyFolderRefusesAndKeepsTheOldFile) {
  DossierTemporaire t;
  const fs::path d = dossier_en_lecture_seule(t);
  // Saved while the folder is still writable, to give the refused save something to preserve.
  ASSERT_TRUE(enregistrer_config(d, exemple()).ok());
  const std::string ancien = lire_fichier(d / "reglages.json");
  interdire_ecriture(d);

  auto r = sans_privileges([&] {
    // A Config unlike the saved one, so that a replaced file would show in the comparison with the
    // old text.
    auto e = enregistrer_config(d, Config{});
    return e.ok() ? std::string("succès") : e.erreur();
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "Permission denied (os error 13)");
  EXPECT_EQ(lire_fichier(d / "reglages.json"), ancien);
  EXPECT_EQ(entrees(d), (std::set<std::string>{"reglages.json"}));
}

// Failures that hold for root too: what is in the way, and the exact system text.
struct CasEchec {
  const char* nom;
  std::function<fs::path(const fs::path&)> preparer;  // gives the data folder to save into
  // Compared whole, number included, so these cases hold for Linux error numbers and the
  // untranslated system text.
  const char* erreur;
};

class EchecEnregistrement : public testing::TestWithParam<CasEchec> {};

// Every entry under a folder with what it holds, links unfollowed, to see that nothing moved.
std::map<std::string, std::string> contenu_arbre(const fs::path& racine) {
  std::map<std::string, std::string> arbre;
  for (const auto& e : fs::recursive_directory_iterator(racine)) {
    const std::string nom = fs::relative(e.path(), racine).string();
    // Links are tested first because is_directory follows them. Files are stored with their
    // content, so a changed byte shows as well as an added or missing name.
    arbre[nom] = e.is_symlink() ? "lien" : e.is_directory() ? "dossier" : lire_fichier(e.path());
  }
  return arbre;
}

TEST_P(EchecEnregistrement, ReturnsTheSystemErrorAndTouchesNothing) {
  DossierTemporaire t;
  const fs::path d = GetParam().preparer(t.chemin());
  // False when a folder sits at that name, which could not be read as a text; the tree comparison
  // covers that case.
  const bool ancien_present = fs::is_regular_file(d / "reglages.json");
  const std::string ancien = ancien_present ? lire_fichier(d / "reglages.json") : "";
  // One case plants a folder at the temporary name, so the rule to check is "as before", not
  // "absent".
  const bool temporaire_avant = entree_existe(d / "reglages.json.tmp");
  // Taken after the obstacle is in place, so any difference found later comes from the save.
  const auto avant = contenu_arbre(t.chemin());

  auto r = enregistrer_config(d, exemple());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erreur(), GetParam().erreur);
  if (ancien_present) {
    EXPECT_EQ(lire_fichier(d / "reglages.json"), ancien);
  }
  // A failed save removes its own temporary file, and only that: a folder in the way stays.
  EXPECT_EQ(entree_existe(d / "reglages.json.tmp"), temporaire_avant);
  EXPECT_EQ(contenu_arbre(t.chemin()), avant);
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, EchecEnregistrement,
    testing::Values(
        CasEchec{"path_through_a_file",
                 [](const fs::path& t) {
                   // A regular file is used as a step in the path, so the data folder can be
                   // neither created nor entered.
                   ecrire_fichier(t / "fichier", "x");
                   return t / "fichier" / "Quillmarsh";
                 },
                 "Not a directory (os error 20)"},
        CasEchec{"folder_is_a_file",
                 [](const fs::path& t) {
                   // Here the last step itself is the file: its parent is fine, but the name is
                   // already taken by something that is not a folder.
                   ecrire_fichier(t / "Quillmarsh", "x");
                   return t / "Quillmarsh";
                 },
                 "File exists (os error 17)"},
        CasEchec{"temporary_is_a_folder",
                 [](const fs::path& t) {
                   // Existing settings are put in as well, to check that they survive when the
                   // temporary file cannot even be opened.
                   ecrire_fichier(t / "reglages.json", "{\"langue\": \"en\"}");
                   fs::create_directory(t / "reglages.json.tmp");
                   return t;
                 },
                 "Is a directory (os error 21)"},
        // The temporary file is written and synced, then the rename fails: it must go.
        CasEchec{"settings_is_a_full_folder",
                 [](const fs::path& t) {
                   // The error text matches that of the previous case but comes from a later step:
                   // a file cannot be renamed over a folder. The file inside shows that the folder
                   // was not cleared to make room.
                   fs::create_directory(t / "reglages.json");
                   ecrire_fichier(t / "reglages.json" / "dedans", "garde");
                   return t;
                 },
                 "Is a directory (os error 21)"}),
    [](const auto& i) { return std::string(i.param.nom); });

}  // namespace
