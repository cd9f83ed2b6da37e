#include "api/api_reglages.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "actions/actions.h"
#include "api/adresses.h"
#include "reglages/config.h"
#include "api/connexion.h"
#include "etat/etat.h"
#include "base/json_strict.h"
#include "langue/langue.h"
#include "maison/maison.h"
#include "platform/plateforme.h"
#include "api/qr.h"
#include "base/utf8.h"
#include "reglages/images.h"
#include "reglages/validation.h"

using nlohmann::json;

namespace {

// The project version, given by the build.
constexpr const char* VERSION_PROGRAMME = QM_VERSION;

// A tablet's name, in characters after trimming.
constexpr std::size_t NOM_TABLETTE_MAX = 40;

Reponse illisible() { return Reponse::erreur(400, traduire("Unreadable request.")); }

Reponse echec_enregistrement(const std::string& erreur) {
  return Reponse::erreur(422, traduire_avec("Could not save: {}", erreur));
}

// The body read and parsed into a record, or the answer to send instead.
template <class T, class F>
Attendu<T, Reponse> lire_corps_json(Requete& r, F&& lire) {
  auto corps = lire_corps(r);
  if (!corps) return echec(corps.erreur());
  auto v = lire_document(*corps, lire);
  if (!v) return echec(illisible());
  return std::move(*v);
}

struct DemandePages {
  std::vector<Page> pages;
  bool essai = false;  // check only: an import asks before it replaces anything
};
Attendu<DemandePages> lire_pages(const json& v) {
  LecteurJson l(v, {"pages", "essai"});
  DemandePages d;
  l.liste("pages", d.pages, lire_page);
  l.booleen("essai", d.essai, Presence::facultatif);
  return l.fin(std::move(d));
}

struct DemandeOubli {
  std::string id;
};
Attendu<DemandeOubli> lire_oubli(const json& v) {
  LecteurJson l(v, {"id"});
  DemandeOubli d;
  l.texte("id", d.id);
  return l.fin(std::move(d));
}

// A change to one paired tablet: members left out stay as they are.
struct DemandeAppareil {
  std::string id;
  std::optional<std::string> nom;
  std::optional<bool> ecran_allume;
};
Attendu<DemandeAppareil> lire_demande_appareil(const json& v) {
  LecteurJson l(v, {"id", "nom", "ecran_allume"});
  DemandeAppareil d;
  l.texte("id", d.id);
  if (l.brut("nom")) {
    d.nom.emplace();
    l.texte("nom", *d.nom);
  }
  if (l.brut("ecran_allume")) {
    d.ecran_allume.emplace();
    l.booleen("ecran_allume", *d.ecran_allume);
  }
  return l.fin(std::move(d));
}

// The settings API's own one-member request record.
struct Demande {
  Langue langue = Langue::en;
};
Attendu<Demande> lire_demande_langue(const json& v) {
  LecteurJson l(v, {"langue"});
  Demande d;
  l.valeur("langue", d.langue, lire_langue);
  return l.fin(std::move(d));
}

json vue_reglages(Partage& p) {
  // Interfaces, the platform and child programs are asked before the lock is taken.
  const std::vector<std::string> adresses = adresses_locales();
  const std::optional<std::string> local = nom_local(p.plateforme);
  const bool clavier = p.plateforme.acces_clavier();
  const std::string systeme = p.plateforme.systeme();

  const Lecture l(p);
  const Etat& e = l.etat();
  // The conversion sorts the members in byte order at every level, unlike the file's layout.
  json pages = json::array();
  for (const Page& page : e.config.pages) {
    json vue_page = json(vers_json(page));
    // Keys whose picture was gone at start-up, until the next save of the pages.
    if (!e.images_absentes.empty())
      for (json& t : vue_page.at("touches"))
        if (e.images_absentes.count(t.value("id", std::string())) != 0) t["image_absente"] = true;
    pages.push_back(std::move(vue_page));
  }
  json appareils = json::array();
  for (const Appareil& a : e.config.appareils) {
    json item = {{"id", a.id}, {"nom", a.nom}};
    if (a.appaire_le) item["appaire_le"] = *a.appaire_le;
    if (a.ecran_allume) item["ecran_allume"] = true;
    // Cut to the minute, so the page's periodic read sees a change at most once a minute.
    if (auto vu = e.vus.find(a.id); vu != e.vus.end())
      item["vu"] = horodatage_utc(std::chrono::floor<std::chrono::minutes>(vu->second));
    appareils.push_back(std::move(item));
  }
  return {
      {"pages", std::move(pages)},
      {"appareils", std::move(appareils)},
      {"maison", {{"url", e.config.maison.url}, {"relie", !e.config.maison.jeton.empty()}}},
      {"code", e.appairage.code},
      {"adresses", adresses},
      {"nomLocal", local ? json(*local) : json(nullptr)},
      {"port", p.port},
      {"clavier", clavier},
      {"systeme", systeme},
      {"version", VERSION_PROGRAMME},
  };
}

Reponse vue(Partage& p) { return Reponse::succes(vue_reglages(p)); }

// What a change does once its copy is saved and published.
struct Suites {
  // Device states were read (and translated) for the old connection or language: emptied,
  // as a change of their own.
  bool vider_maison = false;
  // The language the program speaks from now on, and the menu follows.
  std::optional<Langue> langue;
};

// Copies the settings in force, lets `modifier` edit the copy, saves it and makes it the
// settings in force, then answers the fresh view. The whole change is one holding of the lock,
// so tablets are woken once, after it is released. A failed write answers 422 and leaves
// everything in memory as it was. A `modifier` that returns an optional answer refuses the
// change by returning one, under the same lock as the change it would have made.
template <class F>
Reponse changer_reglages(Partage& p, F&& modifier, const Suites& suites = {}) {
  {
    Modification m(p);
    Config copie = m.lue().config;
    if constexpr (std::is_void_v<decltype(modifier(copie))>) {
      modifier(copie);
    } else {
      if (std::optional<Reponse> refus = modifier(copie)) return std::move(*refus);
    }
    auto ecrit = enregistrer_config(p.dossier, copie);
    if (!ecrit) return echec_enregistrement(ecrit.erreur());
    publier(m, std::move(copie));
    // Switched inside the same holding, so that two concurrent changes cannot leave the
    // program speaking one language while the file holds the other.
    if (suites.langue) definir_langue(*suites.langue == Langue::fr);
    if (suites.vider_maison) {
      m.etat().etats_maison.clear();
      m.changee();
    }
  }
  if (suites.langue) p.rafraichir_menu.appeler();
  return vue(p);
}

// The address a tablet types, as a QR code for its camera; nothing without a private address.
Reponse qr(Partage& p) {
  const std::vector<std::string> adresses = adresses_locales();
  if (adresses.empty()) return Reponse::succes({{"adresse", ""}, {"modules", json::array()}});
  const std::string adresse = "http://" + adresses.front() + ":" + std::to_string(p.port) + "/";
  return Reponse::succes({{"adresse", adresse}, {"modules", modules_qr(adresse)}});
}

Reponse applications(Partage& p) {
  Plateforme& pf = p.plateforme;
  std::vector<Appli> liste;
  for (const auto& dossier : pf.dossiers_applications()) chercher_applications(pf, dossier, liste, true);
  // Built-in entries come after the scanned ones, so an installed app of the same name wins.
  for (auto& [nom, chemin] : pf.applications_integrees()) liste.push_back({nom, chemin});

  std::vector<std::pair<std::string, Appli>> cles;
  cles.reserve(liste.size());
  for (auto& a : liste) {
    std::string cle = minuscules(a.nom);
    cles.emplace_back(std::move(cle), std::move(a));
  }
  std::stable_sort(cles.begin(), cles.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

  std::vector<const Appli*> gardees;
  const std::string* precedent = nullptr;
  for (const auto& [cle, a] : cles) {
    if (precedent && *precedent == a.nom) continue;
    gardees.push_back(&a);
    precedent = &a.nom;
  }

  // The icons, looked up for the whole list at once; each file read and checked once, even
  // when several apps share it.
  std::vector<std::filesystem::path> entrees;
  entrees.reserve(gardees.size());
  for (const Appli* a : gardees) entrees.emplace_back(a->chemin);
  std::vector<std::optional<std::filesystem::path>> fichiers = pf.icones_applications(entrees);
  fichiers.resize(gardees.size());
  std::unordered_map<std::string, std::pair<std::filesystem::path, std::string>> table;
  std::map<std::filesystem::path, std::optional<std::string>> lues;  // file -> name, none when refused
  json r = json::array();
  for (std::size_t i = 0; i < gardees.size(); ++i) {
    json item = {{"nom", gardees[i]->nom}, {"chemin", gardees[i]->chemin}};
    if (const auto& f = fichiers[i]) {
      auto [vue, nouvelle] = lues.try_emplace(*f);
      if (nouvelle) {
        if (auto icone = lire_icone(*f)) {
          vue->second = icone->nom;
          table.try_emplace(icone->nom, *f, icone->type);
        }
      }
      if (vue->second) item["icone"] = *vue->second;
    }
    r.push_back(std::move(item));
  }
  {
    // Not a change of anything a tablet or the file sees: nobody is woken.
    Modification m(p);
    m.etat().icones_applis = std::move(table);
  }
  return Reponse::succes(std::move(r));
}

// Copies into the pictures folder the app icon of that name from the last app list, after
// checking its bytes again (the file may have changed since); `ecrire` false only checks.
bool copier_icone(Partage& p, const std::filesystem::path& images, const std::string& nom, bool ecrire) {
  std::filesystem::path fichier;
  {
    const Lecture l(p);
    const auto& table = l.etat().icones_applis;
    auto it = table.find(nom);
    if (it == table.end()) return false;
    fichier = it->second.first;
  }
  auto icone = lire_icone(fichier);
  if (!icone || icone->nom != nom) return false;
  return !ecrire || enregistrer_icone(images, *icone).ok();
}

Reponse entites(Partage& p) {
  Maison maison;
  {
    const Lecture l(p);
    maison = l.etat().config.maison;
  }
  auto liste = liste_entites(maison);
  if (!liste) return Reponse::erreur(422, liste.erreur());
  json r = json::array();
  for (const Entite& e : *liste) r.push_back({{"id", e.id}, {"nom", e.nom}});
  return Reponse::succes(std::move(r));
}

Reponse pages(Partage& p, Requete& r) {
  auto d = lire_corps_json<DemandePages>(r, lire_pages);
  if (!d) return d.erreur();
  // Reads only the request and the file system, so the lock is not held for it.
  if (auto message = valider_pages(d->pages)) return Reponse::erreur(422, *message);
  const std::filesystem::path images = dossier_images(p.dossier);
  std::set<std::string> utilisees;
  for (const Page& page : d->pages)
    for (const Touche& t : page.touches) {
      if (t.image.empty()) continue;
      // "The app's icon" names the icon the app list showed: stored here as a picture of its own.
      if (fichier_image(images, t.image).empty() && !copier_icone(p, images, t.image, !d->essai))
        return Reponse::erreur(400, traduire("This picture is not on this computer."));
      utilisees.insert(t.image);
    }
  if (d->essai) return vue(p);
  Reponse reponse = changer_reglages(p, [&](Config& copie) { copie.pages = std::move(d->pages); });
  if (reponse.est_erreur()) return reponse;
  // The pages just saved are the only users of pictures.
  nettoyer_images(images, utilisees);
  // The user has seen the keys whose picture was missing and saved: no longer worth telling.
  bool absentes = false;
  {
    Modification m(p);
    absentes = !m.etat().images_absentes.empty();
    m.etat().images_absentes.clear();
  }
  return absentes ? vue(p) : reponse;
}

// The raw picture with its content type; answers its name for a key's "image".
Reponse image(Partage& p, Requete& r) {
  const std::string type = entete(r, "Content-Type");
  // The type first: a wrong one is refused without reading the body.
  if (type != "image/png" && type != "image/jpeg") return Reponse::erreur(415, traduire("Pictures must be PNG or JPEG."));
  LectureCorps l = r.lire ? r.lire(r.limite) : LectureCorps{};
  if (l.erreur) return Reponse::erreur(400, traduire("Request interrupted."));
  if (l.trop_long || l.octets.size() > r.limite) return Reponse::erreur(413, traduire("A picture is at most 1 MiB."));
  auto nom = enregistrer_image(dossier_images(p.dossier), l.octets, type);
  if (!nom) return Reponse::erreur(static_cast<uint16_t>(nom.erreur().statut), nom.erreur().message);
  return Reponse::succes({{"image", *nom}});
}

Reponse oublier(Partage& p, Requete& r) {
  auto d = lire_corps_json<DemandeOubli>(r, lire_oubli);
  if (!d) return d.erreur();
  return changer_reglages(p, [&](Config& copie) {
    std::erase_if(copie.appareils, [&](const Appareil& a) { return a.id == d->id; });
  });
}

Reponse appareil(Partage& p, Requete& r) {
  auto d = lire_corps_json<DemandeAppareil>(r, lire_demande_appareil);
  if (!d) return d.erreur();
  std::optional<std::string> nom;
  if (d->nom) {
    // Measured and stored trimmed, as the page shows it.
    const std::string_view rogne = rogner_espaces(*d->nom);
    const std::size_t n = points_de_code(rogne);
    if (n < 1 || n > NOM_TABLETTE_MAX) return Reponse::erreur(400, traduire("A tablet name has 1 to 40 characters."));
    nom = std::string(rogne);
  }
  return changer_reglages(p, [&](Config& copie) -> std::optional<Reponse> {
    auto a = std::find_if(copie.appareils.begin(), copie.appareils.end(),
                          [&](const Appareil& x) { return x.id == d->id; });
    if (a == copie.appareils.end()) return Reponse::erreur(404, traduire("This tablet is no longer paired."));
    if (nom) a->nom = *nom;
    if (d->ecran_allume) a->ecran_allume = *d->ecran_allume;
    return std::nullopt;
  });
}

Reponse langue(Partage& p, Requete& r) {
  auto d = lire_corps_json<Demande>(r, lire_demande_langue);
  if (!d) return d.erreur();
  return changer_reglages(p, [&](Config& copie) { copie.langue = d->langue; },
                          {.vider_maison = true, .langue = d->langue});
}

Reponse clavier(Partage& p) {
  p.plateforme.demander_acces_clavier();
  return vue(p);
}

Reponse maison(Partage& p, Requete& r) {
  auto d = lire_corps_json<Maison>(r, lire_maison);
  if (!d) return d.erreur();
  std::string_view url = rogner_espaces(d->url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  Maison nouvelle{std::string(url), std::string(rogner_espaces(d->jeton))};
  if (nouvelle.url.empty()) {
    nouvelle.jeton.clear();
  } else {
    if (!adresse_maison_valide(nouvelle.url))
      return Reponse::erreur(422, traduire("The address looks like http://homeassistant.local:8123"));
    if (!jeton_valide(nouvelle.jeton))
      return Reponse::erreur(422, traduire("Paste a long-lived access token from Home Assistant."));
    if (auto essai = liste_entites(nouvelle); !essai) return Reponse::erreur(422, essai.erreur());
  }
  return changer_reglages(p, [&](Config& copie) { copie.maison = std::move(nouvelle); },
                          {.vider_maison = true, .langue = std::nullopt});
}

}  // namespace

Reponse api_reglages(Partage& p, Requete& r, std::string_view chemin) {
  // Start at login answers GET and POST itself.
  if (chemin == "/connexion") return api_connexion(p, r);
  const std::string& methode = r.methode;
  if (methode == "GET") {
    if (chemin.empty()) return vue(p);
    if (chemin == "/applications") return applications(p);
    if (chemin == "/entites") return entites(p);
    if (chemin == "/qr") return qr(p);
  } else if (methode == "POST") {
    if (chemin == "/pages") return pages(p, r);
    if (chemin == "/image") return image(p, r);
    if (chemin == "/oublier") return oublier(p, r);
    if (chemin == "/appareil") return appareil(p, r);
    if (chemin == "/langue") return langue(p, r);
    if (chemin == "/clavier") return clavier(p);
    if (chemin == "/maison") return maison(p, r);
  }
  return Reponse::erreur(404, traduire("Page not found."));
}
