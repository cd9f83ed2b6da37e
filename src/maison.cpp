/*
 * Talks to a Home Assistant server over HTTP with libcurl and keeps the device states in the
 * shared data up to date. Requests go through echanger, which checks address and token, runs one
 * blocking transfer and turns a failure into a translated message. Its callers parse the JSON, and
 * rendre_etat reduces a state to a display text and an on/off flag. Both a key press and the
 * endless loop of veiller_maison store states through rafraichir, which finishes its network reads
 * before it opens the shared data. The last part lists devices sorted by name, with its own
 * Unicode lower-casing.
 */
#include "maison.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "etat.h"
#include "langue.h"
#include "utf8.h"

// The Web PKI roots, embedded at build time.
extern const char qm_racines[];
extern const std::size_t qm_racines_taille;

namespace {

// Bounds one whole transfer, connecting included. It applies to each request, not to a refresh:
// rafraichir with 4 devices may wait up to 4 times 5 seconds.
constexpr long DELAI_MS = 5000;
// 20 times 1024 times 1024 bytes. A body of exactly this size is still accepted, since sur_corps
// refuses only what goes beyond it.
constexpr std::size_t CORPS_MAX = 20971520;

// These English texts are also the keys that traduire looks up. A text reworded here no longer
// matches a catalogue entry under the old wording and would then appear in English.
constexpr const char* JETON_REFUSE = "Home Assistant refuses the access token.";
constexpr const char* INTROUVABLE = "Device not found in Home Assistant.";
constexpr const char* ERREUR_STATUT = "Home Assistant answered with error {}.";
constexpr const char* SANS_REPONSE = "Home Assistant does not answer at this address.";
constexpr const char* ILLISIBLE = "Unreadable answer: is this really the Home Assistant address?";

// ---- What goes into a request line.

bool car_identifiant(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool mot_sur(std::string_view s) {
  // all_of is true for an empty range, so without the first test "light." would pass entite_sure
  // with nothing after its dot.
  return !s.empty() && std::all_of(s.begin(), s.end(), car_identifiant);
}

// Entity ids go into the path as they are, so only the settings' own form is let through:
// no "/", "..", "?", "#", "%" or anything else that could change what the address means.
bool entite_sure(std::string_view id) {
  // Cuts at the first dot. A second one falls into the right half, where mot_sur rejects it:
  // "light.salon_2" passes, "light.a.b" does not.
  const auto point = id.find('.');
  return point != std::string_view::npos && mot_sur(id.substr(0, point)) &&
         mot_sur(id.substr(point + 1));
}

// Scheme, host and optional port only, so that the appended path stays the path.
bool adresse_sure(std::string_view url) {
  std::size_t debut;
  if (url.starts_with("http://")) {
    debut = 7;
  } else if (url.starts_with("https://")) {
    debut = 8;
  } else {
    return false;
  }
  if (url.size() == debut) return false;
  for (unsigned char c : url.substr(debut)) {
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
      return false;
  }
  return true;
}

// The token goes into a header line: a line break in it would add headers of its own.
bool jeton_sur(std::string_view jeton) {
  // Only printable ASCII passes, so tabs and accented letters are refused along with line breaks.
  return std::all_of(jeton.begin(), jeton.end(),
                     [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

// ---- One exchange.

struct Echange {
  // Borrowed from the unique_ptr in echanger, so that sur_entete can ask for the status code.
  CURL* curl = nullptr;
  // True for a GET only. When false, the callbacks stop the transfer instead of taking a body.
  bool garder_corps = false;
  bool tete = false;  // the head of the final answer came in
  long statut = 0;
  bool trop_long = false;
  std::string corps;
};

// libcurl calls this for each header line, including the blank one that ends a head, and that is
// where the status is settled. A "100 Continue" head ends with a blank line too, but its code is
// below 200 and it is passed over. Returning 0 for a non-empty line makes curl abort with a write
// error, which is how a POST ends as soon as its head is in.
size_t sur_entete(char* donnees, size_t taille, size_t nombre, void* u) {
  auto* e = static_cast<Echange*>(u);
  const size_t n = taille * nombre;
  const std::string_view ligne(donnees, n);
  if (ligne == "\r\n" || ligne == "\n") {
    long code = 0;
    curl_easy_getinfo(e->curl, CURLINFO_RESPONSE_CODE, &code);
    // Interim 1xx heads are followed by the real one.
    if (code >= 200 && !e->tete) {
      e->tete = true;
      e->statut = code;
      if (!e->garder_corps) return 0;  // a POST answer's body is not read
    }
  }
  return n;
}

size_t sur_corps(char* donnees, size_t taille, size_t nombre, void* u) {
  auto* e = static_cast<Echange*>(u);
  const size_t n = taille * nombre;
  if (!e->garder_corps) return 0;
  // Tested before appending, so corps never grows past CORPS_MAX. Returning 0 makes curl abort,
  // and trop_long records the reason for echanger.
  if (e->corps.size() + n > CORPS_MAX) {
    e->trop_long = true;
    return 0;
  }
  e->corps.append(donnees, n);
  return n;
}

void initialiser_curl() {
  static std::once_flag une_fois;
  // A key press and the watching loop can make their first request at the same time; call_once
  // lets one initialise libcurl while the other waits.
  std::call_once(une_fois, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters free the handle and the header list on each early return of echanger.
struct LibererCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LibererListe {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Sends one request. `corps_post` set: a POST with that JSON body; otherwise a GET whose body
// is returned. Messages never carry curl's own error text, which can hold the address.
Attendu<std::string> echanger(const Maison& maison, const std::string& chemin,
                              const std::optional<std::string>& corps_post) {
  // Both checks come before any connection is made. A bad address gives the same message as a
  // silent server, a bad token the same as an answer 401.
  if (!adresse_sure(maison.url)) return echec(traduire(SANS_REPONSE));
  if (!jeton_sur(maison.jeton)) return echec(traduire(JETON_REFUSE));
  initialiser_curl();
  std::unique_ptr<CURL, LibererCurl> curl(curl_easy_init());
  if (!curl) return echec(traduire(SANS_REPONSE));
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, LibererListe> entetes;
  // curl_slist_append returns the head of the extended list, or null with the old list untouched.
  // On success the old nodes belong to the new list, so they are released first; reset alone would
  // free nodes still in use.
  auto ajouter = [&](const std::string& ligne) {
    curl_slist* l = curl_slist_append(entetes.get(), ligne.c_str());
    if (!l) return false;
    entetes.release();
    entetes.reset(l);
    return true;
  };
  bool pret = ajouter("Authorization: Bearer " + maison.jeton);
  if (corps_post) pret = pret && ajouter("Content-Type: application/json; charset=utf-8");

  Echange e;
  e.curl = c;
  e.garder_corps = !corps_post;
  const std::string adresse = maison.url + chemin;
  // NOCOPY makes curl read the embedded roots in place, which works because they last as long as
  // the program.
  curl_blob racines{const_cast<char*>(qm_racines), qm_racines_taille, CURL_BLOB_NOCOPY};

  // Only remembers that an option failed. The remaining options are still set, and the single test
  // of pret before the transfer decides.
  auto regler = [&](CURLcode r) { pret = pret && r == CURLE_OK; };
  regler(curl_easy_setopt(c, CURLOPT_URL, adresse.c_str()));
  regler(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  regler(curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1));
  // A 3xx answer is thus taken as the final one. For a GET its body must then be JSON, so an HTML
  // redirect page ends as ILLISIBLE.
  regler(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  // An empty proxy also overrides the *_proxy environment variables.
  regler(curl_easy_setopt(c, CURLOPT_PROXY, ""));
  regler(curl_easy_setopt(c, CURLOPT_NOPROXY, "*"));
  // Keeps curl from using signals for its timeouts, which do not mix with several threads.
  regler(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  regler(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, DELAI_MS));
  regler(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  // The value 2 requires the certificate to carry the host name of the address; VERIFYPEER checks
  // only its chain up to a known root.
  regler(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  // Only the embedded roots: the build's default bundle and folder are cleared.
  regler(curl_easy_setopt(c, CURLOPT_CAINFO, nullptr));
  regler(curl_easy_setopt(c, CURLOPT_CAPATH, nullptr));
  regler(curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &racines));
  regler(curl_easy_setopt(c, CURLOPT_HTTPHEADER, entetes.get()));
  regler(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, sur_entete));
  regler(curl_easy_setopt(c, CURLOPT_HEADERDATA, &e));
  regler(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sur_corps));
  regler(curl_easy_setopt(c, CURLOPT_WRITEDATA, &e));
  if (corps_post) {
    regler(curl_easy_setopt(c, CURLOPT_POST, 1L));
    regler(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(corps_post->size())));
    // curl keeps this pointer without copying the bytes, so the caller's string must live until
    // the transfer ends. The same holds for the header list.
    regler(curl_easy_setopt(c, CURLOPT_POSTFIELDS, corps_post->c_str()));
  } else {
    regler(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));
  }
  // Never send a request whose safety options did not all take.
  if (!pret) return echec(traduire(SANS_REPONSE));

  const CURLcode resultat = curl_easy_perform(c);
  // The order of these tests matters. A POST that went well still ends with a curl write error,
  // because sur_entete stopped it, so resultat is looked at for a GET only. The status comes
  // before the body, so a 404 whose body was cut short is still reported as INTROUVABLE.
  if (!e.tete) return echec(traduire(SANS_REPONSE));
  if (e.statut == 401 || e.statut == 403) return echec(traduire(JETON_REFUSE));
  if (e.statut == 404) return echec(traduire(INTROUVABLE));
  // With status 500 the English message reads "Home Assistant answered with error 500."
  if (e.statut >= 400) return echec(traduire_avec(ERREUR_STATUT, std::to_string(e.statut)));
  if (corps_post) return std::string();
  if (resultat != CURLE_OK || e.trop_long) return echec(traduire(ILLISIBLE));
  // A member is not moved implicitly on return; without std::move the whole body, up to 20 MiB,
  // would be copied.
  return std::move(e.corps);
}

Attendu<nlohmann::json> lire_json(const Maison& maison, const std::string& chemin) {
  auto corps = echanger(maison, chemin, std::nullopt);
  // The message is already translated, so it is passed on unchanged.
  if (!corps) return echec(corps.erreur());
  return json_de_reponse(*corps);
}

}  // namespace

Attendu<nlohmann::json> json_de_reponse(std::string_view corps) {
  // With exceptions turned off, parse returns a discarded value for malformed text, so a bad
  // answer becomes an error value and nothing is thrown.
  auto valeur = nlohmann::json::parse(corps, nullptr, false);
  if (valeur.is_discarded()) return echec(traduire(ILLISIBLE));
  return valeur;
}

Attendu<nlohmann::json> etats_de_reponse(std::string_view corps) {
  auto etats = json_de_reponse(corps);
  // Valid JSON of another shape, such as an object, is refused here, so callers that get a value
  // can rely on an array.
  if (etats && !etats->is_array()) return echec(traduire(ILLISIBLE));
  return etats;
}

Attendu<nlohmann::json> lire_etat(const Maison& maison, const std::string& entite) {
  // Home Assistant holds no entity outside this form either.
  if (!entite_sure(entite)) return echec(traduire(INTROUVABLE));
  return lire_json(maison, "/api/states/" + entite);
}

Attendu<nlohmann::json> lire_etats(const Maison& maison) {
  auto corps = echanger(maison, "/api/states", std::nullopt);
  if (!corps) return echec(corps.erreur());
  return etats_de_reponse(*corps);
}

Attendu<void> appeler_service(const Maison& maison, const std::string& domaine,
                              const std::string& service, const std::string& entite) {
  // Domain and service become parts of the path, so they pass the same character test as an entity
  // id. The id itself goes into the body, and being plain ASCII by then it cannot make dump throw
  // over invalid UTF-8.
  if (!entite_sure(entite) || !mot_sur(domaine) || !mot_sur(service))
    return echec(traduire(INTROUVABLE));
  const std::string corps = nlohmann::json{{"entity_id", entite}}.dump();
  auto r = echanger(maison, "/api/services/" + domaine + "/" + service, corps);
  if (!r) return echec(r.erreur());
  return {};
}

// ---- The device keys.

std::string_view domaine_de(std::string_view entite) {
  // Without a dot, find gives npos and the whole id comes back. The result is a view into entite
  // and must not outlive it.
  return entite.substr(0, entite.find('.'));
}

std::string_view service_de(std::string_view domaine) {
  for (const Domaine& d : DOMAINES)
    if (d.nom == domaine) return d.service;
  // An empty view means that the domain has no service to call; appuyer_maison then has nothing to
  // send.
  return {};
}

// Blocks the caller for the service call, the pause and one state read. The result tells only how
// the service call went: if reading the state back fails, rafraichir deals with it and the press
// still counts as a success.
Resultat appuyer_maison(Partage& p, const Maison& maison, const std::string& entite) {
  if (maison.url.empty()) return Resultat::echec(traduire("Home Assistant is not connected yet."));
  const std::string_view domaine = domaine_de(entite);
  const std::string_view service = service_de(domaine);
  if (service.empty()) return Resultat::succes();
  auto appel = appeler_service(maison, std::string(domaine), std::string(service), entite);
  if (!appel) return Resultat::echec(appel.erreur());
  // Lets the device settle, so the state read back is the new one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rafraichir(p, maison, {entite});
  return Resultat::succes();
}

namespace {

// The raw state on the left, the English text given to traduire on the right. A state missing here
// is shown as it came, with its unit if it has one.
constexpr std::pair<std::string_view, std::string_view> MOTS[] = {
    {"on", "On"},           {"off", "Off"},         {"open", "Open"},     {"closed", "Closed"},
    {"opening", "Opening"}, {"closing", "Closing"}, {"locked", "Locked"}, {"unlocked", "Unlocked"},
    {"home", "Home"},       {"not_home", "Away"},
};

// The raw states that set allume: "opening" counts, "closing" and "locked" do not.
constexpr std::string_view ALLUMES[] = {"on", "open", "home", "opening", "unlocked"};

bool chiffre(char c) { return c >= '0' && c <= '9'; }

// An optional sign, then digits with an optional point and exponent, or inf, infinity, nan.
bool lit_comme_nombre(std::string_view s) {
  // Reads the text by hand without converting it. "-12.5e3", ".5", "5." and "-inf" pass; "", ".",
  // "1e" and "12 km" do not.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::string bas(s);
  for (char& c : bas) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (bas == "inf" || bas == "infinity" || bas == "nan") return true;
  std::size_t i = 0, entiers = 0, decimales = 0;
  while (i < s.size() && chiffre(s[i])) ++i, ++entiers;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && chiffre(s[i])) ++i, ++decimales;
  }
  if (entiers + decimales == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exposant = 0;
    while (i < s.size() && chiffre(s[i])) ++i, ++exposant;
    if (exposant == 0) return false;
  }
  return i == s.size();
}

// The shortest decimal that reads back as the same value, with neither exponent nor ".0".
std::string decimal(const nlohmann::json& t) {
  // Integers are printed as such because a double cannot hold each 64-bit value: 9007199254740993
  // would change. The unsigned test comes first since is_number_integer is true for unsigned
  // values too, and those above the int64_t range would not survive the second line.
  if (t.is_number_unsigned()) return std::to_string(t.get<uint64_t>());
  if (t.is_number_integer()) return std::to_string(t.get<int64_t>());
  // Fixed notation needs 309 digits for the largest double and fewer than 330 characters for the
  // smallest, so the buffer has room for each of them. 21.0 gives "21" and 21.5 gives "21.5".
  char tampon[400];
  auto [fin, erreur] = std::to_chars(tampon, tampon + sizeof tampon, t.get<double>(),
                                     std::chars_format::fixed);
  if (erreur != std::errc()) return {};
  return std::string(tampon, fin);
}

}  // namespace

// Picks the text in a fixed order: unknown or unavailable, then the temperature of weather and
// climate, then scenes and scripts, then the words of MOTS, and last the raw state with its unit.
// An answer that is no object, or has no text under "state", counts as unknown. The flag comes
// from the raw state before any of these returns, so it is set whichever one is taken.
EtatMaison rendre_etat(std::string_view entite, const nlohmann::json& reponse) {
  std::string etat_ha = "unknown";
  const nlohmann::json* attributs = nullptr;
  if (reponse.is_object()) {
    if (auto it = reponse.find("state"); it != reponse.end() && it->is_string())
      etat_ha = it->get<std::string>();
    if (auto it = reponse.find("attributes"); it != reponse.end() && it->is_object())
      attributs = &*it;
  }
  // Returns a pointer into reponse, or null when the attribute is missing or there are no
  // attributes at all.
  auto attribut = [&](const char* nom) -> const nlohmann::json* {
    if (!attributs) return nullptr;
    auto it = attributs->find(nom);
    return it == attributs->end() ? nullptr : &*it;
  };
  auto texte_de = [&](const char* nom) -> std::optional<std::string> {
    const nlohmann::json* v = attribut(nom);
    // An attribute that is not text counts as missing, so a null unit adds nothing to the value.
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };

  const std::string_view domaine = domaine_de(entite);
  const bool a_lancer = domaine == "scene" || domaine == "script";
  EtatMaison e;
  e.allume = std::find(std::begin(ALLUMES), std::end(ALLUMES), etat_ha) != std::end(ALLUMES);

  if (etat_ha == "unknown" || etat_ha == "unavailable") {
    // A scene or script can be started whatever its state, so it keeps its "Run" here as well.
    e.valeur = traduire(a_lancer ? "Run" : "Unavailable");
    return e;
  }
  if (domaine == "weather" || domaine == "climate") {
    // For climate devices "temperature" is the target that was set; the measured value is in
    // "current_temperature".
    const nlohmann::json* t = attribut(domaine == "weather" ? "temperature" : "current_temperature");
    if (t && t->is_number()) {
      const auto unite = texte_de("temperature_unit");
      // In French, 21.5 with the unit "°C" gives "21,5 °C", and without a unit "21,5°" with no
      // space.
      e.valeur = nombre_local(decimal(*t) + (unite ? " " + *unite : std::string("°")));
    } else {
      e.valeur = etat_ha;
    }
    return e;
  }
  if (a_lancer) {
    e.valeur = traduire("Run");
    return e;
  }
  for (const auto& [etat, mot] : MOTS) {
    if (etat == etat_ha) {
      e.valeur = traduire(mot);
      return e;
    }
  }
  // Only a number gets the decimal comma. The text is kept rather than parsed and printed again,
  // so "3.20" becomes "3,20" with its last zero.
  e.valeur = lit_comme_nombre(etat_ha) ? nombre_local(etat_ha) : etat_ha;
  // Added after the conversion, so a point inside the unit stays a point.
  if (const auto unite = texte_de("unit_of_measurement")) e.valeur += " " + *unite;
  return e;
}

// Reads each id in turn over the network and only then opens the Modification, so slow answers are
// awaited without it. A failed read is kept as an empty optional and later removes the stored
// state, so an old value does not linger.
void rafraichir(Partage& p, const Maison& maison, const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, std::optional<EtatMaison>>> lus;
  lus.reserve(ids.size());
  for (const std::string& id : ids) {
    auto etat = lire_etat(maison, id);
    lus.emplace_back(id, etat ? std::optional(rendre_etat(id, *etat)) : std::nullopt);
  }

  Modification m(p);
  Etat& e = m.etat();
  // Results read with a connection that is no longer the one in force are stale.
  if (e.config.maison.url != maison.url || e.config.maison.jeton != maison.jeton) return;
  // Compares before writing, so that changee is reached only when something differs. A failed read
  // is a change only if a state was stored; a good one is a change if the device is new or its
  // text or flag differs.
  const bool change = std::any_of(lus.begin(), lus.end(), [&](const auto& lu) {
    auto it = e.etats_maison.find(lu.first);
    if (!lu.second) return it != e.etats_maison.end();
    return it == e.etats_maison.end() || it->second.valeur != lu.second->valeur ||
           it->second.allume != lu.second->allume;
  });
  if (!change) return;
  for (auto& [id, etat] : lus) {
    if (etat) {
      e.etats_maison[id] = std::move(*etat);
    } else {
      e.etats_maison.erase(id);
    }
  }
  m.changee();
}

void veiller_une_fois(Partage& p) {
  Maison copie;
  std::vector<std::string> ids;
  {
    // This block copies what the refresh needs and ends before rafraichir, which opens a
    // Modification of its own on the same data.
    Modification m(p);
    const Etat& e = m.etat();
    if (!e.derniere_visite || e.config.maison.url.empty()) return;
    const auto ecoule =
        std::chrono::duration_cast<std::chrono::seconds>(Monotone::now() - *e.derniere_visite);
    // The cast drops fractions, so 44.9 seconds count as 44 and the devices are still read;
    // reading stops once 45 seconds have passed.
    if (ecoule.count() > 44) return;
    // Besides serving the requests, the copy lets rafraichir notice that the address or token was
    // changed while it was reading.
    copie = e.config.maison;
    for (const Page& page : e.config.pages)
      for (const Touche& t : page.touches)
        if (const auto* a = std::get_if<ActionMaison>(&t.action)) ids.push_back(a->entite);
  }
  std::sort(ids.begin(), ids.end());
  // unique removes only neighbours, hence the sort before it. A device used by several keys is
  // then read once per cycle.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (!ids.empty()) rafraichir(p, copie, ids);
}

[[noreturn]] void veiller_maison(Partage& p) {
  for (;;) {
    // The pause starts when a cycle ends, so a slow cycle delays the next one and two never
    // overlap in this loop.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The thread must outlive any one failed cycle.
    try {
      veiller_une_fois(p);
    } catch (const std::exception&) {
    }
  }
}

Attendu<std::vector<Entite>> liste_entites(const Maison& maison) {
  auto etats = lire_etats(maison);
  if (!etats) return echec(etats.erreur());
  return entites_de(*etats);
}

// Entries that are not objects, have no text under "entity_id" or belong to a domain outside
// DOMAINES are skipped without failing the list. A device without a text "friendly_name" goes
// under its id.
std::vector<Entite> entites_de(const nlohmann::json& etats) {
  std::vector<std::pair<std::string, Entite>> gardees;  // lowered name, entry
  if (!etats.is_array()) return {};
  for (const nlohmann::json& etat : etats) {
    if (!etat.is_object()) continue;
    auto id = etat.find("entity_id");
    if (id == etat.end() || !id->is_string()) continue;
    const std::string& entite = id->get_ref<const std::string&>();
    if (std::none_of(std::begin(DOMAINES), std::end(DOMAINES),
                     [&](const Domaine& d) { return d.nom == domaine_de(entite); }))
      continue;
    std::string nom = entite;
    if (auto attributs = etat.find("attributes"); attributs != etat.end() && attributs->is_object()) {
      if (auto n = attributs->find("friendly_name"); n != attributs->end() && n->is_string())
        nom = n->get<std::string>();
    }
    // Made once per device rather than at each comparison of the sort, and before nom is moved
    // into the entry.
    std::string cle = minuscules(nom);
    gardees.emplace_back(std::move(cle), Entite{entite, std::move(nom)});
  }
  // Keys compare byte by byte, which for UTF-8 is code point order: "écran" (C3 A9 first) comes
  // after "zone" (7A first). Devices with equal keys keep the order of the answer.
  std::stable_sort(gardees.begin(), gardees.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entite> liste;
  liste.reserve(gardees.size());
  for (auto& g : gardees) liste.push_back(std::move(g.second));
  return liste;
}

// ---- Lower case.

namespace {

// Runs of the simple lower-case mapping of Unicode 14.0: every `pas`-th code point from
// `premier` to `dernier` maps to itself plus `ecart`.
struct Plage {
  char32_t premier, dernier;
  // Signed because some capitals map downwards: 0x178 with -121 gives 0xFF.
  int32_t ecart;
  // 2 where capitals and small letters alternate: in the run from 0x100, 0x100 becomes 0x101,
  // while 0x101 is off the step and stays as it is.
  uint8_t pas;
};

// The runs must stay in ascending order and must not overlap, because minuscule searches them by
// halves on dernier. 0x130 is left out on purpose of the single-code-point mapping: minuscules
// handles it itself.
constexpr Plage MINUSCULES[] = {
    {0x41, 0x5A, 32, 1}, {0xC0, 0xD6, 32, 1}, {0xD8, 0xDE, 32, 1}, {0x100, 0x12E, 1, 2},
    {0x132, 0x136, 1, 2}, {0x139, 0x147, 1, 2}, {0x14A, 0x176, 1, 2}, {0x178, 0x178, -121, 1},
    {0x179, 0x17D, 1, 2}, {0x181, 0x181, 210, 1}, {0x182, 0x184, 1, 2}, {0x186, 0x186, 206, 1},
    {0x187, 0x187, 1, 1}, {0x189, 0x18A, 205, 1}, {0x18B, 0x18B, 1, 1}, {0x18E, 0x18E, 79, 1},
    {0x18F, 0x18F, 202, 1}, {0x190, 0x190, 203, 1}, {0x191, 0x191, 1, 1}, {0x193, 0x193, 205, 1},
    {0x194, 0x194, 207, 1}, {0x196, 0x196, 211, 1}, {0x197, 0x197, 209, 1}, {0x198, 0x198, 1, 1},
    {0x19C, 0x19C, 211, 1}, {0x19D, 0x19D, 213, 1}, {0x19F, 0x19F, 214, 1}, {0x1A0, 0x1A4, 1, 2},
    {0x1A6, 0x1A6, 218, 1}, {0x1A7, 0x1A7, 1, 1}, {0x1A9, 0x1A9, 218, 1}, {0x1AC, 0x1AC, 1, 1},
    {0x1AE, 0x1AE, 218, 1}, {0x1AF, 0x1AF, 1, 1}, {0x1B1, 0x1B2, 217, 1}, {0x1B3, 0x1B5, 1, 2},
    {0x1B7, 0x1B7, 219, 1}, {0x1B8, 0x1B8, 1, 1}, {0x1BC, 0x1BC, 1, 1}, {0x1C4, 0x1C4, 2, 1},
    {0x1C5, 0x1C5, 1, 1}, {0x1C7, 0x1C7, 2, 1}, {0x1C8, 0x1C8, 1, 1}, {0x1CA, 0x1CA, 2, 1},
    {0x1CB, 0x1DB, 1, 2}, {0x1DE, 0x1EE, 1, 2}, {0x1F1, 0x1F1, 2, 1}, {0x1F2, 0x1F4, 1, 2},
    {0x1F6, 0x1F6, -97, 1}, {0x1F7, 0x1F7, -56, 1}, {0x1F8, 0x21E, 1, 2}, {0x220, 0x220, -130, 1},
    {0x222, 0x232, 1, 2}, {0x23A, 0x23A, 10795, 1}, {0x23B, 0x23B, 1, 1}, {0x23D, 0x23D, -163, 1},
    {0x23E, 0x23E, 10792, 1}, {0x241, 0x241, 1, 1}, {0x243, 0x243, -195, 1}, {0x244, 0x244, 69, 1},
    {0x245, 0x245, 71, 1}, {0x246, 0x24E, 1, 2}, {0x370, 0x372, 1, 2}, {0x376, 0x376, 1, 1},
    {0x37F, 0x37F, 116, 1}, {0x386, 0x386, 38, 1}, {0x388, 0x38A, 37, 1}, {0x38C, 0x38C, 64, 1},
    {0x38E, 0x38F, 63, 1}, {0x391, 0x3A1, 32, 1}, {0x3A3, 0x3AB, 32, 1}, {0x3CF, 0x3CF, 8, 1},
    {0x3D8, 0x3EE, 1, 2}, {0x3F4, 0x3F4, -60, 1}, {0x3F7, 0x3F7, 1, 1}, {0x3F9, 0x3F9, -7, 1},
    {0x3FA, 0x3FA, 1, 1}, {0x3FD, 0x3FF, -130, 1}, {0x400, 0x40F, 80, 1}, {0x410, 0x42F, 32, 1},
    {0x460, 0x480, 1, 2}, {0x48A, 0x4BE, 1, 2}, {0x4C0, 0x4C0, 15, 1}, {0x4C1, 0x4CD, 1, 2},
    {0x4D0, 0x52E, 1, 2}, {0x531, 0x556, 48, 1}, {0x10A0, 0x10C5, 7264, 1},
    {0x10C7, 0x10C7, 7264, 1}, {0x10CD, 0x10CD, 7264, 1}, {0x13A0, 0x13EF, 38864, 1},
    {0x13F0, 0x13F5, 8, 1}, {0x1C90, 0x1CBA, -3008, 1}, {0x1CBD, 0x1CBF, -3008, 1},
    {0x1E00, 0x1E94, 1, 2}, {0x1E9E, 0x1E9E, -7615, 1}, {0x1EA0, 0x1EFE, 1, 2},
    {0x1F08, 0x1F0F, -8, 1}, {0x1F18, 0x1F1D, -8, 1}, {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1}, {0x1F48, 0x1F4D, -8, 1}, {0x1F59, 0x1F5F, -8, 2},
    {0x1F68, 0x1F6F, -8, 1}, {0x1F88, 0x1F8F, -8, 1}, {0x1F98, 0x1F9F, -8, 1},
    {0x1FA8, 0x1FAF, -8, 1}, {0x1FB8, 0x1FB9, -8, 1}, {0x1FBA, 0x1FBB, -74, 1},
    {0x1FBC, 0x1FBC, -9, 1}, {0x1FC8, 0x1FCB, -86, 1}, {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD8, 0x1FD9, -8, 1}, {0x1FDA, 0x1FDB, -100, 1}, {0x1FE8, 0x1FE9, -8, 1},
    {0x1FEA, 0x1FEB, -112, 1}, {0x1FEC, 0x1FEC, -7, 1}, {0x1FF8, 0x1FF9, -128, 1},
    {0x1FFA, 0x1FFB, -126, 1}, {0x1FFC, 0x1FFC, -9, 1}, {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1}, {0x212B, 0x212B, -8262, 1}, {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1}, {0x2183, 0x2183, 1, 1}, {0x24B6, 0x24CF, 26, 1},
    {0x2C00, 0x2C2F, 48, 1}, {0x2C60, 0x2C60, 1, 1}, {0x2C62, 0x2C62, -10743, 1},
    {0x2C63, 0x2C63, -3814, 1}, {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1}, {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1},
    {0x2C70, 0x2C70, -10782, 1}, {0x2C72, 0x2C72, 1, 1}, {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1}, {0x2C80, 0x2CE2, 1, 2}, {0x2CEB, 0x2CED, 1, 2},
    {0x2CF2, 0x2CF2, 1, 1}, {0xA640, 0xA66C, 1, 2}, {0xA680, 0xA69A, 1, 2}, {0xA722, 0xA72E, 1, 2},
    {0xA732, 0xA76E, 1, 2}, {0xA779, 0xA77B, 1, 2}, {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2}, {0xA78B, 0xA78B, 1, 1}, {0xA78D, 0xA78D, -42280, 1},
    {0xA790, 0xA792, 1, 2}, {0xA796, 0xA7A8, 1, 2}, {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1}, {0xA7B4, 0xA7C2, 1, 2},
    {0xA7C4, 0xA7C4, -48, 1}, {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1},
    {0xA7C7, 0xA7C9, 1, 2}, {0xA7D0, 0xA7D0, 1, 1}, {0xA7D6, 0xA7D8, 1, 2}, {0xA7F5, 0xA7F5, 1, 1},
    {0xFF21, 0xFF3A, 32, 1}, {0x10400, 0x10427, 40, 1}, {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1}, {0x1057C, 0x1058A, 39, 1}, {0x1058C, 0x10592, 39, 1},
    {0x10594, 0x10595, 39, 1}, {0x10C80, 0x10CB2, 64, 1}, {0x118A0, 0x118BF, 32, 1},
    {0x16E40, 0x16E5F, 32, 1}, {0x1E900, 0x1E921, 34, 1},
};

char32_t minuscule(char32_t c) {
  // Finds the first run that does not end before c, which may still begin after it: 0x5B lands on
  // the run from 0xC0, and the next test returns it unchanged. 0xC9 lands on the same run and
  // becomes 0xE9.
  auto it = std::lower_bound(std::begin(MINUSCULES), std::end(MINUSCULES), c,
                             [](const Plage& p, char32_t v) { return p.dernier < v; });
  if (it == std::end(MINUSCULES) || c < it->premier || (c - it->premier) % it->pas != 0) return c;
  // Added as signed numbers since ecart may be negative; code points end at 0x10FFFF, well inside
  // int32_t.
  return static_cast<char32_t>(static_cast<int32_t>(c) + it->ecart);
}

// The first byte carries the length mark and the top bits, each further byte six bits. For 0xE9
// the two-byte case gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void ecrire_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string minuscules(std::string_view texte) {
  std::string resultat;
  // Only a first size, since lower-casing can lengthen the text: 0x130 takes two bytes and its
  // replacement three.
  resultat.reserve(texte.size());
  while (!texte.empty()) {
    const auto [c, n] = lire_point(texte);
    // A length of 0 means that no code point was read. One byte is copied as it is, so the loop
    // still advances and the bytes after it get their own chance.
    if (n == 0) {
      resultat += texte[0];
      texte.remove_prefix(1);
      continue;
    }
    texte.remove_prefix(n);
    if (c == 0x130) {
      // The one unconditional mapping to two code points: i and a combining dot above.
      resultat += "i\xCC\x87";
      continue;
    }
    ecrire_utf8(resultat, minuscule(c));
  }
  return resultat;
}
