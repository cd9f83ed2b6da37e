// One HTTP connection of the server (Beast inside), shared by the server's own .cpp files.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/serveur_interne.h"

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

constexpr auto DELAI_TETE = 10s;           // a whole request head
constexpr auto DELAI_SILENCE_CORPS = 10s;  // between two pieces of a body
constexpr auto DELAI_CORPS_TOTAL = 120s;   // a whole body, so that a trickle cannot hold a connection
constexpr auto DELAI_INACTIF = 65s;        // keep-alive idleness
constexpr auto DELAI_ECRITURE = 30s;
constexpr auto DELAI_FERMETURE = 5s;       // draining what a client still sends after our answer
constexpr std::size_t TETE_MAX = 16384;
constexpr std::size_t TAMPON_MAX = 65536;
constexpr std::size_t VIDANGE_MAX = 4 << 20;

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

inline LectureCorps lecture_interrompue() {
  LectureCorps l;
  l.erreur = true;
  return l;
}
inline LectureCorps lecture_trop_longue() {
  LectureCorps l;
  l.trop_long = true;
  return l;
}
inline LectureCorps lecture_faite(std::string octets) {
  LectureCorps l;
  l.octets = std::move(octets);
  return l;
}

// One connection. Everything here runs on its Asio thread, except lire_corps_fil and what the
// server reads under its mc.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // Where a connection is; a request thread uses it only in `traitement`. In `ecriture` its
  // answer waits for the peer to read it, with no request thread left on it.
  enum class Phase { requete, traitement, ecriture, inactive };

  Session(Serveur::Interne& srv, tcp::socket s, std::optional<std::string> pair, std::string cle)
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
  // mc held, as the server takes it off the counts: true the first time only.
  bool marquer_fermee() { return !fermee_.exchange(true); }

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

  Serveur::Interne& srv_;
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
  std::atomic<bool> fermee_{false};  // off the counts; its socket is closed or about to be
};
