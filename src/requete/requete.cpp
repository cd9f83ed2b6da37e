/*
 * Gives handlers what they need from a request and turns their results into HTTP answers.
 * reponse_json chooses the JSON text and passes it to reponse_brute, so both kinds of answer carry
 * the same caching and content-policy headers. lire_corps calls the request's reader under a size
 * cap and turns its failures into error answers.
 */
#include "requete/requete.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <boost/beast/core/string.hpp>

#include "langue/langue.h"

bool egal_sans_casse(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

std::string entete(const Requete& r, std::string_view nom) {
  for (const Entete& e : r.entetes)
    if (egal_sans_casse(e.nom, nom)) return e.valeur;
  return {};
}

Attendu<std::string, Reponse> lire_corps(Requete& r) {
  // No reader means no body, which is a success with an empty string.
  if (!r.lire) return std::string();
  const std::size_t limite = std::min(r.limite, TAILLE_CORPS_MAX);
  LectureCorps l = r.lire(limite);
  if (l.erreur) return echec(Reponse::erreur(400, traduire("Request interrupted.")));
  // The size is compared again, so a reader that returns more than asked is still refused.
  if (l.trop_long || l.octets.size() > limite)
    return echec(Reponse::erreur(413, traduire("Request too large.")));
  return std::move(l.octets);
}

ReponseHttp reponse_brute(uint16_t statut, std::string_view type, std::string corps) {
  ReponseHttp h;
  h.statut = statut;
  h.entetes = {
      {"Content-Type", std::string(type)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'; "
       "connect-src 'self'; manifest-src 'self'; media-src 'self'"},
  };
  h.corps = std::move(corps);
  return h;
}

ReponseHttp reponse_json(const Reponse& r) {
  // An error wins over any value; otherwise text already written is sent before valeur is
  // considered.
  std::string corps = r.est_erreur() ? json_compact(nlohmann::json{{"erreur", r.message}})
                      : r.ecrit     ? *r.ecrit
                                    : json_compact(r.valeur);
  return reponse_brute(r.statut, "application/json; charset=utf-8", std::move(corps));
}

bool est_bouclage(const std::optional<std::string>& pair) {
  if (!pair) return false;
  unsigned char a[16];
  if (inet_pton(AF_INET, pair->c_str(), a) == 1) return a[0] == 127;
  if (inet_pton(AF_INET6, pair->c_str(), a) == 1) return std::memcmp(a, &in6addr_loopback, 16) == 0;
  return false;
}
