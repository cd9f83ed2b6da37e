#include "serveur.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <list>
#include <new>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "langue.h"
#include "platform/plateforme.h"
#include "routes.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Horloge = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto DELAI_TETE = 10s;           // a whole request head
constexpr auto DELAI_SILENCE_CORPS = 10s;  // between two pieces of a body
constexpr auto DELAI_CORPS_TOTAL = 120s;   // a whole body, so that a trickle cannot hold a connection
constexpr auto DELAI_INACTIF = 65s;        // keep-alive idleness
constexpr auto DELAI_ECRITURE = 30s;
constexpr auto DELAI_FERMETURE = 5s;       // draining what a client still sends after our answer
constexpr std::size_t TETE_MAX = 16384;
constexpr std::size_t TAMPON_MAX = 65536;
constexpr std::size_t VIDANGE_MAX = 4 << 20;
constexpr std::size_t CONNEXIONS_MAX = 512;
// Kept for the computer itself, so that the network filling the cap never shuts it out.
constexpr std::size_t RESERVE_BOUCLAGE = 64;
constexpr std::size_t CONNEXIONS_PAR_ADRESSE = 64;  // non-loopback; enough for 24 requests at once

// Request threads are many (128 + 128 per loopback address) and shallow: the deepest handlers
// (settings save, JSON reading, a TLS handshake) were measured under 32 KiB with sanitizers.
constexpr std::size_t PILE_REQUETE = 256 * 1024;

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

// A body gathered into a string. Unlike Beast's string_body it reserves nothing for the
// announced Content-Length, which a client may set to anything.
struct CorpsTexte {
  using value_type = std::string;

  class reader {
   public:
    template <bool est_requete, class Champs>
    reader(http::header<est_requete, Champs>&, value_type& v) : v_(v) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Tampons>
    std::size_t put(const Tampons& tampons, beast::error_code& ec) {
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(tampons)) {
        v_.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      ec = {};
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& v_;
  };
};

using Analyseur = http::request_parser<CorpsTexte>;

LectureCorps lecture_interrompue() {
  LectureCorps l;
  l.erreur = true;
  return l;
}
LectureCorps lecture_trop_longue() {
  LectureCorps l;
  l.trop_long = true;
  return l;
}
LectureCorps lecture_faite(std::string octets) {
  LectureCorps l;
  l.octets = std::move(octets);
  return l;
}

struct Tache {
  std::function<void()> f, fin;
  void* pile = nullptr;  // ours, or none
};

void executer_tache(std::unique_ptr<Tache> t) {
  t->f();
  t->f = nullptr;
  t->fin();
}

// The fallback: a detached thread on a stack of glibc's.
bool lancer_fil_detache(std::unique_ptr<Tache>& tache) {
  pthread_attr_t attributs;
  if (pthread_attr_init(&attributs) != 0) return false;
  pthread_attr_setdetachstate(&attributs, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributs, PILE_REQUETE);
  pthread_t fil;
  const int r = pthread_create(
      &fil, &attributs,
      [](void* a) -> void* {
        executer_tache(std::unique_ptr<Tache>(static_cast<Tache*>(a)));
        return nullptr;
      },
      tache.get());
  pthread_attr_destroy(&attributs);
  if (r != 0) return false;
  tache.release();
  return true;
}

#if defined(__GLIBC__)
// Stacks of our own for request threads, kept for the next thread. glibc gives back all but
// the last few pages of a stack of its own when its thread ends, and the next thread faults
// them in again one by one; it leaves a caller's stack alone. A stack is reused only once its
// thread has been joined: a thread still runs on its stack after its last frame of ours, until
// the kernel clears its id, which is what pthread_join waits for.
class Piles {
 public:
  static Piles& instance() {
    static Piles* p = new Piles;  // never destroyed: a thread may still be ending at exit
    return *p;
  }

  bool lancer(std::unique_ptr<Tache>& tache) {
    char* pile = prendre();
    if (!pile) return false;
    tache->pile = pile;
    pthread_attr_t attributs;
    int r = pthread_attr_init(&attributs);
    if (r == 0) {
      pthread_attr_setstack(&attributs, pile + GARDE + sizeof(Noeud), PILE_REQUETE - sizeof(Noeud));
      pthread_t fil;
      r = pthread_create(&fil, &attributs, &Piles::corps, tache.get());
      pthread_attr_destroy(&attributs);
    }
    if (r != 0) {
      tache->pile = nullptr;
      std::lock_guard l(m_);
      garder(pile);
      return false;
    }
    tache.release();
    return true;
  }

 private:
  static constexpr std::size_t GARDE = 4096;
  static constexpr std::size_t TAILLE = GARDE + PILE_REQUETE;
  // Enough for the usual bursts; more stacks are unmapped, so that the memory a burst of
  // long polls took goes back once they end.
  static constexpr std::size_t LIBRES_MAX = 64;

  // Kept at the far end of the stack, just above the guard page, so that the lists below never
  // allocate (an ending thread could not report a failure).
  struct Noeud {
    Noeud* suivant;
    pthread_t fil;
  };
  static_assert(sizeof(Noeud) % 16 == 0, "keeps the stack aligned");

  static char* pile_de(Noeud* n) { return reinterpret_cast<char*>(n) - GARDE; }
  static Noeud* noeud_de(char* pile) { return reinterpret_cast<Noeud*>(pile + GARDE); }

  static void* corps(void* a) {
    char* pile = static_cast<char*>(static_cast<Tache*>(a)->pile);
    executer_tache(std::unique_ptr<Tache>(static_cast<Tache*>(a)));
    instance().terminer(pthread_self(), pile);
    return nullptr;
  }

  char* prendre() {
    {
      std::lock_guard l(m_);
      recolter();
      if (libres_) {
        Noeud* n = libres_;
        libres_ = n->suivant;
        --nombre_libres_;
        return pile_de(n);
      }
    }
    void* p = ::mmap(nullptr, TAILLE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Stacks grow down: the guard page is at the low end.
    if (::mprotect(p, GARDE, PROT_NONE) != 0) {
      ::munmap(p, TAILLE);
      return nullptr;
    }
    return static_cast<char*>(p);
  }

  void terminer(pthread_t fil, char* pile) {
    std::lock_guard l(m_);
    recolter();
    Noeud* n = noeud_de(pile);
    n->fil = fil;
    n->suivant = finis_;
    finis_ = n;
  }

  // m_ held.
  void garder(char* pile) {
    if (nombre_libres_ >= LIBRES_MAX) {
      ::munmap(pile, TAILLE);
      return;
    }
    Noeud* n = noeud_de(pile);
    n->suivant = libres_;
    libres_ = n;
    ++nombre_libres_;
  }

  // m_ held. Joins the threads that have ended; never waits for one still ending.
  void recolter() {
    for (Noeud** p = &finis_; *p;) {
      Noeud* n = *p;
      if (pthread_tryjoin_np(n->fil, nullptr) == 0) {
        *p = n->suivant;
        garder(pile_de(n));
      } else {
        p = &n->suivant;
      }
    }
  }

  std::mutex m_;
  Noeud* libres_ = nullptr;
  std::size_t nombre_libres_ = 0;
  Noeud* finis_ = nullptr;  // ended or ending, not yet joined
};
#endif

// A thread for one request; false when none can be started. `fin` runs once `f` and
// everything it captured are gone, so whoever waits for it may then tear down what those
// captures point into.
bool lancer_fil(std::function<void()> f, std::function<void()> fin) {
  auto tache = std::make_unique<Tache>(Tache{std::move(f), std::move(fin)});
#if defined(__GLIBC__)
  if (Piles::instance().lancer(tache)) return true;
#endif
  return lancer_fil_detache(tache);
}

class Session;

// After starting a request thread, its Asio thread polls for the answer this long before it
// sleeps again: most answers come back within it, and waking a sleeping Asio thread from the
// request thread cost about a fifth of a keep-alive exchange. Polling yields the processor, so
// a request thread placed on the same one still runs.
constexpr auto VEILLE_REPONSE = std::chrono::microseconds(200);
thread_local Horloge::time_point veille_jusqua{};  // the Asio thread's

}  // namespace

struct Serveur::Impl {
  Impl(Partage& p, int ecoute, Traitement t, LimiteCorps l);

  // From any thread: runs f on a session's Asio thread; false once the server is stopping.
  template <class F>
  bool poster(const asio::any_io_executor& brin, F&& f) {
    std::lock_guard l(m);
    if (arrete) return false;
    asio::post(brin, std::forward<F>(f));
    return true;
  }
  bool arret_demande();
  void accepter();
  void accueillir(tcp::socket s);
  // Makes room by closing a connection that no request thread is using (of that peer when
  // given; not a loopback one when `reseau_seul`). mc held; `vues` keeps the sessions looked at
  // alive until it is released.
  bool evincer(const std::string* cle, bool reseau_seul, std::vector<std::shared_ptr<Session>>& vues);
  // Counts in the `n` bytes of an answer that s's socket did not take at once, until the write
  // ends, within the caps of unread answers; makes room by closing older stuck answers. False
  // when there is none to close, and then s is to be closed instead.
  bool retenir(Session& s, std::size_t n);
  // Once the write has ended, or s is closed.
  void rendre(Session& s);
  void rendre_verrouille(Session& s);  // mc held
  // The oldest stuck answer (of that peer when given; of the peer that holds the most unread
  // bytes, not a loopback one when `reseau_seul`, otherwise) is closed; false when there is
  // none. mc held.
  bool evincer_ecrivain(const std::string* cle, bool reseau_seul, std::vector<std::shared_ptr<Session>>& vues);
  // Takes a session off the connection counts, once; it counts as closed from then on.
  void oublier(Session& s);
  void oublier_verrouille(Session& s);  // mc held
  // For each complete head: admission, then one detached thread.
  void distribuer(const std::shared_ptr<Session>& s);
  void executer(std::shared_ptr<Session> s, Requete r, bool admise, const std::string& cle, bool tete,
                const std::shared_ptr<bool>& corps_lu);
  void arreter();

  Partage& partage;
  Traitement traitement;
  LimiteCorps limite_corps;
  // A few Asio threads, so that answers to many connections at once (one change waking every
  // long poll) are written side by side. Each runs its own io_context and a connection stays on
  // one: its handlers are serial with no strand, and a completion never wakes a second thread
  // (which cost a keep-alive exchange about half again when the threads shared one context).
  static std::vector<std::unique_ptr<asio::io_context>> contextes(unsigned n) {
    std::vector<std::unique_ptr<asio::io_context>> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(std::make_unique<asio::io_context>(1));
    return v;
  }
  const std::vector<std::unique_ptr<asio::io_context>> ios =
      contextes(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> travaux;
  std::size_t prochain = 0;  // the acceptor's: the context of the next connection
  tcp::acceptor accepteur{*ios[0]};
  asio::steady_timer reprise{*ios[0]};
  Admission admission;

  // Touched by every Asio thread: mc guards these, and each session's
  // `phase_`, `depuis_`, `inscrite` and the setting of its `fermee_`. Never held while a
  // session could be destroyed (its destructor takes it).
  std::mutex mc;
  std::list<std::weak_ptr<Session>> sessions;
  std::map<std::string, std::size_t> connexions;  // per peer
  std::size_t connexions_reseau = 0;              // of non-loopback peers
  // Bytes of answers waiting for their peers to read them (see NON_LUS_PAR_ADRESSE), and each
  // session's `non_lus`.
  std::map<std::string, std::size_t> non_lus;  // per peer, no entry at 0
  std::size_t non_lus_reseau = 0;
  std::size_t non_lus_total = 0;

  std::mutex m;  // guards the three below
  bool arrete = false;
  std::size_t fils = 0;  // request threads running
  std::condition_variable fin_fils;

  std::vector<std::thread> fils_io;
};

namespace {

// One connection. Everything here runs on its Asio thread, except lire_corps_fil and what the
// server reads under its mc.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // Where a connection is; a request thread uses it only in `traitement`. In `ecriture` its
  // answer waits for the peer to read it, with no request thread left on it.
  enum class Phase { requete, traitement, ecriture, inactive };

  Session(Serveur::Impl& srv, tcp::socket s, std::optional<std::string> pair, std::string cle)
      : srv_(srv), flux_(std::move(s)), minuterie_(flux_.get_executor()), pair_(std::move(pair)),
        cle_(std::move(cle)), bouclage_(est_bouclage(pair_)) {}
  ~Session() { srv_.oublier(*this); }

  void demarrer() {
    if (fermee_) return;  // evicted before it began
    // Answers are written at once when the socket takes them (see ecrire).
    beast::error_code ec;
    flux_.socket().non_blocking(true, ec);
    nouvelle_requete(false);
  }
  void fermer();
  // Answers a request that never reaches a thread, then closes.
  void refuser(uint16_t statut, std::string_view message);
  // `corps_lu`: the handler asked for the body (given to it at dispatch, see corps_pret).
  void envoyer(ReponseHttp rep, bool tete_seule, bool corps_lu);
  // From the request thread: waits for the Asio thread to read the body.
  LectureCorps lire_corps_fil(std::size_t limite);
  // The body when it is known before the request thread starts (it came with the head, or
  // there is none), so that the thread reads it without a round trip to the Asio thread.
  std::optional<LectureCorps> corps_pret();

  const Analyseur& analyseur() const { return *analyseur_; }
  std::size_t limite() const { return limite_; }  // the body cap of the request being served
  Analyseur& analyseur() { return *analyseur_; }
  const std::optional<std::string>& pair() const { return pair_; }
  const std::string& cle() const { return cle_; }
  bool bouclage() const { return bouclage_; }
  bool fermee() const { return fermee_; }
  Phase phase() const { return phase_; }                  // mc held
  Horloge::time_point depuis() const { return depuis_; }  // mc held
  asio::any_io_executor brin() { return flux_.get_executor(); }
  // mc held, as it is counted in. A silent new connection counts as a request begun at once, so
  // that under the connection cap a flood of them gives way to newer ones, and a kept-alive one
  // goes before it.
  void inscrire() {
    inscrite = true;
    phase_ = Phase::requete;
    depuis_ = Horloge::now();
  }

  // The server's, under its mc.
  std::list<std::weak_ptr<Session>>::iterator place;
  bool inscrite = false;
  std::size_t non_lus = 0;  // of its answer, while in `ecriture`
  // mc held, as its answer starts to wait for the peer.
  void attendre_lecteur() {
    phase_ = Phase::ecriture;
    depuis_ = Horloge::now();
  }
  std::atomic<bool> fermee_{false};  // off the counts; its socket is closed or about to be

 private:
  void nouvelle_requete(bool inactivite_permise);
  void lire_tete();
  void tete_lue();
  void transmettre();
  void lire_corps(std::size_t limite, std::function<void(LectureCorps)> fin);
  void boucle_corps(std::function<void(LectureCorps)> fin);
  void ecrire(std::shared_ptr<http::response<http::string_body>> res, bool tete_seule, bool garder);
  void fermer_en_douceur();
  void vider();
  // Read deadlines cancel the read instead of closing, so that a late client still gets an answer.
  void armer(Horloge::time_point echeance);
  void desarmer();
  // False once the session is closed or evicted: then it never reaches a request thread.
  bool entrer(Phase p) {
    std::lock_guard l(srv_.mc);
    if (fermee_) return false;
    phase_ = p;
    depuis_ = Horloge::now();
    return true;
  }

  Serveur::Impl& srv_;
  beast::tcp_stream flux_;  // its own deadline only for writes and the final drain
  asio::steady_timer minuterie_;
  uint64_t generation_ = 0;
  bool expire_ = false;
  beast::flat_buffer tampon_{TAMPON_MAX};
  std::optional<Analyseur> analyseur_;
  const std::optional<std::string> pair_;
  const std::string cle_;
  const bool bouclage_;
  Horloge::time_point echeance_tete_{};
  Horloge::time_point echeance_corps_{};
  std::size_t octets_tete_ = 0;
  bool repli_ = false;  // obsolete line folding seen in the head
  std::optional<LectureCorps> corps_;
  std::size_t limite_ = TAILLE_CORPS_MAX;
  bool corps_annonce_ = false;  // the head announced a body
  bool corps_demande_ = false;  // and the handler asked for it
  Phase phase_ = Phase::requete;
  Horloge::time_point depuis_{};
  bool socket_ferme_ = false;
  std::size_t vidange_ = 0;
  std::unique_ptr<std::array<char, 4096>> poubelle_;  // only while draining: most connections never do
};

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

}  // namespace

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

Serveur::Impl::Impl(Partage& p, int ecoute, Traitement t, LimiteCorps l)
    : partage(p), traitement(std::move(t)), limite_corps(std::move(l)) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  const bool v6 = ::getsockname(ecoute, reinterpret_cast<sockaddr*>(&a), &n) == 0 && a.ss_family == AF_INET6;
  accepteur.assign(v6 ? tcp::v6() : tcp::v4(), ecoute);
}

bool Serveur::Impl::arret_demande() {
  std::lock_guard l(m);
  return arrete;
}

void Serveur::Impl::accepter() {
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

void Serveur::Impl::accueillir(tcp::socket s) {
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

bool Serveur::Impl::evincer(const std::string* cle, bool reseau_seul, std::vector<std::shared_ptr<Session>>& vues) {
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

void Serveur::Impl::oublier(Session& s) {
  std::lock_guard l(mc);
  oublier_verrouille(s);
}

void Serveur::Impl::oublier_verrouille(Session& s) {
  if (s.fermee_) return;
  s.fermee_ = true;
  rendre_verrouille(s);
  if (!s.inscrite) return;
  s.inscrite = false;
  sessions.erase(s.place);
  if (!s.bouclage()) --connexions_reseau;
  auto it = connexions.find(s.cle());
  if (it != connexions.end() && --it->second == 0) connexions.erase(it);
}

bool Serveur::Impl::retenir(Session& s, std::size_t n) {
  std::vector<std::shared_ptr<Session>> vues;  // released after mc
  std::lock_guard l(mc);
  if (s.fermee_) return false;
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

void Serveur::Impl::rendre(Session& s) {
  std::lock_guard l(mc);
  rendre_verrouille(s);
}

void Serveur::Impl::rendre_verrouille(Session& s) {
  const std::size_t n = s.non_lus;
  if (n == 0) return;
  s.non_lus = 0;
  auto it = non_lus.find(s.cle());
  if (it != non_lus.end() && (it->second -= n) == 0) non_lus.erase(it);
  if (!s.bouclage()) non_lus_reseau -= n;
  non_lus_total -= n;
}

bool Serveur::Impl::evincer_ecrivain(const std::string* cle, bool reseau_seul,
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

void Serveur::Impl::distribuer(const std::shared_ptr<Session>& s) {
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

void Serveur::Impl::executer(std::shared_ptr<Session> s, Requete r, bool admise, const std::string& cle, bool tete,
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

void Serveur::Impl::arreter() {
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

Serveur::Serveur(Partage& p, int ecoute) : Serveur(p, ecoute, traiter_requete) {}

Serveur::Serveur(Partage& p, int ecoute, Traitement traitement)
    : Serveur(p, ecoute, std::move(traitement),
              [](std::string_view m, std::string_view c, const std::optional<std::string>& pair) {
                return limite_corps(m, c, pair);
              }) {}

Serveur::Serveur(Partage& p, int ecoute, Traitement traitement, LimiteCorps limite)
    : impl_(std::make_unique<Impl>(p, ecoute, std::move(traitement), std::move(limite))) {
  Impl& i = *impl_;
  for (auto& io : i.ios) i.travaux.push_back(asio::make_work_guard(*io));
  i.accepter();
  for (auto& contexte : i.ios)
    i.fils_io.emplace_back([io = contexte.get()] {
      for (;;) {
        try {
          while (io->run_one()) {
            while (Horloge::now() < veille_jusqua)
              if (io->poll_one() == 0) sched_yield();
          }
          return;
        } catch (...) {
          // One connection's fault (memory exhausted) must not stop the others.
        }
      }
    });
}

Serveur::~Serveur() { impl_->arreter(); }
