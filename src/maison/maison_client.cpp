#include "maison/maison_client.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "maison/bibliotheque_curl.h"
#include "langue/langue.h"
#include "reglages/validation.h"

#if defined(__APPLE__)
// The Web PKI roots, embedded at build time: the system's libcurl would trust the keychain.
extern const char qm_racines[];
extern const std::size_t qm_racines_taille;
#endif

namespace {

std::mutex racines_essai_m;
std::string racines_essai;  // empty: the system's store

constexpr long DELAI_MS = 5000;
constexpr std::size_t CORPS_MAX = 20971520;

constexpr const char* JETON_REFUSE = "Home Assistant refuses the access token.";
constexpr const char* INTROUVABLE = "Device not found in Home Assistant.";
constexpr const char* ERREUR_STATUT = "Home Assistant answered with error {}.";
constexpr const char* SANS_REPONSE = "Home Assistant does not answer at this address.";
constexpr const char* ILLISIBLE = "Unreadable answer: is this really the Home Assistant address?";
// Not the server's fault: say what this computer lacks.
constexpr const char* SANS_CURL = "Home Assistant needs the libcurl library on this computer.";

// ---- One exchange.

struct Echange {
  const BibliothequeCurl* k = nullptr;
  CURL* curl = nullptr;
  bool garder_corps = false;
  bool tete = false;  // the head of the final answer came in
  long statut = 0;
  bool trop_long = false;
  std::string corps;
};

size_t sur_entete(char* donnees, size_t taille, size_t nombre, void* u) {
  auto* e = static_cast<Echange*>(u);
  const size_t n = taille * nombre;
  const std::string_view ligne(donnees, n);
  if (ligne == "\r\n" || ligne == "\n") {
    long code = 0;
    e->k->easy_getinfo(e->curl, CURLINFO_RESPONSE_CODE, &code);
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
  if (e->corps.size() + n > CORPS_MAX) {
    e->trop_long = true;
    return 0;
  }
  e->corps.append(donnees, n);
  return n;
}

// Freed through the library that made them.
struct LibererCurl {
  const BibliothequeCurl* k;
  void operator()(CURL* c) const { k->easy_cleanup(c); }
};
struct LibererListe {
  const BibliothequeCurl* k;
  void operator()(curl_slist* l) const { k->slist_free_all(l); }
};

// Sends one request. `corps_post` set: a POST with that JSON body; otherwise a GET whose body
// is returned. Messages never carry curl's own error text, which can hold the address.
Attendu<std::string> echanger(const Maison& maison, const std::string& chemin,
                              const std::optional<std::string>& corps_post) {
  if (!adresse_maison_bien_formee(maison.url)) return echec(traduire(SANS_REPONSE));
  if (!jeton_bien_forme(maison.jeton)) return echec(traduire(JETON_REFUSE));
  const BibliothequeCurl* k = bibliotheque_curl();
  if (!k) return echec(traduire(SANS_CURL));
  std::unique_ptr<CURL, LibererCurl> curl(k->easy_init(), LibererCurl{k});
  if (!curl) return echec(traduire(SANS_REPONSE));
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, LibererListe> entetes(nullptr, LibererListe{k});
  auto ajouter = [&](const std::string& ligne) {
    curl_slist* l = k->slist_append(entetes.get(), ligne.c_str());
    if (!l) return false;
    entetes.release();
    entetes.reset(l);
    return true;
  };
  bool pret = ajouter("Authorization: Bearer " + maison.jeton);
  if (corps_post) pret = pret && ajouter("Content-Type: application/json; charset=utf-8");

  Echange e;
  e.k = k;
  e.curl = c;
  e.garder_corps = !corps_post;
  const std::string adresse = maison.url + chemin;
#if defined(__APPLE__)
  curl_blob racines{const_cast<char*>(qm_racines), qm_racines_taille, CURL_BLOB_NOCOPY};
#endif
  std::string fichier_essai;
  {
    std::lock_guard l(racines_essai_m);
    fichier_essai = racines_essai;
  }

  auto regler = [&](CURLcode r) { pret = pret && r == CURLE_OK; };
  regler(k->easy_setopt(c, CURLOPT_URL, adresse.c_str()));
  regler(k->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  regler(k->easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1));
  regler(k->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  // An empty proxy also overrides the *_proxy environment variables.
  regler(k->easy_setopt(c, CURLOPT_PROXY, ""));
  regler(k->easy_setopt(c, CURLOPT_NOPROXY, "*"));
  regler(k->easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  regler(k->easy_setopt(c, CURLOPT_TIMEOUT_MS, DELAI_MS));
  regler(k->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  regler(k->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
#if defined(__APPLE__)
  // Only the embedded roots: the build's default bundle and folder are cleared.
  regler(k->easy_setopt(c, CURLOPT_CAINFO, nullptr));
  regler(k->easy_setopt(c, CURLOPT_CAPATH, nullptr));
  regler(k->easy_setopt(c, CURLOPT_CAINFO_BLOB, &racines));
#else
  // The system's store, as libcurl was built to find it (Debian: the ca-certificates bundle
  // and /etc/ssl/certs), read at each connection so that its updates apply at once.
  if (!fichier_essai.empty()) {
    regler(k->easy_setopt(c, CURLOPT_CAINFO, fichier_essai.c_str()));
    regler(k->easy_setopt(c, CURLOPT_CAPATH, nullptr));
  }
#endif
  regler(k->easy_setopt(c, CURLOPT_HTTPHEADER, entetes.get()));
  regler(k->easy_setopt(c, CURLOPT_HEADERFUNCTION, sur_entete));
  regler(k->easy_setopt(c, CURLOPT_HEADERDATA, &e));
  regler(k->easy_setopt(c, CURLOPT_WRITEFUNCTION, sur_corps));
  regler(k->easy_setopt(c, CURLOPT_WRITEDATA, &e));
  if (corps_post) {
    regler(k->easy_setopt(c, CURLOPT_POST, 1L));
    regler(k->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(corps_post->size())));
    regler(k->easy_setopt(c, CURLOPT_POSTFIELDS, corps_post->c_str()));
  } else {
    regler(k->easy_setopt(c, CURLOPT_HTTPGET, 1L));
  }
  // Never send a request whose safety options did not all take.
  if (!pret) return echec(traduire(SANS_REPONSE));

  const CURLcode resultat = k->easy_perform(c);
  if (!e.tete) return echec(traduire(SANS_REPONSE));
  if (e.statut == 401 || e.statut == 403) return echec(traduire(JETON_REFUSE));
  if (e.statut == 404) return echec(traduire(INTROUVABLE));
  if (e.statut >= 400) return echec(traduire_avec(ERREUR_STATUT, std::to_string(e.statut)));
  if (corps_post) return std::string();
  if (resultat != CURLE_OK || e.trop_long) return echec(traduire(ILLISIBLE));
  return std::move(e.corps);
}

Attendu<nlohmann::json> lire_json(const Maison& maison, const std::string& chemin) {
  auto corps = echanger(maison, chemin, std::nullopt);
  if (!corps) return echec(corps.erreur());
  return json_de_reponse(*corps);
}

}  // namespace

Attendu<nlohmann::json> json_de_reponse(std::string_view corps) {
  auto valeur = nlohmann::json::parse(corps, nullptr, false);
  if (valeur.is_discarded()) return echec(traduire(ILLISIBLE));
  return valeur;
}

Attendu<nlohmann::json> etats_de_reponse(std::string_view corps) {
  auto etats = json_de_reponse(corps);
  if (etats && !etats->is_array()) return echec(traduire(ILLISIBLE));
  return etats;
}

Attendu<nlohmann::json> lire_etat(const Maison& maison, const std::string& entite) {
  // Home Assistant holds no entity outside this form either.
  if (!entite_bien_formee(entite)) return echec(traduire(INTROUVABLE));
  return lire_json(maison, "/api/states/" + entite);
}

Attendu<nlohmann::json> lire_etats(const Maison& maison) {
  auto corps = echanger(maison, "/api/states", std::nullopt);
  if (!corps) return echec(corps.erreur());
  return etats_de_reponse(*corps);
}

Attendu<void> appeler_service(const Maison& maison, const std::string& domaine,
                              const std::string& service, const std::string& entite) {
  if (!entite_bien_formee(entite) || !mot_maison(domaine) || !mot_maison(service))
    return echec(traduire(INTROUVABLE));
  const std::string corps = nlohmann::json{{"entity_id", entite}}.dump();
  auto r = echanger(maison, "/api/services/" + domaine + "/" + service, corps);
  if (!r) return echec(r.erreur());
  return {};
}

void racines_pour_essais(std::string fichier) {
  std::lock_guard l(racines_essai_m);
  racines_essai = std::move(fichier);
}
