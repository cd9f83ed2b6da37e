// The server's state, shared by its own .cpp files (Asio inside).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "http/serveur.h"
#include "http/veille.h"  // Horloge

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class Session;

struct Serveur::Interne {
  Interne(Partage& p, int ecoute, Traitement t, LimiteCorps l);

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
  // `phase_`, `depuis_`, `inscrite` and marquer_fermee(). Never held while a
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
