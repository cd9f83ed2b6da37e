// The shared record of the process, its locked state, the change discipline and the tablet view.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "reglages/config.h"

class Plateforme;

using Monotone = std::chrono::steady_clock;
using Murale = std::chrono::system_clock;

// The pairing code and its lock-out.
struct Appairage {
  std::string code;
  std::optional<Monotone::time_point> bloque_jusqua;
  uint32_t erreurs_code = 0;
};

// Runtime state of one timer key; a key without an entry is stopped.
struct EtatMinuteur {
  enum class Phase { marche, pause, fini };
  Phase phase = Phase::marche;
  Murale::time_point fin{};            // marche: when it ends
  std::chrono::nanoseconds reste{0};   // pause: time left
};

// Last known state of a Home Assistant entity shown on a key.
struct EtatMaison {
  std::string valeur;
  bool allume = false;
};

// Everything that changes at run time; reached only through Lecture and Modification.
struct Etat {
  Config config;
  Appairage appairage;
  std::optional<Monotone::time_point> derniere_visite;
  // Each paired tablet's last contact in this run, by its id; never saved, and not in the view.
  std::unordered_map<std::string, Murale::time_point> vus;
  std::unordered_map<std::string, EtatMinuteur> minuteurs;
  std::unordered_map<std::string, EtatMaison> etats_maison;
  // The keys that lost their picture at start-up because its file was gone, for the settings
  // page to tell; emptied by the next save of the pages.
  std::set<std::string> images_absentes;
  // The app icons the last app list named, by the hex SHA-256 of their bytes: each one's file
  // and content type. Replaced by each list.
  std::unordered_map<std::string, std::pair<std::filesystem::path, std::string>> icones_applis;
  uint64_t version = 0;
};

// A callable installed once and then called from any thread.
class RappelUnique {
 public:
  void installer(std::function<void()> f) {
    std::lock_guard l(m_);
    if (!f_) f_ = std::move(f);
  }
  void appeler() const {
    std::function<void()> f;
    {
      std::lock_guard l(m_);
      f = f_;
    }
    if (f) f();
  }

 private:
  mutable std::mutex m_;
  std::function<void()> f_;
};

// The tablet view of one version as sent, written once and shared by every poll that answers
// with it. The running timers' "reste" depends on the moment of the answer, so the text is
// kept cut where each of them goes and completed per answer.
struct VueTexte {
  uint64_t version = 0;
  std::string langue;                    // the language it was written in
  std::vector<std::string> morceaux;     // one more than fins
  std::vector<Murale::time_point> fins;  // the running timers' ends, in text order

  std::string texte(Murale::time_point maintenant) const;
};

// One per process.
struct Partage {
  Partage(std::filesystem::path d, std::string c, uint16_t p, Plateforme& pf)
      : dossier(std::move(d)), cle(std::move(c)), port(p), plateforme(pf) {}

  const std::filesystem::path dossier;
  const std::string cle;
  const uint16_t port;
  Plateforme& plateforme;

  std::condition_variable reveil;  // notified after every change that raised the version
  RappelUnique rafraichir_menu;

  // For tests: no section holds the lock at this moment. Never call it while holding one.
  bool verrou_libre() {
    if (!verrou.try_lock()) return false;
    verrou.unlock();
    return true;
  }

 private:
  friend class Lecture;
  friend class Modification;
  // Guards etat; taken only by the two guards below. Tests ask verrou_libre() instead.
  std::mutex verrou;
  Etat etat;
  // The last view text written, under verrou; dropped by every change (Modification::changee),
  // so it never outlives what it was written from.
  std::shared_ptr<const VueTexte> vue_texte;
};

// "http://127.0.0.1:PORT/reglages#cle=KEY": the same key for every opening of one run.
std::string adresse_reglages(const Partage& p);

// Holds the lock for a section that only reads; it never wakes anyone.
class Lecture {
 public:
  explicit Lecture(Partage& p) : verrou_(p.verrou), etat_(p.etat) {}
  Lecture(const Lecture&) = delete;
  Lecture& operator=(const Lecture&) = delete;

  const Etat& etat() const { return etat_; }

 private:
  std::lock_guard<std::mutex> verrou_;
  const Etat& etat_;
};

// Holds the lock for a section that changes the state. Each change calls changee() once, which
// also drops the written view; a section that changes what tablets see without a version rise
// calls vue_perimee() itself. On leaving, the lock is released first and every waiter is woken
// when something changed. A handler that throws still leaves through here, so the state stays
// usable as it was left.
class Modification {
 public:
  explicit Modification(Partage& p) : p_(p), verrou_(p.verrou) {}
  Modification(const Modification&) = delete;
  Modification& operator=(const Modification&) = delete;
  ~Modification() {
    if (verrou_.owns_lock()) verrou_.unlock();
    if (changes_ > 0) p_.reveil.notify_all();
  }

  // The state to change; handing it out drops nothing: changee() or vue_perimee() does.
  Etat& etat() { return p_.etat; }
  // Reads without counting as a change of what tablets see.
  const Etat& lue() const { return p_.etat; }
  // The last tablet contact, which the view does not show.
  void visite() { p_.etat.derniere_visite = Monotone::now(); }
  // A contact from that paired tablet. It changes what the settings view shows, never the
  // tablet view, so nothing is dropped or woken.
  void vu(const Appareil& a) { p_.etat.vus[a.id] = Murale::now(); }
  Partage& partage() { return p_; }
  // Adds 1 to the version for one change and drops the written view.
  void changee() {
    ++p_.etat.version;
    ++changes_;
    vue_perimee();
  }
  // Drops the written view, for a change that keeps the version.
  void vue_perimee() { p_.vue_texte.reset(); }
  // For waiting on Partage::reveil, which releases the lock meanwhile.
  std::unique_lock<std::mutex>& verrou() { return verrou_; }

 private:
  friend std::shared_ptr<const VueTexte> vue_texte(Modification& m);
  std::shared_ptr<const VueTexte>& texte_en_cache() { return p_.vue_texte; }
  Partage& p_;
  std::unique_lock<std::mutex> verrou_;
  int changes_ = 0;
};

// Makes saved settings the settings in force: drops timers of keys that are gone and the last
// contacts of tablets that are gone, version + 1.
void publier(Modification& m, Config nouvelle);
// Waits (releasing the lock) until the version differs from `connue`, at most 20 seconds.
void attendre_changement(Modification& m, uint64_t connue);
// The first key with that id over the pages tablets see, or null.
const Touche* trouver_touche(const Config& c, std::string_view id);
// The tablet view written as compact JSON (as json_compact writes it), shared until the state
// changes; its text at a given instant is the view as it stands at that instant.
std::shared_ptr<const VueTexte> vue_texte(Modification& m);
// Milliseconds since the Unix epoch now; 0 before 1970 (the first version).
uint64_t version_initiale();
