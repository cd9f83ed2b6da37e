// A platform that records what the program asked of it, for tests.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/barre.h"
#include "platform/executeur.h"
#include "platform/plateforme.h"

// A runner that records the commands it is given and answers without starting anything.
class ExecuteurFactice : public Executeur {
 public:
  // The answer to each command; by default, started and exit status 0.
  std::function<Issue(const Commande&)> repondre = [](const Commande&) {
    Issue i;
    i.demarre = true;
    i.statut = 0;
    return i;
  };

  Issue executer(const Commande& c) override {
    {
      std::lock_guard l(m_);
      commandes_.push_back(c);
    }
    return repondre(c);
  }
  std::vector<Commande> commandes() const {
    std::lock_guard l(m_);
    return commandes_;
  }
  // The argument vectors only, in order.
  std::vector<std::vector<std::string>> arguments() const {
    std::lock_guard l(m_);
    std::vector<std::vector<std::string>> r;
    for (const auto& c : commandes_) r.push_back(c.arguments);
    return r;
  }

 private:
  mutable std::mutex m_;
  std::vector<Commande> commandes_;
};

// A posted key event, with the codes each system's own table gives its key.
struct ToucheNotee : EvenementTouche {
  std::optional<uint16_t> code_mac;  // none for a key a Mac lacks
  uint16_t code_evdev = 0;           // 0 for a name Linux does not know
};

class PlateformeFactice : public Plateforme {
 public:
  // What the fake answers; tests set these before use.
  std::string systeme_ = "linux";
  std::string langue_ = "";
  std::filesystem::path dossier_ = "/tmp/quillmarsh-factice";
  std::optional<std::string> nom_local_ = "ordinateur";
  std::optional<std::filesystem::path> entree_connexion_;  // none: a system without one
  bool acces_ = true;
  Poste reponse_poste_ = Poste::fait;
  bool volume_ok_ = true;
  bool application_ok_ = true;
  bool adresse_ok_ = true;
  // The answer to taper_texte; the text itself is noted as "texte <text>".
  TexteTape reponse_texte_;
  std::vector<std::filesystem::path> dossiers_apps_;
  // The icon file of an app, by its entry's path; the others have none.
  std::map<std::filesystem::path, std::filesystem::path> icones_apps_;

  // What the program did, in order: "touche 8 0x100000 bas" (Mac key code and flag word),
  // "media 0x110a00 0xa00", "volume +6", "ouvrir URL"…
  std::vector<std::string> appels() const {
    std::lock_guard l(m_);
    return appels_;
  }
  std::vector<ToucheNotee> touches() const {
    std::lock_guard l(m_);
    return touches_;
  }
  std::vector<EvenementMedia> medias() const {
    std::lock_guard l(m_);
    return medias_;
  }
  void effacer() {
    std::lock_guard l(m_);
    appels_.clear();
    touches_.clear();
    medias_.clear();
    textes_.clear();
  }

  std::string systeme() const override { return systeme_; }
  std::string langue_systeme() override { return langue_; }
  std::filesystem::path dossier_par_defaut() override { return dossier_; }
  std::optional<std::string> nom_local() override { return nom_local_; }
  std::optional<std::filesystem::path> entree_connexion() override { return entree_connexion_; }
  bool acces_clavier() override { return acces_; }
  void demander_acces_clavier() override { noter("demander_acces"); }
  Poste poster_touche(const EvenementTouche& e) override;
  Poste poster_media(const EvenementMedia& e) override;
  TexteTape taper_texte(std::string_view utf8) override;
  // The texts typed, in order.
  std::vector<std::string> textes() const {
    std::lock_guard l(m_);
    return textes_;
  }
  bool regler_volume(int pas) override;
  bool basculer_muet() override;
  void jouer_son_fin() override { noter("son_fin"); }
  void ouvrir(const std::string& adresse) override { noter("ouvrir " + adresse); }
  bool ouvrir_adresse(const std::string& adresse) override;
  bool ouvrir_application(const std::string& chemin) override;
  std::vector<std::filesystem::path> dossiers_applications() override { return dossiers_apps_; }
  std::optional<std::string> nom_application(const std::filesystem::path& chemin,
                                             std::string_view nom) override;
  std::vector<std::pair<std::string, std::string>> applications_integrees() override { return {}; }
  std::vector<std::optional<std::filesystem::path>> icones_applications(
      const std::vector<std::filesystem::path>& entrees) override;
  const char* message_clavier_bloque() const override;
  const char* message_touche_absente() const override;
  const char* message_volume() const override;
  std::unique_ptr<Barre> creer_barre() override;

  void noter(std::string s) {
    std::lock_guard l(m_);
    appels_.push_back(std::move(s));
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> appels_;
  std::vector<ToucheNotee> touches_;
  std::vector<EvenementMedia> medias_;
  std::vector<std::string> textes_;
};

// A menu-bar toolkit that plays a script instead of waiting for the user, and records what
// the shell asked of it. Item identifiers are "e1", "e2"… in the order of creation.
class BarreFactice : public Barre {
 public:
  // What the toolkit answers; tests set these before use.
  CreationElement creation_ = CreationElement::faite;
  bool refuser_entrees_ = false;

  // The script, played after the start event, in order; events posted meanwhile (by the
  // menu handler, or by rafraichir_menu) join the end of it.
  void choisir(const std::string& identifiant);  // the user picks an item in the menu
  void reouvrir();                                // the application is opened again
  void plus_tard(std::function<void()> action);   // something that happens in between

  // "entree e1 Open settings…", "separateur e2", "element 44x44 Quillmarsh", "titrer e1 …",
  // "retirer", "terminer 0", in order.
  std::vector<std::string> appels() const;
  std::optional<IconeRvba> icone() const;

  std::optional<std::string> ajouter_entree(const std::string& titre) override;
  bool ajouter_separateur() override;
  void sur_choix(std::function<void(const std::string&)> gestionnaire) override;
  void poster(std::optional<std::string> identifiant) override;
  // Plays the script; the status given to terminer(), or -1 when the script ran out first.
  int executer(const std::function<void(const EvenementBarre&)>& traiter) override;
  CreationElement creer_element(const IconeRvba& icone, const std::string& infobulle) override;
  void titrer(const std::string& identifiant, const std::string& titre) override;
  void retirer_element() override;
  void terminer(int statut) override;

 private:
  struct Pas {
    std::optional<EvenementBarre> evenement;
    std::function<void()> action;
  };
  void noter(std::string s);

  mutable std::mutex m_;
  std::deque<Pas> script_;
  std::vector<std::string> appels_;
  std::optional<IconeRvba> icone_;
  std::function<void(const std::string&)> choix_;
  int entrees_ = 0;
  std::optional<int> statut_;
};
