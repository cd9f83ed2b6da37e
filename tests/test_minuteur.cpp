/*
 * Takes timers held in a shared state through key presses, end-of-time checks and configuration
 * changes, then reads back what each step left there. The fixture owns one Partage and one fake
 * platform: presses and checks alter the state, while sounds leave entries in the platform's call
 * list. A test sets its starting point through a Modification, calls the function, and looks at
 * the result through a Lecture, keeping both in short scopes so that one is gone before the next
 * is made. The version number shows whether a call made one grouped change or none. The last test
 * runs the real watcher loop on its own thread, with objects that are never destroyed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "etat/etat.h"
#include "actions/minuteur.h"

namespace {

using namespace std::chrono_literals;
using Phase = EtatMinuteur::Phase;

// Checks that the end sound is played with the state unlocked.
class PlateformeSon : public PlateformeFactice {
 public:
  // Null until the fixture's constructor body sets it, because the platform is built before the
  // Partage it looks at. While it is null the check is skipped.
  Partage* p = nullptr;
  // Turns false at the first sound played under the lock and is not set back, so one read at the
  // end covers all the sounds before it.
  bool verrou_libre = true;
  void jouer_son_fin() override {
    if (p && !p->verrou_libre()) verrou_libre = false;
    PlateformeFactice::jouer_son_fin();
  }
};

class CycleMinuteur : public ::testing::Test {
 protected:
  CycleMinuteur() { pf.p = &p; }
  DossierTemporaire d;
  PlateformeSon pf;
  // Declared after d and pf because its initialiser uses both: members are built in this order and
  // destroyed in reverse, so the folder and the platform outlive it.
  Partage p{d.chemin(), "cle", 0, pf};

  // fin is an instant on the wall clock, not a countdown. Given a past fin, this makes a timer
  // that is over but whose phase has not caught up yet.
  static EtatMinuteur marche(Murale::time_point fin) {
    EtatMinuteur e;
    e.phase = Phase::marche;
    e.fin = fin;
    return e;
  }
  // A paused timer keeps a length instead of an instant; resuming adds it to the clock of that
  // moment.
  static EtatMinuteur pause(std::chrono::nanoseconds reste) {
    EtatMinuteur e;
    e.phase = Phase::pause;
    e.reste = reste;
    return e;
  }
  static EtatMinuteur fini() {
    EtatMinuteur e;
    e.phase = Phase::fini;
    return e;
  }
  int sons() const {
    int n = 0;
    for (const auto& a : pf.appels()) n += a == "son_fin";
    return n;
  }
};

}  // namespace

TEST_F(CycleMinuteur, ShortPressStartsAStoppedTimerWithItsDuration) {
  // The press reads the clock somewhere between avant and apres, so the end must lie between avant
  // + 90 s and apres + 90 s. Bracketing needs no guessed tolerance.
  const auto avant = Murale::now();
  EXPECT_TRUE(appuyer_minuteur(p, "m", 90, false).ok());
  const auto apres = Murale::now();
  ASSERT_EQ(Lecture(p).etat().minuteurs.count("m"), 1u);
  const EtatMinuteur e = Lecture(p).etat().minuteurs.at("m");
  EXPECT_EQ(e.phase, Phase::marche);
  EXPECT_GE(e.fin, avant + 90s);
  EXPECT_LE(e.fin, apres + 90s);
}

TEST_F(CycleMinuteur, ShortPressPausesThenResumesWithTheSameTimeLeft) {
  const auto fin = Murale::now() + 50s;
  Modification(p).etat().minuteurs["m"] = marche(fin);
  const auto avant = Murale::now();
  appuyer_minuteur(p, "m", 90, false);
  const auto apres = Murale::now();
  const EtatMinuteur e = Lecture(p).etat().minuteurs.at("m");
  ASSERT_EQ(e.phase, Phase::pause);
  // The time left is fin minus the clock at the press, so the earlier reading gives the upper
  // bound and the later one the lower.
  EXPECT_LE(e.reste, fin - avant);
  EXPECT_GE(e.reste, fin - apres);

  // The duration of the key is not read again: it may have changed meanwhile.
  const auto avant2 = Murale::now();
  // Were the 5 used, the end would be about 5 s away, and the bounds below ask for nearly 50 s.
  appuyer_minuteur(p, "m", 5, false);
  const auto apres2 = Murale::now();
  const EtatMinuteur e2 = Lecture(p).etat().minuteurs.at("m");
  ASSERT_EQ(e2.phase, Phase::marche);
  EXPECT_GE(e2.fin, avant2 + e.reste);
  EXPECT_LE(e2.fin, apres2 + e.reste);
}

TEST_F(CycleMinuteur, PressTable) {
  struct Cas {
    const char* nom;
    std::optional<EtatMinuteur> avant;
    bool long_appui;
    std::optional<Phase> apres;  // none: stopped
  };
  // One hour keeps the running cases from ending during the loop.
  const auto futur = Murale::now() + 1h;
  const auto passe = Murale::now() - 1s;
  const Cas cas[] = {
      {"stopped, short", std::nullopt, false, Phase::marche},
      {"running, short", marche(futur), false, Phase::pause},
      {"paused, short", pause(12345678ns), false, Phase::marche},
      {"ended, short", fini(), false, std::nullopt},
      {"past its end, short", marche(passe), false, std::nullopt},
      {"stopped, long", std::nullopt, true, std::nullopt},
      {"running, long", marche(futur), true, std::nullopt},
      {"paused, long", pause(3s), true, std::nullopt},
      {"ended, long", fini(), true, std::nullopt},
  };
  for (const Cas& c : cas) {
    {
      Modification m(p);
      m.etat().minuteurs.clear();
      // A second timer that each press on "m" must leave alone.
      m.etat().minuteurs["autre"] = pause(7s);
    }
    if (c.avant) Modification(p).etat().minuteurs["m"] = *c.avant;
    // Read after the setup writes, so the + 1 below counts the press alone. The rise is expected
    // even for a long press on a stopped timer, which has nothing to remove.
    const uint64_t v = Lecture(p).etat().version;
    EXPECT_TRUE(appuyer_minuteur(p, "m", 60, c.long_appui).ok()) << c.nom;
    EXPECT_EQ(Lecture(p).etat().version, v + 1) << c.nom;
    const Lecture l(p);
    auto it = l.etat().minuteurs.find("m");
    if (c.apres) {
      ASSERT_NE(it, l.etat().minuteurs.end()) << c.nom;
      EXPECT_EQ(it->second.phase, *c.apres) << c.nom;
    } else {
      EXPECT_EQ(it, l.etat().minuteurs.end()) << c.nom;
    }
    EXPECT_EQ(l.etat().minuteurs.at("autre").phase, Phase::pause) << c.nom;
  }
  // Stopping a timer past its end, before the watcher saw it, makes no sound.
  EXPECT_EQ(sons(), 0);
}

TEST_F(CycleMinuteur, AnEndedTimerRestartsWithItsFullDuration) {
  Modification(p).etat().minuteurs["m"] = fini();
  appuyer_minuteur(p, "m", 30, false);
  EXPECT_EQ(Lecture(p).etat().minuteurs.count("m"), 0u);
  const auto avant = Murale::now();
  // The first press only clears the ended timer; this second one finds none and starts afresh.
  appuyer_minuteur(p, "m", 30, false);
  EXPECT_GE(Lecture(p).etat().minuteurs.at("m").fin, avant + 30s);
}

TEST_F(CycleMinuteur, OneCheckMarksEveryEndedTimerWithOneRiseAndOneSound) {
  const auto passe = Murale::now() - 1ms;
  {
    Modification m(p);
    m.etat().minuteurs["a"] = marche(passe);
    m.etat().minuteurs["b"] = marche(passe - 1s);
    m.etat().minuteurs["c"] = marche(Murale::now() + 1h);
    // With 1 ns left, this would be over at once if the check let paused time run.
    m.etat().minuteurs["d"] = pause(1ns);
  }
  const uint64_t v = Lecture(p).etat().version;
  EXPECT_TRUE(verifier_minuteurs(p));
  EXPECT_EQ(Lecture(p).etat().version, v + 1);
  EXPECT_EQ(sons(), 1);
  EXPECT_TRUE(pf.verrou_libre);
  EXPECT_EQ(Lecture(p).etat().minuteurs.at("a").phase, Phase::fini);
  EXPECT_EQ(Lecture(p).etat().minuteurs.at("b").phase, Phase::fini);
  EXPECT_EQ(Lecture(p).etat().minuteurs.at("c").phase, Phase::marche);
  EXPECT_EQ(Lecture(p).etat().minuteurs.at("d").phase, Phase::pause);

  // Nothing more ended: no rise, no sound.
  EXPECT_FALSE(verifier_minuteurs(p));
  EXPECT_EQ(Lecture(p).etat().version, v + 1);
  EXPECT_EQ(sons(), 1);
}

TEST_F(CycleMinuteur, ADeletedKeyLosesItsTimer) {
  Page page{"Page", {Touche{"m", 0, "Tea", "vert", Minuteur{60}}, Touche{"n", 1, "Egg", "vert", Minuteur{60}}}};
  Modification(p).etat().config.pages = {page};
  appuyer_minuteur(p, "m", 60, false);
  appuyer_minuteur(p, "n", 60, false);
  Config sans = Lecture(p).etat().config;
  // A copy: the state keeps both keys until publier is given the shorter list.
  sans.pages[0].touches.erase(sans.pages[0].touches.begin());
  {
    Modification m(p);
    publier(m, sans);
  }
  EXPECT_EQ(Lecture(p).etat().minuteurs.count("m"), 0u);
  EXPECT_EQ(Lecture(p).etat().minuteurs.count("n"), 1u);
  // A new key with the same id starts stopped, then runs on its own duration.
  Config avec = sans;
  avec.pages[0].touches.push_back(Touche{"m", 2, "Tea", "vert", Minuteur{120}});
  {
    Modification m(p);
    publier(m, avec);
  }
  // Had the old timer been kept while its key was away, the new "m" would show up here already
  // running.
  EXPECT_EQ(Lecture(p).etat().minuteurs.count("m"), 0u);
}

TEST(Veilleur, ATimerThatRunsOutRingsOnce) {
  // The watcher never returns, so its record lives as long as the process.
  static std::vector<std::pair<PlateformeFactice*, Partage*>> gardes;
  // Not freed, since the detached thread goes on using both objects after the test ends. The
  // static vector keeps them reachable, so a leak checker has nothing to report.
  auto* pf = new PlateformeFactice;
  auto* partage = new Partage{"/nonexistent", "cle", 0, *pf};
  gardes.emplace_back(pf, partage);
  Partage& p = *partage;
  appuyer_minuteur(p, "m", 1, false);
  // Taken after the press and before the watcher starts, so a later rise comes from the watcher.
  uint64_t v;
  {
    const Lecture l(p);
    v = l.etat().version;
  }
  std::thread([partage] { veiller_minuteurs(*partage); }).detach();
  bool fini = false;
  // Waits up to 200 x 50 ms = 10 s for a 1 s timer, which leaves room for a slow machine. Each
  // Lecture ends with its turn, before the next sleep, so the state is not held while waiting.
  for (int i = 0; i < 200 && !fini; ++i) {
    std::this_thread::sleep_for(50ms);
    const Lecture l(p);
    fini = l.etat().minuteurs.at("m").phase == Phase::fini;
  }
  ASSERT_TRUE(fini);
  // Gives a repeated mark or sound time to show up in the version or in the count.
  std::this_thread::sleep_for(600ms);
  const Lecture l(p);
  EXPECT_EQ(l.etat().version, v + 1);
  int sons = 0;
  for (const auto& a : pf->appels()) sons += a == "son_fin";
  EXPECT_EQ(sons, 1);
}
