/*
 * Speaks HTTP/1.1 over a raw socket and cuts the answers out of the byte stream by hand. Received
 * bytes gather in recu_; lire takes one answer off its front, so bytes that follow it stay for the
 * next call. Barriere ties handler threads to the test through one mutex and condition variable:
 * threads count themselves in, then wait for permits that ouvrir adds.
 */
#include "aides/brut.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

std::string Brute::entete(std::string_view nom) const {
  for (const auto& [n, v] : entetes)
    if (n.size() == nom.size() && strncasecmp(n.data(), nom.data(), nom.size()) == 0) return v;
  return {};
}

std::string Brute::erreur() const {
  // With exceptions off, a body that is not JSON gives a discarded value; is_object is false for
  // it, so the "(none) " form is returned.
  auto v = nlohmann::json::parse(corps, nullptr, false);
  return v.is_object() && v.contains("erreur") && v["erreur"].is_string() ? v["erreur"].get<std::string>()
                                                                          : "(none) " + corps;
}

std::string en_morceaux(std::string_view corps, std::size_t morceau) {
  std::string s;
  char taille[32];
  for (std::size_t i = 0; i < corps.size(); i += morceau) {
    const std::size_t n = std::min(morceau, corps.size() - i);
    // Sizes are hexadecimal: 26 bytes in pieces of 10 go out as a, a and 6, then the final 0.
    // morceau must be above zero, or i would not advance.
    std::snprintf(taille, sizeof taille, "%zx\r\n", n);
    s += taille;
    s.append(corps.substr(i, n));
    s += "\r\n";
  }
  return s + "0\r\n\r\n";
}

ConnexionBrute::~ConnexionBrute() {
  if (s_ >= 0) close(s_);
}

bool ConnexionBrute::envoyer(std::string_view octets) {
  while (!octets.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would kill the test
    // process. send may take only part, hence the loop.
    const ssize_t n = send(s_, octets.data(), octets.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    octets.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Brute ConnexionBrute::lire(std::chrono::milliseconds delai, bool tete) {
  const auto fin = std::chrono::steady_clock::now() + delai;
  Brute b;
  std::size_t bout;
  // One deadline covers head and body. When it passes here, statut is still 0 and the partial head
  // stays in recu_.
  while ((bout = recu_.find("\r\n\r\n")) == std::string::npos)
    if (!recevoir(fin)) return b;
  const std::string tete_texte = recu_.substr(0, bout);
  recu_.erase(0, bout + 4);
  std::size_t debut = 0;
  bool premiere = true;
  while (debut <= tete_texte.size()) {
    std::size_t f = tete_texte.find("\r\n", debut);
    if (f == std::string::npos) f = tete_texte.size();
    const std::string ligne = tete_texte.substr(debut, f - debut);
    if (premiere) {
      if (ligne.size() < 12) return b;
      // In "HTTP/1.1 200 OK" the status is the three characters from offset 9, hence the minimum
      // of 12.
      b.statut = std::stoi(ligne.substr(9, 3));
      premiere = false;
    } else if (auto d = ligne.find(':'); d != std::string::npos) {
      std::string v = ligne.substr(d + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      b.entetes.emplace_back(ligne.substr(0, d), v);
    }
    debut = f + 2;
  }
  const std::string longueur = b.entete("Content-Length");
  const std::size_t n = tete || longueur.empty() ? 0 : std::stoul(longueur);
  while (recu_.size() < n)
    if (!recevoir(fin)) {
      // The head was parsed, but a body cut short must not pass for an answer.
      b.statut = 0;
      return b;
    }
  b.corps = recu_.substr(0, n);
  recu_.erase(0, n);
  return b;
}

bool ConnexionBrute::fermee(std::chrono::milliseconds delai) {
  const auto fin = std::chrono::steady_clock::now() + delai;
  do {
    pollfd p{s_, POLLIN, 0};
    // continue jumps to the loop's condition, so the deadline is still checked.
    if (poll(&p, 1, 20) <= 0) continue;
    char c[4096];
    const ssize_t n = recv(s_, c, sizeof c, 0);
    if (n <= 0) return true;
    recu_.append(c, static_cast<std::size_t>(n));
  } while (std::chrono::steady_clock::now() < fin);
  return false;
}

bool ConnexionBrute::recevoir(std::chrono::steady_clock::time_point fin) {
  const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
  pollfd p{s_, POLLIN, 0};
  // Clamped at 0 because poll takes a negative timeout as no limit.
  if (poll(&p, 1, static_cast<int>(std::max<int64_t>(0, reste.count()))) <= 0) return false;
  char c[65536];
  const ssize_t n = recv(s_, c, sizeof c, 0);
  if (n <= 0) return false;
  recu_.append(c, static_cast<std::size_t>(n));
  return true;
}

bool descripteurs(rlim_t n) {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
  if (l.rlim_cur >= n) return true;
  if (l.rlim_max < n) l.rlim_max = n;
  l.rlim_cur = n;
  return setrlimit(RLIMIT_NOFILE, &l) == 0;
}

void Barriere::attendre() {
  std::unique_lock l(m_);
  ++dedans_;
  cv_.notify_all();
  cv_.wait(l, [&] { return ouvertes_ > 0; });
  // Permits are counted, not tied to a thread: ouvrir(2) with three waiting frees two, and a
  // permit given early serves a later arrival.
  --ouvertes_;
  --dedans_;
}

bool Barriere::dedans(int n, std::chrono::milliseconds delai) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, delai, [&] { return dedans_ == n; });
}

void Barriere::ouvrir(int n) {
  std::lock_guard l(m_);
  ouvertes_ += n;
  cv_.notify_all();
}
