#include "application/demarrage.h"

#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "api/appairage.h"
#include "maison/bibliotheque_curl.h"
#include "application/barre.h"
#include "reglages/config.h"
#include "reglages/images.h"
#include "prive/dossier_prive.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "maison/maison_veille.h"
#include "actions/minuteur.h"
#include "prive/page_reglages.h"
#include "platform/plateforme.h"
#include "api/remise.h"
#include "http/serveur.h"
#include "base/utf8.h"

namespace {

// A variable that is present and valid UTF-8.
std::optional<std::string> variable_texte(const char* nom) {
  const char* v = std::getenv(nom);
  if (!v || !utf8_valide(v)) return std::nullopt;
  return std::string(v);
}

[[noreturn]] void arret_aleatoire() {
  std::fputs("générateur aléatoire du système\n", stderr);
  std::exit(1);
}

[[noreturn]] void attendre_toujours() {
  for (;;) pause();
}

size_t recevoir_borne(char* d, size_t t, size_t n, void* u) {
  auto* s = static_cast<std::string*>(u);
  if (s->size() + t * n > 65536) return 0;  // a running copy answers a few bytes
  s->append(d, t * n);
  return t * n;
}

// On standard error, in the language asked of this start (its settings file is left alone:
// nothing of this start runs).
int port_refuse(uint16_t port) {
  const std::unique_ptr<Plateforme> pf = creer_plateforme();
  definir_langue(langue_demandee(*pf));
  std::fprintf(stderr, "%s\n", traduire_avec("Port {} is in use by another program.", std::to_string(port)).c_str());
  return 1;
}

// Line by line, each one through the catalogue.
std::string usage() {
  return traduire("Usage: quillmarsh [--help | --version]") + "\n" +
         traduire("A deck of touch keys on a tablet's browser that acts on this computer.") + "\n" +
         traduire("Without an option it starts, or opens the settings page of the copy already running.") +
         "\n\n  -h, --help     " + traduire("show this help and quit") +
         "\n      --version  " + traduire("show the version and quit") + "\n\n" +
         traduire_avec("Environment: {}.", "QUILLMARSH_PORT, QUILLMARSH_LANGUE, QUILLMARSH_DOSSIER, QUILLMARSH_SANS_ICONE") +
         "\n" + traduire("See quillmarsh(1) for more.") + "\n";
}

// The language this start would use, without reading the settings file.
void langue_sans_reglages() {
  const std::unique_ptr<Plateforme> pf = creer_plateforme();
  definir_langue(langue_demandee(*pf));
}

}  // namespace

std::optional<int> repondre_options(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  std::optional<std::string_view> demande;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-h" || a == "--help" || a == "--version") {
      if (!demande) demande = a;
      continue;
    }
    langue_sans_reglages();
    std::fprintf(stderr, "%s\n%s", traduire_avec("quillmarsh: unknown option '{}'", a).c_str(),
                 usage().c_str());
    return 2;
  }
  if (*demande == "--version") {
    std::printf("quillmarsh %s\n", QM_VERSION);
  } else {
    langue_sans_reglages();
    std::fputs(usage().c_str(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

PlagePorts plage_ports(const char* valeur) {
  PlagePorts defaut;
  if (!valeur) return defaut;
  std::string_view v = valeur;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return defaut;
  uint32_t n = 0;
  const char* fin = v.data() + v.size();
  const auto [arret, erreur] = std::from_chars(v.data(), fin, n);
  if (erreur != std::errc{} || arret != fin || n > 65535) return defaut;
  return {static_cast<uint16_t>(n), static_cast<uint16_t>(n)};
}

std::filesystem::path dossier_donnees(Plateforme& pf) {
  if (const char* d = std::getenv("QUILLMARSH_DOSSIER")) return std::filesystem::path(std::string(d));
  return pf.dossier_par_defaut();
}

bool langue_demandee(Plateforme& pf) {
  auto code = variable_texte("QUILLMARSH_LANGUE");
  return code_francais(code ? *code : pf.langue_systeme());
}

namespace {

// A key whose picture is gone shows none; a picture no key uses goes. Returns the ids of the
// keys that lost theirs, for the settings page to tell.
std::set<std::string> oublier_images_absentes(const std::filesystem::path& dossier, Config& config) {
  const std::filesystem::path images = dossier_images(dossier);
  std::set<std::string> utilisees, absentes;
  for (Page& page : config.pages)
    for (Touche& t : page.touches) {
      if (t.image.empty()) continue;
      if (fichier_image(images, t.image).empty()) {
        t.image.clear();
        absentes.insert(t.id);
      } else {
        utilisees.insert(t.image);
      }
    }
  nettoyer_images(images, utilisees);
  return absentes;
}

}  // namespace

std::unique_ptr<Partage> creer_partage(const std::filesystem::path& dossier, uint16_t port,
                                       Plateforme& pf) {
  definir_langue(langue_demandee(pf));
  Config config = charger_config(dossier);
  if (config.langue) definir_langue(*config.langue == Langue::fr);
  std::set<std::string> absentes = oublier_images_absentes(dossier, config);
  auto code = nouveau_code();
  if (!code) arret_aleatoire();
  auto cle = nouveau_jeton();
  if (!cle) arret_aleatoire();
  auto p = std::make_unique<Partage>(dossier, std::move(*cle), port, pf);
  {
    // The first fill: nobody waits yet, so it publishes nothing.
    Modification m(*p);
    m.etat().config = std::move(config);
    m.etat().images_absentes = std::move(absentes);
    m.etat().appairage.code = std::move(*code);
    m.etat().version = version_initiale();
  }
  return p;
}

bool copie_en_marche(uint16_t port) {
  // Without the secret of that port in our private folder, whatever holds it is not ours to trust.
  const auto dossier = dossier_prive();
  if (!dossier) return false;
  const auto secret = lire_secret(*dossier, port);
  if (!secret) return false;
  const auto defi = nouveau_defi();
  if (!defi) return false;
  const BibliothequeCurl* k = bibliotheque_curl();
  if (!k) return false;
  CURL* c = k->easy_init();
  if (!c) return false;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/ouvrir";
  std::string corps;
  const std::string ligne_defi = std::string(ENTETE_DEFI) + ": " + *defi;
  const std::string ligne_preuve =
      std::string(ENTETE_PREUVE) + ": " + preuve_remise(*secret, port, Sens::demande, *defi);
  curl_slist* entetes = k->slist_append(nullptr, "X-Quillmarsh: 1");
  entetes = k->slist_append(entetes, ligne_defi.c_str());
  entetes = k->slist_append(entetes, ligne_preuve.c_str());
  k->easy_setopt(c, CURLOPT_URL, url.c_str());
  k->easy_setopt(c, CURLOPT_NOPROXY, "*");
  k->easy_setopt(c, CURLOPT_POST, 1L);
  k->easy_setopt(c, CURLOPT_POSTFIELDS, "");
  k->easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  k->easy_setopt(c, CURLOPT_HTTPHEADER, entetes);
  k->easy_setopt(c, CURLOPT_TIMEOUT_MS, 2000L);
  k->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  k->easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoir_borne);
  k->easy_setopt(c, CURLOPT_WRITEDATA, &corps);
  long statut = 0;
  bool fait = k->easy_perform(c) == CURLE_OK;
  if (fait) k->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
  k->slist_free_all(entetes);
  k->easy_cleanup(c);
  if (!fait || statut < 200 || statut > 299) return false;
  return reponse_prouvee(corps, *secret, port, *defi);
}

int demarrer(int argc, char** argv) {
  if (const auto statut = repondre_options(argc, argv)) return *statut;
  std::signal(SIGPIPE, SIG_IGN);

  const PlagePorts plage = plage_ports(variable_texte("QUILLMARSH_PORT") ? std::getenv("QUILLMARSH_PORT") : nullptr);
  const auto prive = dossier_prive();
  int ecoute = -1;
  uint16_t port = plage.premier;
  for (uint32_t essai = plage.premier; essai <= plage.dernier; ++essai) {
    port = static_cast<uint16_t>(essai);
    ecoute = ouvrir_ecoute(port);
    if (ecoute >= 0) break;
    if (copie_en_marche(port)) return 0;
  }
  if (ecoute < 0) {
    // The one port the user asked for is held by a stranger: say so, rather than seem to start.
    if (plage.premier == plage.dernier) return port_refuse(port);
    return 0;
  }
  if (prive) {
    // Before anything else, so that a copy started right after this one finds the secret.
    if (auto secret = ecrire_secret(*prive, port)) installer_remise(std::move(*secret));
    balayer_pages(*prive);
  }

  // The platform lives as long as the process.
  Plateforme& pf = *creer_plateforme().release();
  const std::filesystem::path dossier = dossier_donnees(pf);
  std::error_code ec;
  const bool premier_lancement = !std::filesystem::exists(dossier / "reglages.json", ec);
  Partage& p = *creer_partage(dossier, port, pf).release();

  new Serveur(p, ecoute);
  std::thread([&p] { veiller_maison(p); }).detach();
  std::thread([&p] { veiller_minuteurs(p); }).detach();

  if (std::getenv("QUILLMARSH_SANS_ICONE")) {
    std::printf("%s\n", adresse_reglages(p).c_str());
    std::fflush(stdout);
    attendre_toujours();
  }
  if (isatty(STDOUT_FILENO)) {
    // Started from a terminal: say where it lives. Without the key, which the opened page
    // carries, so that it does not sit in the terminal's scrollback.
    const std::string adresse = "http://127.0.0.1:" + std::to_string(port) + "/reglages";
    std::printf("%s\n", traduire_avec(premier_lancement
                                          ? "Quillmarsh: settings at {} — the page opens by itself."
                                          : "Quillmarsh: settings at {} — start quillmarsh again to open them.",
                                      adresse)
                            .c_str());
    std::fflush(stdout);
  }
  lancer_barre_de_menus(p, premier_lancement);
}
