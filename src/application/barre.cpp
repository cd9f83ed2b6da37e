#include "application/barre.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "etat/etat.h"
#include "langue/langue.h"
#include "prive/page_reglages.h"
#include "platform/plateforme.h"

// Drawn and embedded at build time (scripts/icone_barre.cpp).
extern const unsigned char qm_icone_barre[];
extern const std::size_t qm_icone_barre_taille;
// The opacity masks at every side, one after the other; the sides end with 0.
extern const unsigned char qm_masques_barre[];
extern const int qm_cotes_barre[];

namespace {

// Larger than any tray or menu bar shows; a bigger image is a mistake, not an icon.
constexpr uint32_t COTE_MAX = 512;

// A defect of the build: say what, and end at once. The other threads are not waited for,
// so no static destructor may run under them.
[[noreturn]] void arreter(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

class ImagePng {
 public:
  ImagePng() { image_.version = PNG_IMAGE_VERSION; }
  ~ImagePng() { png_image_free(&image_); }
  ImagePng(const ImagePng&) = delete;
  ImagePng& operator=(const ImagePng&) = delete;
  png_image* operator->() { return &image_; }
  png_image* get() { return &image_; }

 private:
  png_image image_{};
};

void detacher(std::function<void()> f) { std::thread(std::move(f)).detach(); }

// The light form for a dark bar: the ivory of the desktop icon's tile.
constexpr uint8_t CLAIR[3] = {0xF2, 0xF0, 0xEA};

IconeRvba colorer(const unsigned char* masque, int cote, const uint8_t (&couleur)[3]) {
  IconeRvba icone;
  icone.largeur = icone.hauteur = static_cast<uint32_t>(cote);
  icone.pixels.resize(static_cast<size_t>(cote) * cote * 4);
  for (size_t i = 0; i < static_cast<size_t>(cote) * cote; ++i) {
    for (int c = 0; c < 3; ++c) icone.pixels[i * 4 + c] = couleur[c];
    icone.pixels[i * 4 + 3] = masque[i];
  }
  return icone;
}

}  // namespace

std::string_view icone_integree() {
  return {reinterpret_cast<const char*>(qm_icone_barre), qm_icone_barre_taille};
}

JeuIcones icones_integrees() {
  static constexpr uint8_t NOIR[3] = {0, 0, 0};
  JeuIcones jeu;
  const unsigned char* masque = qm_masques_barre;
  for (const int* c = qm_cotes_barre; *c; masque += static_cast<size_t>(*c) * *c, ++c) {
    jeu.sombres.push_back(colorer(masque, *c, NOIR));
    jeu.claires.push_back(colorer(masque, *c, CLAIR));
  }
  jeu.nom = "org.quillmarsh.Quillmarsh-symbolic";
  return jeu;
}

Attendu<IconeRvba, std::string> decoder_icone(std::string_view png) {
  ImagePng image;
  if (png.empty() || !png_image_begin_read_from_memory(image.get(), png.data(), png.size())) {
    return echec(std::string("icône PNG"));
  }
  if (image->width == 0 || image->height == 0 || image->width > COTE_MAX || image->height > COTE_MAX) {
    return echec(std::string("taille de l'icône"));
  }
  image->format = PNG_FORMAT_RGBA;
  IconeRvba icone;
  icone.largeur = image->width;
  icone.hauteur = image->height;
  icone.pixels.resize(PNG_IMAGE_SIZE(*image.get()));
  if (!png_image_finish_read(image.get(), nullptr, icone.pixels.data(), 0, nullptr)) {
    return echec(std::string("icône PNG"));
  }
  return icone;
}

void ouvrir_reglages(Partage& p) { (void)ouvrir_par_page(p.plateforme, adresse_reglages(p)); }

int executer_barre(Partage& p, bool premier_lancement, Barre& barre, std::string_view png,
                   const Lanceur& lancer) {
  // Everything reaches the loop as a posted event: the menu's choices, and the retitle
  // that another thread asks for after a language change.
  barre.sur_choix([&barre](const std::string& id) { barre.poster(id); });
  p.rafraichir_menu.installer([&barre] { barre.poster(std::nullopt); });

  const auto ouvrir = barre.ajouter_entree(traduire("Open settings…"));
  const bool separateur = barre.ajouter_separateur();
  const auto quitter = barre.ajouter_entree(traduire("Quit Quillmarsh"));
  if (!ouvrir || !separateur || !quitter || *ouvrir == *quitter) arreter("menu de la barre");

  auto ouvrir_en_fond = [&p, &lancer] { lancer([&p] { ouvrir_reglages(p); }); };

  return barre.executer([&](const EvenementBarre& e) {
    switch (e.type) {
      case EvenementBarre::Type::demarrage: {
        auto icone = decoder_icone(png);
        if (!icone) arreter(icone.erreur());
        barre.proposer_icones(icones_integrees());
        const CreationElement c = barre.creer_element(*icone, "Quillmarsh");
        if (c == CreationElement::pixels_refuses) arreter("icône RVBA");
        if (c == CreationElement::impossible) {
          // No tray to click: the address on the console is the way back in.
          std::printf("%s\n", adresse_reglages(p).c_str());
          std::fflush(stdout);
        }
        if (c == CreationElement::impossible || premier_lancement) ouvrir_en_fond();
        break;
      }
      case EvenementBarre::Type::reouverture:
        ouvrir_en_fond();
        break;
      case EvenementBarre::Type::utilisateur:
        if (!e.identifiant) {
          barre.titrer(*ouvrir, traduire("Open settings…"));
          barre.titrer(*quitter, traduire("Quit Quillmarsh"));
        } else if (*e.identifiant == *ouvrir) {
          ouvrir_en_fond();
        } else if (*e.identifiant == *quitter) {
          // Nothing to save: every change was saved when it was made.
          barre.retirer_element();
          barre.terminer(0);
        }
        break;
    }
  });
}

void lancer_barre_de_menus(Partage& p, bool premier_lancement) {
  // The toolkit lives until the process ends, as the retitle hook points at it.
  Barre& barre = *p.plateforme.creer_barre().release();
  const int statut = executer_barre(p, premier_lancement, barre, icone_integree(), detacher);
  // Request threads may still be running: end without static destructors under them.
  std::fflush(nullptr);
  std::_Exit(statut);
}
