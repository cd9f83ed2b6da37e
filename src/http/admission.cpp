#include "http/admission.h"

#include "http/session.h"

std::string Admission::cle_pair(const std::optional<std::string>& pair) { return pair ? *pair : "0.0.0.0"; }

bool Admission::admettre(const std::string& adresse) {
  const bool bouclage = est_bouclage(adresse);
  std::lock_guard l(m_);
  uint32_t total = 0;
  for (const auto& [a, n] : requetes_en_cours_)
    if (!est_bouclage(a)) total += n;
  auto it = requetes_en_cours_.find(adresse);
  const uint32_t mine = it == requetes_en_cours_.end() ? 0 : it->second;
  const bool admise = bouclage ? mine <= 127 : (mine < 24 && total <= 127);
  if (!admise) return false;
  if (it == requetes_en_cours_.end())
    requetes_en_cours_.emplace(adresse, 1);
  else
    ++it->second;
  return true;
}

void Admission::liberer(const std::string& adresse) {
  std::lock_guard l(m_);
  auto it = requetes_en_cours_.find(adresse);
  if (it == requetes_en_cours_.end()) return;
  if (--it->second == 0) requetes_en_cours_.erase(it);
}

uint32_t Admission::en_cours(const std::string& adresse) const {
  std::lock_guard l(m_);
  auto it = requetes_en_cours_.find(adresse);
  return it == requetes_en_cours_.end() ? 0 : it->second;
}

bool Serveur::Interne::evincer(const std::string* cle, bool reseau_seul, std::vector<std::shared_ptr<Session>>& vues) {
  // From the address that holds the most connections, so that a tablet's few survive many
  // attacking addresses; there the longest idle, else the oldest request still coming in or
  // answer still going out (a real client sends its head and body at once and reads its
  // answer as it comes, a trickle or a peer that reads nothing is always the oldest). A
  // request thread's connection is never cut.
  std::shared_ptr<Session> choisie;
  std::size_t nombre_choisie = 0;
  for (const auto& faible : sessions) {
    auto s = faible.lock();
    if (!s) continue;
    vues.push_back(s);
    if (s->fermee() || s->phase() == Session::Phase::traitement) continue;
    if ((cle && s->cle() != *cle) || (reseau_seul && s->bouclage())) continue;
    const auto it = connexions.find(s->cle());
    const std::size_t nombre = it == connexions.end() ? 0 : it->second;
    bool mieux = !choisie || nombre > nombre_choisie;
    if (!mieux && nombre == nombre_choisie) {
      const bool inactive = s->phase() == Session::Phase::inactive;
      const bool inactive_choisie = choisie->phase() == Session::Phase::inactive;
      mieux = inactive != inactive_choisie ? inactive : s->depuis() < choisie->depuis();
    }
    if (mieux) {
      choisie = s;
      nombre_choisie = nombre;
    }
  }
  if (!choisie) return false;
  // Off the counts now, so that the newcomer takes its place; its socket is its own thread's.
  oublier_verrouille(*choisie);
  asio::post(choisie->brin(), [choisie] { choisie->fermer(); });
  return true;
}

bool Serveur::Interne::retenir(Session& s, std::size_t n) {
  std::vector<std::shared_ptr<Session>> vues;  // released after mc
  std::lock_guard l(mc);
  if (s.fermee()) return false;
  const std::string& cle = s.cle();
  const bool local = s.bouclage();
  auto de_l_adresse = [&] {
    auto it = non_lus.find(cle);
    return it == non_lus.end() ? std::size_t{0} : it->second;
  };
  const std::size_t cap = local ? NON_LUS_BOUCLAGE : NON_LUS_PAR_ADRESSE;
  while (de_l_adresse() + n > cap)
    if (!evincer_ecrivain(&cle, false, vues)) return false;
  while (!local && non_lus_reseau + n > NON_LUS_RESEAU)
    if (!evincer_ecrivain(nullptr, true, vues)) return false;
  while (non_lus_total + n > NON_LUS_MAX)
    if (!evincer_ecrivain(nullptr, false, vues)) return false;
  s.attendre_lecteur();
  s.non_lus = n;
  if (n > 0) non_lus[cle] += n;
  if (!local) non_lus_reseau += n;
  non_lus_total += n;
  return true;
}

void Serveur::Interne::rendre(Session& s) {
  std::lock_guard l(mc);
  rendre_verrouille(s);
}

void Serveur::Interne::rendre_verrouille(Session& s) {
  const std::size_t n = s.non_lus;
  if (n == 0) return;
  s.non_lus = 0;
  auto it = non_lus.find(s.cle());
  if (it != non_lus.end() && (it->second -= n) == 0) non_lus.erase(it);
  if (!s.bouclage()) non_lus_reseau -= n;
  non_lus_total -= n;
}

bool Serveur::Interne::evincer_ecrivain(const std::string* cle, bool reseau_seul,
                                        std::vector<std::shared_ptr<Session>>& vues) {
  const std::string* adresse = cle;
  if (!adresse) {
    std::size_t plus = 0;
    for (const auto& [a, n] : non_lus)
      if (n > plus && !(reseau_seul && est_bouclage(a))) {
        adresse = &a;
        plus = n;
      }
    if (!adresse) return false;
  }
  // The oldest is the likeliest to be dead: a tablet gone from the Wi-Fi, a tab closed whose
  // connection lingers.
  std::shared_ptr<Session> choisie;
  for (const auto& faible : sessions) {
    auto s = faible.lock();
    if (!s) continue;
    vues.push_back(s);
    if (s->fermee() || s->non_lus == 0 || s->cle() != *adresse) continue;
    if (!choisie || s->depuis() < choisie->depuis()) choisie = s;
  }
  if (!choisie) return false;
  oublier_verrouille(*choisie);
  asio::post(choisie->brin(), [choisie] { choisie->fermer(); });
  return true;
}
