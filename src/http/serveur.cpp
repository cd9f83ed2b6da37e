#include "http/serveur.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <future>
#include <new>

#include "http/fil.h"
#include "langue/langue.h"
#include "platform/plateforme.h"
#include "http/session.h"
#include "http/veille.h"

namespace {

constexpr std::size_t CONNEXIONS_MAX = 512;
// Kept for the computer itself, so that the network filling the cap never shuts it out.
constexpr std::size_t RESERVE_BOUCLAGE = 64;
constexpr std::size_t CONNEXIONS_PAR_ADRESSE = 64;  // non-loopback; enough for 24 requests at once

}  // namespace

int ouvrir_ecoute(uint16_t port) {
  const int s = ouvrir_socket(AF_INET, SOCK_STREAM);
  if (s < 0) return -1;
  const int un = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un) != 0 ||
      ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 128) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

Serveur::Interne::Interne(Partage& p, int ecoute, Traitement t, LimiteCorps l)
    : partage(p), traitement(std::move(t)), limite_corps(std::move(l)) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  const bool v6 = ::getsockname(ecoute, reinterpret_cast<sockaddr*>(&a), &n) == 0 && a.ss_family == AF_INET6;
  accepteur.assign(v6 ? tcp::v6() : tcp::v4(), ecoute);
}

bool Serveur::Interne::arret_demande() {
  std::lock_guard l(m);
  return arrete;
}

void Serveur::Interne::accepter() {
  const asio::any_io_executor brin = ios[prochain++ % ios.size()]->get_executor();
  accepteur.async_accept(brin, [this](beast::error_code ec, tcp::socket s) {
    if (!accepteur.is_open()) return;
    if (ec) {
      // Out of descriptors or memory: wait a little rather than spin.
      reprise.expires_after(100ms);
      reprise.async_wait([this](beast::error_code e) {
        if (!e) accepter();
      });
      return;
    }
    accueillir(std::move(s));
    accepter();
  });
}

void Serveur::Interne::accueillir(tcp::socket s) {
  beast::error_code ec;
  const auto ep = s.remote_endpoint(ec);
  std::optional<std::string> pair;
  if (!ec) pair = ep.address().to_string();
  const std::string cle = Admission::cle_pair(pair);
  auto nombre = [&] {
    auto it = connexions.find(cle);
    return it == connexions.end() ? std::size_t{0} : it->second;
  };
  const bool local = est_bouclage(pair);
  // Both made before mc is taken, and so destroyed after it is released.
  auto session = std::make_shared<Session>(*this, std::move(s), std::move(pair), cle);
  std::vector<std::shared_ptr<Session>> vues;
  {
    std::lock_guard l(mc);
    if (!local && nombre() >= CONNEXIONS_PAR_ADRESSE && !evincer(&cle, true, vues)) return;
    if (!local && connexions_reseau >= CONNEXIONS_MAX - RESERVE_BOUCLAGE && !evincer(nullptr, true, vues)) return;
    if (sessions.size() >= CONNEXIONS_MAX && !evincer(nullptr, false, vues)) return;
    ++connexions[cle];
    if (!local) ++connexions_reseau;
    sessions.push_front(session);
    session->place = sessions.begin();
    session->inscrire();
  }
  asio::post(session->brin(), [session] { session->demarrer(); });
}

void Serveur::Interne::oublier(Session& s) {
  std::lock_guard l(mc);
  oublier_verrouille(s);
}

void Serveur::Interne::oublier_verrouille(Session& s) {
  if (!s.marquer_fermee()) return;
  rendre_verrouille(s);
  if (!s.inscrite) return;
  s.inscrite = false;
  sessions.erase(s.place);
  if (!s.bouclage()) --connexions_reseau;
  auto it = connexions.find(s.cle());
  if (it != connexions.end() && --it->second == 0) connexions.erase(it);
}

void Serveur::Interne::distribuer(const std::shared_ptr<Session>& s) {
  {
    std::lock_guard l(m);
    if (arrete) return s->fermer();
    ++fils;
  }
  const auto& req = s->analyseur().get();
  Requete r;
  r.methode = std::string(req.method_string());
  r.cible = std::string(req.target());
  for (const auto& champ : req) r.entetes.push_back({std::string(champ.name_string()), std::string(champ.value())});
  r.pair = s->pair();
  r.limite = s->limite();
  auto lu = std::make_shared<bool>(false);  // request thread only
  if (auto corps = s->corps_pret()) {
    r.lire = [lu, corps = std::move(*corps)](std::size_t limite) {
      *lu = true;
      // Read ahead at the largest limit; a handler may ask for less.
      if (!corps.erreur && !corps.trop_long && corps.octets.size() > limite) return lecture_trop_longue();
      return corps;
    };
  } else {
    r.lire = [s, lu](std::size_t limite) {
      *lu = true;
      return s->lire_corps_fil(limite);
    };
  }
  const bool tete = req.method() == http::verb::head;
  const std::string cle = s->cle();
  const bool admise = admission.admettre(cle);
  bool lance = false;
  try {
    lance = lancer_fil(
        [this, s, r = std::move(r), admise, cle, tete, lu]() mutable {
          executer(std::move(s), std::move(r), admise, cle, tete, lu);
        },
        [this] {
          std::lock_guard l(m);
          --fils;
          fin_fils.notify_all();
        });
  } catch (const std::bad_alloc&) {
  }
  if (lance) veille_jusqua = Horloge::now() + VEILLE_REPONSE;
  if (!lance) {
    if (admise) admission.liberer(cle);
    {
      std::lock_guard l(m);
      --fils;
    }
    s->refuser(503, "Too many requests.");
  }
}

void Serveur::Interne::executer(std::shared_ptr<Session> s, Requete r, bool admise, const std::string& cle, bool tete,
                                const std::shared_ptr<bool>& corps_lu) {
  ReponseHttp rep;
  try {
    rep = traitement(partage, r, admise);
  } catch (...) {
    rep = reponse_json(Reponse::erreur(500, traduire("Internal error.")));
  }
  r = Requete();
  // The request's work ends with its answer handed to the connection, and so does its
  // admission count: a peer that reads nothing must not keep the slot until the write deadline.
  // What it leaves unread is bounded by the caps of unread answers instead.
  const bool lu = *corps_lu;
  const auto brin = s->brin();
  poster(brin, [s = std::move(s), rep = std::move(rep), tete, lu]() mutable { s->envoyer(std::move(rep), tete, lu); });
  if (admise) admission.liberer(cle);
}

void Serveur::Interne::arreter() {
  // Close everything first, so that a request thread refused by poster() below only ever
  // drops a session that is closed already and off the list.
  auto ferme = std::make_shared<std::promise<void>>();
  auto fait = ferme->get_future();
  asio::post(accepteur.get_executor(), [this, ferme] {
    beast::error_code ec;
    accepteur.close(ec);
    reprise.cancel();
    ferme->set_value();
  });
  fait.wait();
  // No session comes in now; each is closed on its own thread.
  std::vector<std::shared_ptr<Session>> ouvertes;
  {
    std::lock_guard l(mc);
    for (const auto& faible : sessions)
      if (auto s = faible.lock()) ouvertes.push_back(std::move(s));
  }
  std::vector<std::future<void>> fermetures;
  for (auto& s : ouvertes) {
    auto p = std::make_shared<std::promise<void>>();
    fermetures.push_back(p->get_future());
    asio::post(s->brin(), [s, p] {
      s->fermer();
      p->set_value();
    });
  }
  for (auto& f : fermetures) f.wait();
  ouvertes.clear();
  std::unique_lock l(m);
  arrete = true;
  fin_fils.wait(l, [this] { return fils == 0; });
  l.unlock();
  travaux.clear();
  for (auto& f : fils_io) f.join();
}

Serveur::Serveur(Partage& p, int ecoute, Traitement traitement, LimiteCorps limite)
    : i_(std::make_unique<Interne>(p, ecoute, std::move(traitement), std::move(limite))) {
  Interne& i = *i_;
  for (auto& io : i.ios) i.travaux.push_back(asio::make_work_guard(*io));
  i.accepter();
  for (auto& contexte : i.ios)
    i.fils_io.emplace_back([io = contexte.get()] { faire_tourner(*io); });
}

Serveur::~Serveur() { i_->arreter(); }
