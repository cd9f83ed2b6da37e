/*
 * Reads, checks, repairs and writes the settings kept in reglages.json. The lire_ functions go
 * down from Config to the single action through LecteurJson and hand back the first error instead
 * of a half-read value; the vers_json overloads build the same members in the other direction, so
 * a member added on one side is needed on the other. charger_config tries this strict reading
 * first, and on failure moves the file aside and keeps whatever reparer can still read, element by
 * element. enregistrer_config creates the folder and writes the whole text through a temporary
 * file.
 */
#include "reglages/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "reglages/fichier_atomique.h"
#include "base/json_strict.h"
#include "langue/langue.h"
#include "platform/executeur.h"
#include "platform/plateforme.h"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The position in this table is the value of CommandeSon: nom_commande indexes with the enum and
// commande_de casts the index back. The order must follow the enum, and since these words are
// stored in the file, changing one makes saved keys with it unreadable.
constexpr const char* NOMS_COMMANDES[] = {"plus", "moins", "muet", "lecture", "suivant", "precedent"};

constexpr const char* FICHIER = "reglages.json";
constexpr const char* TEMPORAIRE = "reglages.json.tmp";

}  // namespace

const char* type_action(const Action& a) {
  // Listed in the order of the alternatives of Action, because index() selects the name. The
  // static_assert compares only the counts, so swapping two alternatives would compile and write
  // wrong types.
  constexpr const char* TYPES[] = {"raccourci", "application", "son",   "minuteur",
                                   "maison",    "adresse",     "texte", "plusieurs"};
  static_assert(std::size(TYPES) == std::variant_size_v<Action>);
  return TYPES[a.index()];
}

const char* nom_commande(CommandeSon c) { return NOMS_COMMANDES[static_cast<int>(c)]; }

std::optional<CommandeSon> commande_de(std::string_view nom) {
  for (std::size_t i = 0; i < std::size(NOMS_COMMANDES); ++i) {
    if (nom == NOMS_COMMANDES[i]) return static_cast<CommandeSon>(i);
  }
  return std::nullopt;
}

const char* nom_langue(Langue l) { return l == Langue::fr ? "fr" : "en"; }

// Step 2 with the message "bad {}" gives "Step 2: bad {}" in English. A translation that lacks a
// placeholder does not fail: the part without a place is left out.
std::string message_etape(std::size_t numero, std::string_view message) {
  // Filled in order, so a "{}" inside the step's own message is left as it is.
  std::string s = traduire("Step {}: {}");
  const std::string n = std::to_string(numero);
  std::size_t p = s.find("{}");
  if (p == std::string::npos) return s;
  s.replace(p, 2, n);
  // The search resumes after the inserted number, so the second placeholder of the template is
  // found, not anything before it.
  p = s.find("{}", p + n.size());
  if (p != std::string::npos) s.replace(p, 2, message);
  return s;
}

// ---- Dates ----

std::string horodatage_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor goes to the earlier second and day even before the epoch: half a second before it is
  // 23:59:59 of the previous day. A plain cast rounds toward zero and would leave a negative time
  // of day.
  const auto secondes = floor<seconds>(t);
  const auto jour = floor<days>(secondes);
  const year_month_day date(jour);
  const hh_mm_ss heure(secondes - jour);
  char texte[32];
  std::snprintf(texte, sizeof texte, "%04d-%02u-%02u" "T%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(heure.hours().count()), static_cast<int>(heure.minutes().count()),
                static_cast<int>(heure.seconds().count()));
  return texte;
}

bool horodatage_valide(std::string_view texte) {
  // Positions of the fixed characters in "YYYY-MM-DDTHH:MM:SSZ"; every other one is a digit.
  constexpr std::string_view MODELE = "0000-00-00T00:00:00Z";
  if (texte.size() != MODELE.size()) return false;
  for (std::size_t i = 0; i < MODELE.size(); ++i) {
    const bool chiffre = texte[i] >= '0' && texte[i] <= '9';
    // A '0' in the model accepts any digit; every other character must match exactly, so a
    // lower-case "t" or a space between date and time is refused.
    if (MODELE[i] == '0' ? !chiffre : texte[i] != MODELE[i]) return false;
  }
  // The loop above has shown that these positions hold digits, so no sign or other character can
  // reach the sum, and at most four digits cannot overflow.
  auto nombre = [&](std::size_t debut, std::size_t n) {
    int v = 0;
    for (std::size_t i = debut; i < debut + n; ++i) v = v * 10 + (texte[i] - '0');
    return v;
  };
  using namespace std::chrono;
  const year_month_day date{year(nombre(0, 4)), month(static_cast<unsigned>(nombre(5, 2))),
                            day(static_cast<unsigned>(nombre(8, 2)))};
  // date.ok() knows the length of each month, so 30 February is refused although its digits fit.
  // An hour of 24 and a second of 60 are refused as well.
  return date.ok() && nombre(11, 2) < 24 && nombre(14, 2) < 60 && nombre(17, 2) < 60;
}

// ---- Reading ----

Attendu<Modificateurs> lire_modificateurs(const json& v) {
  // All four are optional; one that is left out keeps the value that a new Modificateurs starts
  // with.
  LecteurJson l(v, {"ctrl", "alt", "maj", "meta"});
  Modificateurs m;
  l.booleen("ctrl", m.ctrl, Presence::facultatif);
  l.booleen("alt", m.alt, Presence::facultatif);
  l.booleen("maj", m.maj, Presence::facultatif);
  l.booleen("meta", m.meta, Presence::facultatif);
  return l.fin(m);
}

namespace {

// `dans_etape`: the action of a step, where a list of steps is refused before it is read, so
// that nesting stops at one level.
Attendu<Action> lire_action_de(const json& v, bool dans_etape) {
  // The type decides which members follow it.
  LecteurJson tete(v, {"type"});
  // This first reader is used only to learn the type. Each branch then makes a reader of its own
  // with the full list of members, where "type" stays first.
  std::string type;
  tete.texte("type", type);
  if (!tete.ok()) return echec(tete.erreur());

  if (type == "raccourci") {
    LecteurJson l(v, {"type", "code", "modificateurs", "affichage"});
    Raccourci r;
    l.texte("code", r.code);
    l.valeur("modificateurs", r.modificateurs, lire_modificateurs, Presence::facultatif);
    l.texte("affichage", r.affichage, Presence::facultatif);
    return l.fin(Action(std::move(r)));
  }
  if (type == "application") {
    LecteurJson l(v, {"type", "chemin", "nom"});
    Application a;
    l.texte("chemin", a.chemin);
    l.texte("nom", a.nom);
    return l.fin(Action(std::move(a)));
  }
  if (type == "son") {
    LecteurJson l(v, {"type", "commande"});
    std::string commande;
    Son s;
    // The name is looked up only if the text was read, so a missing command is not also reported
    // as an unknown one.
    if (l.texte("commande", commande)) {
      if (auto c = commande_de(commande)) {
        s.commande = *c;
      } else {
        l.echouer("commande: unknown command \"" + commande + "\"");
      }
    }
    return l.fin(Action(s));
  }
  if (type == "minuteur") {
    LecteurJson l(v, {"type", "secondes"});
    Minuteur m;
    l.entier("secondes", m.secondes);
    return l.fin(Action(m));
  }
  if (type == "maison") {
    LecteurJson l(v, {"type", "entite"});
    ActionMaison m;
    l.texte("entite", m.entite);
    return l.fin(Action(std::move(m)));
  }
  if (type == "adresse") {
    LecteurJson l(v, {"type", "adresse"});
    Adresse a;
    l.texte("adresse", a.adresse);
    return l.fin(Action(std::move(a)));
  }
  if (type == "texte") {
    LecteurJson l(v, {"type", "texte"});
    Texte t;
    l.texte("texte", t.texte);
    return l.fin(Action(std::move(t)));
  }
  if (type == "plusieurs") {
    if (dans_etape) return echec("type: a step cannot hold a list of steps");
    LecteurJson l(v, {"type", "etapes"});
    Plusieurs p;
    l.liste("etapes", p.etapes, lire_etape);
    return l.fin(Action(std::move(p)));
  }
  // An action of an unknown type is an error, not an empty action. In the strict reading it makes
  // the whole file unreadable; in the repair it costs only the key that holds it.
  return echec("type: unknown action type \"" + type + "\"");
}

}  // namespace

Attendu<Action> lire_action(const json& v) { return lire_action_de(v, false); }

Attendu<EtapeAction> lire_etape(const json& v) {
  LecteurJson l(v, {"pause", "action"});
  EtapeAction e;
  l.entier("pause", e.pause);
  // From here on a list of steps is refused: lire_action passes false, a "plusieurs" brings its
  // steps here, and their actions are read with true.
  l.valeur("action", e.action, [](const json& a) { return lire_action_de(a, true); });
  return l.fin(std::move(e));
}

Attendu<Touche> lire_touche(const json& v) {
  // "image" last: a key written as an array keeps its positions.
  LecteurJson l(v, {"id", "place", "libelle", "couleur", "action", "image"});
  Touche t;
  l.texte("id", t.id);
  l.entier("place", t.place);
  l.texte("libelle", t.libelle);
  l.texte("couleur", t.couleur);
  l.texte("image", t.image, Presence::facultatif);
  l.valeur("action", t.action, lire_action);
  return l.fin(std::move(t));
}

Attendu<Page> lire_page(const json& v) {
  LecteurJson l(v, {"nom", "touches"});
  Page p;
  l.texte("nom", p.nom);
  l.liste("touches", p.touches, lire_touche);
  return l.fin(std::move(p));
}

Attendu<Appareil> lire_appareil(const json& v) {
  LecteurJson l(v, {"id", "nom", "empreinte", "appaire_le", "ecran_allume"});
  Appareil a;
  l.texte("id", a.id);
  l.texte("nom", a.nom);
  l.texte("empreinte", a.empreinte);
  // Both are extras of the list: a value of another form reads as absent rather than making
  // the record unreadable, so a pairing is never lost over them.
  if (const json* date = l.brut("appaire_le"); date && date->is_string()) {
    const auto& texte = date->get_ref<const std::string&>();
    if (horodatage_valide(texte)) a.appaire_le = texte;
  }
  if (const json* ecran = l.brut("ecran_allume"); ecran && ecran->is_boolean()) a.ecran_allume = ecran->get<bool>();
  return l.fin(std::move(a));
}

// Both members are optional, so settings without a Home Assistant connection are valid;
// veiller_une_fois does nothing while the url is empty.
Attendu<Maison> lire_maison(const json& v) {
  LecteurJson l(v, {"url", "jeton"});
  Maison m;
  l.texte("url", m.url, Presence::facultatif);
  l.texte("jeton", m.jeton, Presence::facultatif);
  return l.fin(std::move(m));
}

// null is refused here, although vers_json writes it when no language is chosen. lire_config
// therefore filters null out before calling.
Attendu<Langue> lire_langue(const json& v) {
  if (v.is_string()) {
    const auto& code = v.get_ref<const std::string&>();
    if (code == "en") return Langue::en;
    if (code == "fr") return Langue::fr;
    return echec("expected \"en\" or \"fr\", found \"" + code + "\"");
  }
  return echec("expected \"en\" or \"fr\", found " + LecteurJson::decrire(v));
}

// Strict from end to end: one bad key or page makes the whole reading fail, and charger_config
// then turns to the repair.
Attendu<Config> lire_config(std::string_view texte) {
  auto v = analyser_strict(texte);
  if (!v) return echec(v.erreur());
  if (!v->is_object()) return echec("expected an object, found " + LecteurJson::decrire(*v));
  LecteurJson l(*v, {"pages", "appareils", "maison", "langue"});
  Config c;
  // A file without "pages" gets the default page, whereas an empty list stays empty here and is
  // dealt with by charger_config.
  if (l.brut("pages")) {
    l.liste("pages", c.pages, lire_page);
  } else {
    c.pages = config_par_defaut().pages;
  }
  l.liste("appareils", c.appareils, lire_appareil, Presence::facultatif);
  l.valeur("maison", c.maison, lire_maison, Presence::facultatif);
  if (const json* langue = l.brut("langue"); langue && !langue->is_null()) {
    l.valeur("langue", c.langue, lire_langue);
  }
  return l.fin(std::move(c));
}

// ---- Writing ----

namespace {
std::string propre(const std::string& s) { return utf8_remplace(s); }
}  // namespace

// ordered_json keeps the order of insertion, so the order of the assignments in these overloads is
// the order of the members in the file.
ordered_json vers_json(const Modificateurs& m) {
  ordered_json j = ordered_json::object();
  j["ctrl"] = m.ctrl;
  j["alt"] = m.alt;
  j["maj"] = m.maj;
  j["meta"] = m.meta;
  return j;
}

ordered_json vers_json(const Action& a) {
  ordered_json j = ordered_json::object();
  j["type"] = type_action(a);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Raccourci>) {
          j["code"] = propre(x.code);
          j["modificateurs"] = vers_json(x.modificateurs);
          j["affichage"] = propre(x.affichage);
        } else if constexpr (std::is_same_v<T, Application>) {
          j["chemin"] = propre(x.chemin);
          j["nom"] = propre(x.nom);
        } else if constexpr (std::is_same_v<T, Son>) {
          j["commande"] = nom_commande(x.commande);
        } else if constexpr (std::is_same_v<T, Minuteur>) {
          j["secondes"] = x.secondes;
        } else if constexpr (std::is_same_v<T, ActionMaison>) {
          j["entite"] = propre(x.entite);
        } else if constexpr (std::is_same_v<T, Adresse>) {
          j["adresse"] = propre(x.adresse);
        } else if constexpr (std::is_same_v<T, Texte>) {
          j["texte"] = propre(x.texte);
        } else {
          // The last branch takes whatever is left, so this check makes a new alternative of
          // Action a compile error until it has a branch of its own.
          static_assert(std::is_same_v<T, Plusieurs>);
          j["etapes"] = ordered_json::array();
          // Each step calls back into the overload for Action. Values that came through
          // lire_action go one level down only, since a step holding steps is refused there.
          for (const EtapeAction& e : x.etapes) j["etapes"].push_back(vers_json(e));
        }
      },
      a);
  return j;
}

ordered_json vers_json(const EtapeAction& e) {
  ordered_json j = ordered_json::object();
  j["pause"] = e.pause;
  j["action"] = vers_json(e.action);
  return j;
}

ordered_json vers_json(const Touche& t) {
  ordered_json j = ordered_json::object();
  j["id"] = propre(t.id);
  j["place"] = t.place;
  j["libelle"] = propre(t.libelle);
  j["couleur"] = propre(t.couleur);
  // Only when set, so a file of keys without pictures stays as it was.
  if (!t.image.empty()) j["image"] = propre(t.image);
  j["action"] = vers_json(t.action);
  return j;
}

ordered_json vers_json(const Page& p) {
  ordered_json j = ordered_json::object();
  j["nom"] = propre(p.nom);
  j["touches"] = ordered_json::array();
  for (const Touche& t : p.touches) j["touches"].push_back(vers_json(t));
  return j;
}

ordered_json vers_json(const Appareil& a) {
  ordered_json j = ordered_json::object();
  j["id"] = propre(a.id);
  j["nom"] = propre(a.nom);
  j["empreinte"] = propre(a.empreinte);
  // Written only when set, so a tablet without them stays as older versions wrote it.
  if (a.appaire_le) j["appaire_le"] = propre(*a.appaire_le);
  if (a.ecran_allume) j["ecran_allume"] = true;
  return j;
}

ordered_json vers_json(const Maison& m) {
  ordered_json j = ordered_json::object();
  j["url"] = propre(m.url);
  j["jeton"] = propre(m.jeton);
  return j;
}

// No choice is written as null, which lire_config reads back as no choice, so the difference from
// an explicit "en" survives a save.
ordered_json vers_json(std::optional<Langue> l) {
  if (!l) return nullptr;
  return nom_langue(*l);
}

ordered_json vers_json(const Config& c) {
  ordered_json j = ordered_json::object();
  j["pages"] = ordered_json::array();
  for (const Page& p : c.pages) j["pages"].push_back(vers_json(p));
  j["appareils"] = ordered_json::array();
  for (const Appareil& a : c.appareils) j["appareils"].push_back(vers_json(a));
  j["maison"] = vers_json(c.maison);
  j["langue"] = vers_json(c.langue);
  return j;
}

std::string ecrire_config(const Config& c) {
  // vers_json cleaned every text; `replace` only keeps dump from ever throwing.
  return vers_json(c).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// ---- Defaults ----

Config config_par_defaut() {
  // The shortcuts of the starting page use the platform's main modifier, meta or ctrl, so the
  // default settings differ between systems.
  Modificateurs principal;
  if (modificateur_principal() == ModificateurPrincipal::meta) {
    principal.meta = true;
  } else {
    principal.ctrl = true;
  }
  auto raccourci = [&](const char* code, const char* affichage) {
    return Action(Raccourci{code, principal, affichage});
  };
  // libelle is an English text that goes through traduire below, while couleur is copied as it
  // stands.
  struct Modele {
    const char* libelle;
    const char* couleur;
    Action action;
  };
  const Modele modeles[] = {
      {"Copy", "ivoire", raccourci("KeyC", "C")},
      {"Paste", "ivoire", raccourci("KeyV", "V")},
      {"Save", "bleu", raccourci("KeyS", "S")},
      {"Print", "ivoire", raccourci("KeyP", "P")},
      {"Previous", "noir", Son{CommandeSon::precedent}},
      {"Play", "vert", Son{CommandeSon::lecture}},
      {"Next", "noir", Son{CommandeSon::suivant}},
      {"Timer", "ambre", Minuteur{300}},
      {"Quieter", "noir", Son{CommandeSon::moins}},
      {"Louder", "noir", Son{CommandeSon::plus}},
      {"Mute", "rouge", Son{CommandeSon::muet}},
  };
  Page page;
  // The name and labels are translated once, here, and then are ordinary text: once the page is
  // saved, a change of language does not alter them.
  page.nom = traduire("Desk");
  for (std::size_t i = 0; i < std::size(modeles); ++i) {
    // The index gives both the id and the place: the fourth model, "Print", has index 3 and
    // becomes "depart3" at place 3. Inserting a model shifts the ids and places of those after it.
    page.touches.push_back(Touche{"depart" + std::to_string(i), static_cast<uint8_t>(i),
                                  traduire(modeles[i].libelle), modeles[i].couleur,
                                  modeles[i].action});
  }
  Config c;
  c.pages.push_back(std::move(page));
  return c;
}

// ---- Loading ----

namespace {

// absent is kept apart from echoue because only a missing file means a first start. After echoue,
// charger_config goes on with an empty text, which cannot be parsed, so it tries to set the file
// aside and returns the defaults.
enum class EtatFichier { lu, absent, echoue };

EtatFichier lire_octets(const fs::path& chemin, std::string& contenu) {
  // Without O_NONBLOCK, a FIFO at this name would hold start-up in open until a writer came.
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Only ENOENT means that there is no file; any other error, such as a refused permission, says
  // that something may be there.
  if (fd < 0) return errno == ENOENT ? EtatFichier::absent : EtatFichier::echoue;
  // Only a regular file is read: a device such as /dev/zero never ends, a FIFO may never
  // answer, a folder has no content.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return EtatFichier::echoue;
  }
  if (!lire_tout(fd, contenu, TAILLE_REGLAGES_MAX)) {
    ::close(fd);
    contenu.clear();
    return EtatFichier::echoue;
  }
  ::close(fd);
  // A file over the limit is refused whole, since parsing the part already read would treat a cut
  // text as the settings. The content is emptied so that the caller cannot use it.
  if (contenu.size() > TAILLE_REGLAGES_MAX) {
    contenu.clear();
    return EtatFichier::echoue;
  }
  return EtatFichier::lu;
}

// The first backup name not taken; none when the folder cannot be looked at, so that an
// existing backup is never replaced by mistake.
std::optional<fs::path> nom_de_secours(const fs::path& dossier) {
  for (uint64_t n = 1;; ++n) {
    // The names tried are reglages.illisible.json, then reglages.illisible-2.json,
    // reglages.illisible-3.json and so on.
    const fs::path p = dossier / (n == 1 ? std::string("reglages.illisible.json")
                                         : "reglages.illisible-" + std::to_string(n) + ".json");
    struct stat st;
    // lstat looks at the name itself, so even a link that leads nowhere counts as taken.
    if (::lstat(p.c_str(), &st) == 0) continue;
    if (errno == ENOENT) return p;
    return std::nullopt;
  }
}

// Counts how deep the parse goes and stops it past the limit; every other event is let by.
struct Profondeur {
  // The number of objects and arrays open at this point of the parse: "[[1]]" takes it to 2 and
  // back to 0.
  std::size_t niveau = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(json::binary_t&) { return true; }
  // Raised before the test, so a container at exactly PROFONDEUR_MAX passes and one nested inside
  // it returns false, which ends sax_parse.
  bool start_object(std::size_t) { return ++niveau <= PROFONDEUR_MAX; }
  bool key(std::string&) { return true; }
  bool end_object() {
    --niveau;
    return true;
  }
  bool start_array(std::size_t) { return ++niveau <= PROFONDEUR_MAX; }
  bool end_array() {
    --niveau;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }
};

// The repair's lenient reading (the last of a repeated member wins, a leading byte order mark
// is skipped), with the strict reader's depth limit. A first pass through the same lexer and
// grammar measures the depth without building anything: it fails exactly where the library's
// own parse would, and also past the limit, which then counts as unreadable.
json analyser_pour_reparer(const std::string& texte) {
  Profondeur p;
  // A discarded value is not an object, so charger_config answers it with the defaults, just like
  // a text that is not JSON.
  if (!json::sax_parse(texte, &p)) return json(json::value_t::discarded);
  // The false turns exceptions off: a failure would come back as a discarded value too.
  return json::parse(texte, nullptr, false);
}

// Starts from the defaults and replaces each part only when something readable is found for it, so
// the result has at least one page. Expects an object, which charger_config checks before the
// call.
Config reparer(const json& objet) {
  Config c = config_par_defaut();
  if (auto pages = objet.find("pages"); pages != objet.end() && pages->is_array()) {
    std::vector<Page> lues;
    for (const json& e : *pages) {
      if (!e.is_object()) continue;
      auto nom = e.find("nom");
      // A page needs a text as its name; without one it is dropped together with its keys.
      if (nom == e.end() || !nom->is_string()) continue;
      Page p;
      p.nom = nom->get<std::string>();
      if (auto touches = e.find("touches"); touches != e.end() && touches->is_array()) {
        for (const json& t : *touches) {
          // Keys are judged one by one: of three keys with one unreadable, two are kept. A page
          // that loses them all stays, with its name and no keys.
          if (auto touche = lire_touche(t)) p.touches.push_back(std::move(*touche));
        }
      }
      lues.push_back(std::move(p));
    }
    // When no page could be kept, the default one stays in place.
    if (!lues.empty()) c.pages = std::move(lues);
  }
  if (auto appareils = objet.find("appareils"); appareils != objet.end() && appareils->is_array()) {
    for (const json& a : *appareils) {
      // Read one at a time, so a damaged record does not cost the other tablets their pairing.
      if (auto appareil = lire_appareil(a)) c.appareils.push_back(std::move(*appareil));
    }
  }
  if (auto maison = objet.find("maison"); maison != objet.end()) {
    if (auto m = lire_maison(*maison)) c.maison = std::move(*m);
  }
  if (auto langue = objet.find("langue"); langue != objet.end()) {
    if (auto l = lire_langue(*langue)) c.langue = *l;
  }
  return c;
}

}  // namespace

Config charger_config(const fs::path& dossier) {
  const fs::path fichier = dossier / FICHIER;
  std::string contenu;
  // The only case in which the defaults are returned without touching the folder. Nothing is saved
  // either: the file first appears with a later enregistrer_config.
  if (lire_octets(fichier, contenu) == EtatFichier::absent) return config_par_defaut();

  // Settings that read well but have no page also go on to the repair, which puts the default page
  // in and keeps the tablets, the connection and the language.
  if (auto lue = lire_config(contenu); lue && !lue->pages.empty()) return std::move(*lue);

  // Unreadable: set it aside, never delete or overwrite it, then recover what can be read.
  const auto secours = nom_de_secours(dossier);
  const bool mis_de_cote = secours && ::rename(fichier.c_str(), secours->c_str()) == 0;

  // Invalid UTF-8 is replaced first, because the parser rejects it and one bad byte in a label
  // would otherwise lose everything.
  const json objet = analyser_pour_reparer(utf8_remplace(contenu));
  // Nothing can be recovered, and nothing is written: if the file was renamed, the next start
  // finds none and gets the defaults again.
  if (!objet.is_object()) return config_par_defaut();
  Config reparee = reparer(objet);
  // Without a backup, writing now would replace the only copy of the damaged file; the next
  // change saves the repaired settings instead.
  if (mis_de_cote) (void)enregistrer_config(dossier, reparee);
  return reparee;
}

// ---- Saving ----

namespace {

// Tries the folder itself first and goes up only when a parent is missing. For a/b/c with only a
// present, c fails with ENOENT, the call for a/b creates it, and c is tried again.
Attendu<void> creer_dossiers(const fs::path& d) {
  if (::mkdir(d.c_str(), 0777) == 0) return {};
  // Saved at once, since the calls that follow may overwrite errno before it is reported.
  int e = errno;
  // The last test ends the recursion at the root, whose parent path is the root itself.
  if (e == ENOENT && d.has_parent_path() && d.parent_path() != d) {
    if (auto r = creer_dossiers(d.parent_path()); !r) return r;
    if (::mkdir(d.c_str(), 0777) == 0) return {};
    e = errno;
  }
  struct stat st;
  // A mkdir that failed because the folder exists is a success, including when another process
  // made it in between. stat follows links, so a link to a folder is accepted; an ordinary file of
  // that name gives the saved error.
  if (::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return erreur_systeme(e);
}

}  // namespace

Attendu<void> enregistrer_config(const fs::path& dossier, const Config& c) {
  // An empty path means the current folder, which needs no creating; mkdir would fail on an empty
  // name.
  if (!dossier.empty()) {
    if (auto r = creer_dossiers(dossier); !r) return r;
  }
  // The temporary file lies beside the final one, so both are in the same folder and a rename
  // between them need not cross file systems.
  const fs::path temporaire = dossier / TEMPORAIRE;
  const fs::path fichier = dossier / FICHIER;
  // The whole text is built before the files are touched, so a failure while building it leaves
  // the saved settings as they were.
  const std::string texte = ecrire_config(c);

  // The file holds the Home Assistant token, so it is owner-only.
  return ecrire_fichier_atomique(fichier, temporaire, texte, 0600);
}
