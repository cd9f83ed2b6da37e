// A platform that records what the program asked of it, for tests.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

class PlateformeFactice : public Plateforme {
 public:
  // What the fake answers; tests set these before use.
  std::string systeme_ = "linux";
  std::string langue_ = "";
  std::filesystem::path dossier_ = "/tmp/quillmarsh-factice";
  std::optional<std::string> nom_local_ = "ordinateur";
  bool acces_ = true;
  Poste reponse_poste_ = Poste::fait;
  bool volume_ok_ = true;
  bool application_ok_ = true;
  std::vector<std::filesystem::path> dossiers_apps_;
  bool barre_possible_ = false;

  // What the program did, in order: "touche 8 0x100000 bas", "volume +6", "ouvrir URL"…
  std::vector<std::string> appels() const {
    std::lock_guard l(m_);
    return appels_;
  }
  std::vector<EvenementTouche> touches() const {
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
  }

  std::string systeme() const override { return systeme_; }
  std::string langue_systeme() override { return langue_; }
  std::filesystem::path dossier_par_defaut() override { return dossier_; }
  std::optional<std::string> nom_local() override { return nom_local_; }
  bool acces_clavier() override { return acces_; }
  void demander_acces_clavier() override { noter("demander_acces"); }
  Poste poster_touche(const EvenementTouche& e) override;
  Poste poster_media(const EvenementMedia& e) override;
  bool regler_volume(int pas) override;
  bool basculer_muet() override;
  void jouer_son_fin() override { noter("son_fin"); }
  void ouvrir(const std::string& adresse) override { noter("ouvrir " + adresse); }
  bool ouvrir_application(const std::string& chemin) override;
  std::vector<std::filesystem::path> dossiers_applications() override { return dossiers_apps_; }
  std::optional<std::string> nom_application(const std::filesystem::path& chemin,
                                             std::string_view nom) override;
  std::vector<std::pair<std::string, std::string>> applications_integrees() override { return {}; }
  const char* message_clavier_bloque() const override;
  const char* message_touche_absente() const override;
  const char* message_volume() const override;
  bool lancer_barre_de_menus(const ParametresBarre&) override { return barre_possible_; }

  void noter(std::string s) {
    std::lock_guard l(m_);
    appels_.push_back(std::move(s));
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> appels_;
  std::vector<EvenementTouche> touches_;
  std::vector<EvenementMedia> medias_;
};
