#include "http/session.h"

#include <algorithm>
#include <future>

#include "langue/langue.h"
#include "http/veille.h"

namespace {

constexpr std::string_view TEXTE_CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";

std::shared_ptr<http::response<http::string_body>> reponse_beast(ReponseHttp rep, unsigned version) {
  auto res = std::make_shared<http::response<http::string_body>>();
  res->version(version);
  res->result(rep.statut);
  for (const Entete& e : rep.entetes) res->insert(e.nom, e.valeur);
  res->body() = std::move(rep.corps);
  res->content_length(res->body().size());
  return res;
}

}  // namespace

void Session::nouvelle_requete(bool inactivite_permise) {
  analyseur_.emplace();
  analyseur_->header_limit(TETE_MAX);
  // A route that needs the body sets its limit; an announced length alone refuses nothing.
  analyseur_->body_limit(boost::none);
  octets_tete_ = 0;
  repli_ = false;
  corps_.reset();
  corps_annonce_ = false;
  corps_demande_ = false;
  if (inactivite_permise && tampon_.size() == 0) {
    entrer(Phase::inactive);
    armer(Horloge::now() + DELAI_INACTIF);
    flux_.async_read_some(tampon_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (self->fermee_) return;
      self->desarmer();
      if (ec) return self->fermer();
      self->entrer(Phase::requete);
      self->tampon_.commit(n);
      self->echeance_tete_ = Horloge::now() + DELAI_TETE;
      self->lire_tete();
    });
    return;
  }
  if (inactivite_permise) entrer(Phase::requete);
  echeance_tete_ = Horloge::now() + DELAI_TETE;
  lire_tete();
}

void Session::lire_tete() {
  while (tampon_.size() > 0) {
    beast::error_code ec;
    const auto donnees = tampon_.data();
    const std::size_t n = analyseur_->put(donnees, ec);
    // Beast unfolds obsolete line folding silently, so look at the raw bytes it took. It only
    // takes whole fields, never stopping between a line end and the blank that continues it.
    const char* brut = static_cast<const char*>(donnees.data());
    for (std::size_t i = 0; i + 1 < n; ++i)
      if (brut[i] == '\n' && (brut[i + 1] == ' ' || brut[i + 1] == '\t')) repli_ = true;
    octets_tete_ += n;
    tampon_.consume(n);
    if (ec == http::error::need_more) break;
    if (ec) return refuser(400, "Unreadable request.");
    if (analyseur_->is_header_done()) return tete_lue();
    if (n == 0) break;
  }
  if (octets_tete_ + tampon_.size() > TETE_MAX || tampon_.size() >= tampon_.max_size())
    return refuser(400, "Unreadable request.");
  armer(echeance_tete_);
  flux_.async_read_some(tampon_.prepare(std::min<std::size_t>(4096, tampon_.max_size() - tampon_.size())),
                        [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                          if (self->fermee_) return;
                          self->desarmer();
                          if (ec && self->expire_ && self->octets_tete_ + self->tampon_.size() > 0)
                            return self->refuser(400, "Unreadable request.");
                          if (ec) return self->fermer();
                          self->tampon_.commit(n);
                          self->lire_tete();
                        });
}

void Session::tete_lue() {
  const auto& req = analyseur_->get();
  bool illisible = repli_ || (req.version() != 10 && req.version() != 11);
  // Framings that Beast 1.81 lets through but that a proxy in front could read differently.
  std::size_t codages = 0, longueurs = 0;
  std::string_view codage;
  for (const auto& champ : req) {
    if (champ.name() == http::field::transfer_encoding) {
      ++codages;
      codage = champ.value();
    } else if (champ.name() == http::field::content_length) {
      ++longueurs;
    }
  }
  if (codages > 0 && (req.version() < 11 || longueurs > 0 || codages > 1 || !beast::iequals(codage, "chunked")))
    illisible = true;
  if (illisible) return refuser(400, "Unreadable request.");
  corps_annonce_ = !analyseur_->is_done();
  limite_ = std::min(srv_.limite_corps(req.method_string(), req.target(), pair_), TAILLE_CORPS_MAX);
  // A body still coming must not hold an admission slot or a thread: the Asio thread reads it
  // before the request is counted, and the handler is given what came (or why nothing did).
  // An announced length over the route's limit is left unread; a handler that asks is refused
  // at once.
  const auto longueur = analyseur_->content_length();
  if (!corps_annonce_ || limite_ == 0 || (longueur && *longueur > limite_)) return transmettre();
  lire_corps(limite_, [self = shared_from_this()](LectureCorps) {
    if (!self->fermee_) self->transmettre();
  });
}

void Session::transmettre() {
  if (!entrer(Phase::traitement)) return;  // evicted meanwhile: its closing is on its way
  srv_.distribuer(shared_from_this());
}

LectureCorps Session::lire_corps_fil(std::size_t limite) {
  auto promesse = std::make_shared<std::promise<LectureCorps>>();
  auto resultat = promesse->get_future();
  const bool poste = srv_.poster(brin(), [self = shared_from_this(), limite, promesse] {
    self->corps_demande_ = true;
    self->lire_corps(limite, [promesse, limite](LectureCorps l) {
      // Read ahead at the largest limit; a handler may ask for less.
      if (!l.erreur && !l.trop_long && l.octets.size() > limite) l = lecture_trop_longue();
      promesse->set_value(std::move(l));
    });
  });
  if (!poste) return lecture_interrompue();
  try {
    return resultat.get();
  } catch (const std::future_error&) {
    return lecture_interrompue();
  }
}

std::optional<LectureCorps> Session::corps_pret() {
  if (corps_) return std::move(corps_);
  if (!fermee_ && analyseur_->is_done()) return lecture_faite(std::move(analyseur_->get().body()));
  return std::nullopt;
}

void Session::lire_corps(std::size_t limite, std::function<void(LectureCorps)> fin) {
  if (corps_) return fin(*corps_);
  auto terminer = [self = shared_from_this(), fin = std::move(fin)](LectureCorps l) {
    self->corps_ = l;
    fin(std::move(l));
  };
  if (fermee_) return terminer(lecture_interrompue());
  if (analyseur_->is_done()) return terminer(lecture_faite(std::move(analyseur_->get().body())));
  if (auto longueur = analyseur_->content_length(); longueur && *longueur > limite)
    return terminer(lecture_trop_longue());
  // For a chunked body: the parser stops with body_limit once more than `limite` bytes come.
  analyseur_->body_limit(limite);
  echeance_corps_ = Horloge::now() + DELAI_CORPS_TOTAL;
  const auto& req = analyseur_->get();
  if (req.version() == 11 && beast::iequals(req[http::field::expect], "100-continue")) {
    flux_.expires_after(DELAI_SILENCE_CORPS);
    asio::async_write(flux_, asio::buffer(TEXTE_CONTINUE.data(), TEXTE_CONTINUE.size()),
                      [self = shared_from_this(), terminer](beast::error_code ec, std::size_t) {
                        if (ec || self->fermee_) return terminer(lecture_interrompue());
                        self->boucle_corps(terminer);
                      });
    return;
  }
  boucle_corps(std::move(terminer));
}

void Session::boucle_corps(std::function<void(LectureCorps)> fin) {
  armer(std::min(Horloge::now() + DELAI_SILENCE_CORPS, echeance_corps_));
  http::async_read_some(flux_, tampon_, *analyseur_,
                        [self = shared_from_this(), fin = std::move(fin)](beast::error_code ec, std::size_t) {
                          self->desarmer();
                          if (ec == http::error::body_limit) return fin(lecture_trop_longue());
                          // The connection is closed after the answer, which may still get through.
                          if (ec || self->fermee_) return fin(lecture_interrompue());
                          if (self->analyseur_->is_done())
                            return fin(lecture_faite(std::move(self->analyseur_->get().body())));
                          self->boucle_corps(fin);
                        });
}

void Session::envoyer(ReponseHttp rep, bool tete_seule, bool corps_lu) {
  if (fermee_) return;
  if (corps_lu) corps_demande_ = true;
  // An HTTP/1.0 client keeps the connection only when told "Connection: keep-alive", which
  // Beast writes for a 1.0 answer.
  auto res = reponse_beast(std::move(rep), analyseur_->get().version());
  // A body left unread, in part or whole, cannot be told apart from the next request; one read
  // ahead for a handler that refused without it is treated the same way.
  const bool garder = analyseur_->keep_alive() && analyseur_->is_done() && (!corps_annonce_ || corps_demande_) &&
                      !srv_.arret_demande();
  ecrire(std::move(res), tete_seule, garder);
}

void Session::refuser(uint16_t statut, std::string_view message) {
  if (!entrer(Phase::traitement)) return;
  ecrire(reponse_beast(reponse_json(Reponse::erreur(statut, traduire(message))), 11), false, false);
}

namespace {

// What the serializer still has to write, copied out.
std::string reste(http::response_serializer<http::string_body>& serialiseur) {
  std::string r;
  beast::error_code ec;
  serialiseur.next(ec, [&r](beast::error_code&, const auto& tampons) {
    r.resize(beast::buffer_bytes(tampons));
    asio::buffer_copy(asio::buffer(r), tampons);
  });
  return r;
}

}  // namespace

void Session::ecrire(std::shared_ptr<http::response<http::string_body>> res, bool tete_seule, bool garder) {
  res->keep_alive(garder);
  http::response_serializer<http::string_body> serialiseur(*res);
  // HEAD: the length of the body that GET would get, and no body.
  if (tete_seule) serialiseur.split(true);
  auto suite = [self = shared_from_this(), garder](beast::error_code ec) {
    if (self->fermee_) return;
    if (ec) return self->fermer();
    if (garder) return self->nouvelle_requete(true);
    self->fermer_en_douceur();
  };
  // An answer nearly always fits the socket's send buffer: written at once, head and body in
  // one gather write, with no deadline to arm and no completion to queue.
  const auto fait = [&] { return tete_seule ? serialiseur.is_header_done() : serialiseur.is_done(); };
  beast::error_code ec;
  while (!ec && !fait()) http::write_some(flux_.socket(), serialiseur, ec);
  veille_jusqua = {};  // answered: nothing more to poll for
  if (ec != asio::error::would_block && ec != asio::error::try_again) return suite(ec);
  // The rest that the socket does not take now waits for the peer under the write deadline, in
  // a copy of its own so that the whole answer is freed at once: what a peer that reads slowly
  // or not at all holds is then exactly what counts against the caps of unread answers.
  auto attente = std::make_shared<std::string>(reste(serialiseur));
  if (!srv_.retenir(*this, attente->size())) return fermer();
  flux_.expires_after(DELAI_ECRITURE);
  asio::async_write(flux_, asio::buffer(*attente),
                    [self = shared_from_this(), attente, suite = std::move(suite)](beast::error_code e, std::size_t) {
                      self->srv_.rendre(*self);
                      suite(e);
                    });
}

void Session::fermer_en_douceur() {
  // Closing with unread bytes pending makes the kernel send a reset, which can destroy the
  // answer before the client reads it; so stop sending, and read until the client closes.
  beast::error_code ec;
  flux_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return fermer();
  entrer(Phase::inactive);
  flux_.expires_after(DELAI_FERMETURE);
  if (!poubelle_) poubelle_ = std::make_unique<std::array<char, 4096>>();
  vider();
}

void Session::vider() {
  flux_.async_read_some(asio::buffer(*poubelle_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    if (self->fermee_) return;
    self->vidange_ += n;
    if (ec || self->vidange_ > VIDANGE_MAX) return self->fermer();
    self->vider();
  });
}

void Session::armer(Horloge::time_point echeance) {
  flux_.expires_never();
  const uint64_t generation = ++generation_;
  expire_ = false;
  minuterie_.expires_at(echeance);
  minuterie_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
    // A timer that fired just as its read completed must not cancel the next read.
    if (ec || generation != self->generation_ || self->fermee_) return;
    self->expire_ = true;
    beast::error_code e;
    self->flux_.socket().cancel(e);
  });
}

void Session::desarmer() {
  ++generation_;
  minuterie_.cancel();
}

void Session::fermer() {
  srv_.oublier(*this);
  if (socket_ferme_) return;
  socket_ferme_ = true;
  minuterie_.cancel();
  beast::error_code ec;
  flux_.socket().shutdown(tcp::socket::shutdown_both, ec);
  flux_.close();
}
