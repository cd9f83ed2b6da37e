// The body cap of every route that reads one, over real loopback HTTP to the real routes: the
// largest valid body is taken, one byte past the cap is refused, with a length and chunked;
// nesting past the reader's depth is unreadable; a route that takes no body reads none.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/brut.h"
#include "aides/ha_factice.h"
#include "aides/plateforme_factice.h"
#include "api/appairage.h"
#include "etat/etat.h"
#include "base/json_strict.h"
#include "langue/langue.h"
#include "api/routes.h"
#include "http/serveur.h"

using namespace std::chrono_literals;
using nlohmann::ordered_json;

namespace {

constexpr const char* CLE = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";
const std::string JETON = "jeton-de-la-tablette-des-corps-0";
const std::string APPAREIL = "tablette0001";
// The longest key identifier the settings accept: 40 bytes.
const std::string ID_LONG = "touche-" + std::string(33, 'x');

// Every character as a \uXXXX escape, an astral one as its surrogate pair: the longest form a
// text takes in JSON. The text is valid UTF-8.
std::string echappe(std::string_view utf8) {
  std::string s;
  char b[8];
  auto ecrire = [&](unsigned u) {
    std::snprintf(b, sizeof b, "\\u%04x", u);
    s += b;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(n);
    if (cp < 0x10000) {
      ecrire(cp);
    } else {
      cp -= 0x10000;
      ecrire(0xD800 + (cp >> 10));
      ecrire(0xDC00 + (cp & 0x3FF));
    }
  }
  return s;
}

// Two-space indentation, a blank on both sides of every ":", every name and text escaped as
// above: as wide as a client's body reasonably gets.
void ecrire_large(const ordered_json& v, int retrait, std::string& s) {
  const std::string dedans(static_cast<std::size_t>(retrait + 2), ' ');
  const std::string fin = "\n" + std::string(static_cast<std::size_t>(retrait), ' ');
  if (v.is_object() || v.is_array()) {
    s += v.is_object() ? "{" : "[";
    bool premier = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      s += premier ? "\n" : ",\n";
      premier = false;
      s += dedans;
      if (v.is_object()) s += "\"" + echappe(it.key()) + "\" : ";
      ecrire_large(*it, retrait + 2, s);
    }
    s += v.empty() ? "" : fin;
    s += v.is_object() ? "}" : "]";
  } else if (v.is_string()) {
    s += "\"" + echappe(v.get<std::string>()) + "\"";
  } else {
    s += v.dump();
  }
}
std::string large(const ordered_json& v) {
  std::string s;
  ecrire_large(v, 0, s);
  return s;
}

std::string crochets(std::size_t niveaux) { return std::string(niveaux, '[') + std::string(niveaux, ']'); }

// `corps` padded with blanks after the value to exactly `taille` bytes.
std::string rempli(std::string corps, std::size_t taille) {
  corps.resize(taille, ' ');
  return corps;
}

// A listener on 127.0.0.1 and a free port.
int ecoute_bouclage(uint16_t& port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 128) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

class Connexion : public ConnexionBrute {
 public:
  explicit Connexion(uint16_t port) {
    s_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  }
};

// The real routes in this process, with a deck that holds the longest key identifier, a paired
// tablet, a fake Home Assistant and a start-at-login entry to switch.
class Banc {
 public:
  Banc() {
    definir_langue(false);
    pf_.entree_connexion_ = dossier_ / "autostart" / "quillmarsh.desktop";
    {
      Modification m(p_);
      m.etat().config.pages = {Page{"Page", {Touche{ID_LONG, 0, "Thé", "ambre", Minuteur{3600}}}}};
      m.etat().config.appareils = {Appareil{APPAREIL, "iPad", empreinte_de(JETON)}};
      m.etat().appairage = Appairage{*nouveau_code(), std::nullopt, 0};
    }
    const int s = ecoute_bouclage(port_);
    if (s < 0) throw std::runtime_error("no loopback listener");
    serveur_ = std::make_unique<Serveur>(p_, s);
  }
  ~Banc() {
    serveur_.reset();
    definir_langue(false);
  }

  // The code the computer shows now; a pairing draws a new one.
  std::string code() { return Lecture(p_).etat().appairage.code; }
  std::string ha() const { return ha_.url(); }

  // One request on a connection of its own, the body sent with a length or in chunks.
  Brute envoyer(const std::string& methode, const std::string& cible, const std::vector<std::string>& entetes,
                const std::string& corps, bool en_morceaux = false, std::chrono::milliseconds delai = 30s) {
    Connexion c(port_);
    std::string tete = methode + " " + cible + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n";
    for (const auto& e : entetes) tete += e + "\r\n";
    tete += en_morceaux ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(corps.size()) + "\r\n";
    c.envoyer(tete + "\r\n" + (en_morceaux ? ::en_morceaux(corps, 16384) : corps));
    return c.lire(delai);
  }
  // Only the head, announcing `annonce` bytes that never come.
  Brute tete_seule(const std::string& methode, const std::string& cible, const std::vector<std::string>& entetes,
                   std::size_t annonce, std::chrono::milliseconds delai) {
    Connexion c(port_);
    std::string tete = methode + " " + cible + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n";
    for (const auto& e : entetes) tete += e + "\r\n";
    c.envoyer(tete + "Content-Length: " + std::to_string(annonce) + "\r\n\r\n");
    return c.lire(delai);
  }

 private:
  DossierTemporaire dossier_;
  PlateformeFactice pf_;
  Partage p_{dossier_.chemin(), CLE, 4280, pf_};
  HaFactice ha_{[](const RequeteRecue&) { return ReponseFactice{ReponseFactice::Mode::normale, 200, "[]", {}}; }};
  uint16_t port_ = 0;
  std::unique_ptr<Serveur> serveur_;
};

const std::string ADMIN = std::string("X-Admin: ") + CLE;

struct RouteCorps {
  const char* nom;
  const char* chemin;
  std::vector<std::string> entetes;
  // A compact valid body with `avant` (a member of its own and a comma, or nothing) put first.
  std::function<std::string(Banc&, const std::string& avant)> valide;
  // The largest valid body: the field limits at their widest, every text escaped.
  std::function<std::string(Banc&)> plus_grand;
  long statut;  // what a valid body gets
};

// The settings page's largest deck: 20 pages of 12 keys, every name at 24 characters outside
// the Basic Multilingual Plane, every identifier at 40 bytes, the widest shortcut.
std::string plus_grand_jeu() {
  const std::string large_24 = [] {
    std::string s;
    for (int i = 0; i < 24; ++i) s += "\xF0\x9F\x98\x80";  // U+1F600
    return s;
  }();
  ordered_json pages = ordered_json::array();
  for (int p = 0; p < 20; ++p) {
    ordered_json touches = ordered_json::array();
    for (int t = 0; t < 12; ++t) {
      std::string id = "p" + std::to_string(p) + "t" + std::to_string(t) + "-";
      id.resize(40, 'x');
      touches.push_back({{"id", id},
                         {"place", t},
                         {"libelle", large_24},
                         {"couleur", "ivoire"},
                         {"action",
                          {{"type", "raccourci"},
                           {"code", "NumpadMultiply"},
                           {"modificateurs", {{"ctrl", true}, {"alt", true}, {"maj", true}, {"meta", true}}},
                           {"affichage", large_24}}}});
    }
    pages.push_back({{"nom", large_24}, {"touches", touches}});
  }
  return large({{"pages", pages}});
}

const std::vector<RouteCorps>& routes() {
  static const std::vector<RouteCorps> r = {
      {"press",
       "/api/appui",
       {"X-Jeton: " + JETON},
       [](Banc&, const std::string& avant) { return "{" + avant + R"("id":")" + ID_LONG + R"(","long":false})"; },
       [](Banc&) { return large({{"id", ID_LONG}, {"long", false}}); },
       200},
      {"pairing",
       "/api/appairer",
       {"User-Agent: iPad"},
       [](Banc& b, const std::string& avant) { return "{" + avant + R"("code":")" + b.code() + R"("})"; },
       // The digits between blanks of all kinds, which the pairing trims.
       [](Banc& b) {
         return large({{"code", "\xE3\x80\x80\t \xC2\xA0\xE2\x80\xAF" + b.code() + "\xE2\x80\x83 \n\xE3\x80\x80"}});
       },
       200},
      {"pages",
       "/api/reglages/pages",
       {ADMIN},
       [](Banc&, const std::string& avant) { return "{" + avant + R"("pages":[{"nom":"A","touches":[]}]})"; },
       [](Banc&) { return plus_grand_jeu(); },
       200},
      {"forget",
       "/api/reglages/oublier",
       {ADMIN},
       [](Banc&, const std::string& avant) { return "{" + avant + R"("id":")" + APPAREIL + R"("})"; },
       [](Banc&) { return large({{"id", APPAREIL}}); },
       200},
      {"tablet",
       "/api/reglages/appareil",
       {ADMIN},
       [](Banc&, const std::string& avant) {
         return "{" + avant + R"("id":")" + APPAREIL + R"(","nom":"Salon","ecran_allume":true})";
       },
       // A name of 40 characters outside the Basic Multilingual Plane.
       [](Banc&) {
         std::string nom;
         for (int i = 0; i < 40; ++i) nom += "\xF0\x9F\x98\x80";  // U+1F600
         return large({{"id", APPAREIL}, {"nom", nom}, {"ecran_allume", true}});
       },
       200},
      {"language",
       "/api/reglages/langue",
       {ADMIN},
       [](Banc&, const std::string& avant) { return "{" + avant + R"("langue":"en"})"; },
       [](Banc&) { return large({{"langue", "en"}}); },
       200},
      {"home_assistant",
       "/api/reglages/maison",
       {ADMIN},
       [](Banc& b, const std::string& avant) { return "{" + avant + R"("url":")" + b.ha() + R"(","jeton":"j"})"; },
       // An address between blanks and with slashes at its end, and a token of 8000
       // characters, far longer than Home Assistant's own.
       [](Banc& b) {
         std::string jeton;
         for (int i = 0; i < 8000; ++i) jeton += static_cast<char>(33 + i % 94);
         return large({{"url", " \t" + b.ha() + "///  "}, {"jeton", "  " + jeton + "\n"}});
       },
       200},
      {"start_at_login",
       "/api/reglages/connexion",
       {ADMIN},
       [](Banc&, const std::string& avant) { return "{" + avant + R"("active":false})"; },
       [](Banc&) { return large({{"active", false}}); },
       200},
  };
  return r;
}

class Plafond : public testing::TestWithParam<RouteCorps> {
 protected:
  Banc b_;
};

TEST_P(Plafond, TheLargestValidBodyIsTaken) {
  const RouteCorps& r = GetParam();
  const std::size_t plafond = limite_corps("POST", r.chemin);
  for (bool en_morceaux : {false, true}) {
    const std::string corps = r.plus_grand(b_);
    const Brute rep = b_.envoyer("POST", r.chemin, r.entetes, corps, en_morceaux);
    EXPECT_EQ(rep.statut, r.statut) << (en_morceaux ? "chunked: " : "") << rep.corps.substr(0, 200);
    if (!en_morceaux)
      std::printf("%-24s largest valid body %7zu bytes, cap %6zu\n", r.chemin, corps.size(), plafond);
  }
}

TEST_P(Plafond, OneBytePastTheCapIsRefused) {
  const RouteCorps& r = GetParam();
  const std::size_t plafond = limite_corps("POST", r.chemin);
  ASSERT_GT(plafond, 0u);
  ASSERT_LE(plafond, TAILLE_CORPS_MAX);
  for (bool en_morceaux : {false, true}) {
    SCOPED_TRACE(en_morceaux ? "chunked" : "Content-Length");
    const Brute juste = b_.envoyer("POST", r.chemin, r.entetes, rempli(r.valide(b_, ""), plafond), en_morceaux);
    EXPECT_EQ(juste.statut, r.statut) << juste.corps.substr(0, 200);
    const Brute trop = b_.envoyer("POST", r.chemin, r.entetes, rempli(r.valide(b_, ""), plafond + 1), en_morceaux);
    EXPECT_EQ(trop.statut, 413);
    EXPECT_EQ(trop.erreur(), "Request too large.");
  }
}

TEST_P(Plafond, NestingPastTheLimitIsUnreadable) {
  const RouteCorps& r = GetParam();
  // An unknown member, which the record skips: only its depth is in question. The root object
  // is the first level.
  const Brute limite = b_.envoyer("POST", r.chemin, r.entetes, r.valide(b_, R"("x":)" + crochets(PROFONDEUR_MAX - 1) + ","));
  EXPECT_EQ(limite.statut, r.statut) << limite.corps.substr(0, 200);
  const Brute trop = b_.envoyer("POST", r.chemin, r.entetes, r.valide(b_, R"("x":)" + crochets(PROFONDEUR_MAX) + ","));
  EXPECT_EQ(trop.statut, 400);
  EXPECT_EQ(trop.erreur(), "Unreadable request.");
  // Brackets up to the cap, as an attacker sends them.
  const std::size_t plafond = limite_corps("POST", r.chemin);
  const Brute bombe = b_.envoyer("POST", r.chemin, r.entetes, std::string(plafond, '['));
  EXPECT_EQ(bombe.statut, 400);
  EXPECT_EQ(bombe.erreur(), "Unreadable request.");
}

INSTANTIATE_TEST_SUITE_P(Routes, Plafond, testing::ValuesIn(routes()),
                         [](const auto& i) { return std::string(i.param.nom); });

TEST(LimiteCorps, MatchesPathsAsTheRouterDoes) {
  const std::size_t appui = limite_corps("POST", "/api/appui");
  const std::size_t pages = limite_corps("POST", "/api/reglages/pages");
  struct Cas {
    const char* methode;
    const char* cible;
    std::size_t attendue;
  };
  const Cas cas[] = {
      {"POST", "/api/appui?x=1", appui},
      {"POST", "/api/reglages/pages?v=2&w", pages},
      {"POST", "/api/appui/", 0},
      {"POST", "/api/appuis", 0},
      {"POST", "/api/appui#x", 0},
      {"POST", "/API/appui", 0},
      {"post", "/api/appui", 0},
      {"GET", "/api/appui", 0},
      {"PUT", "/api/reglages/pages", 0},
      {"GET", "/api/reglages/connexion", 0},
      {"POST", "/api/reglages", 0},
      {"POST", "/api/reglages/", 0},
      {"POST", "/api/reglagespages", 0},
      {"POST", "/api/reglages/clavier", 0},
      {"POST", "/api/ouvrir", 0},
      {"POST", "/", 0},
      {"POST", "", 0},
      {"GET", "/api/etat?version=3", 0},
  };
  EXPECT_GT(appui, 0u);
  EXPECT_EQ(pages, 524288u);
  for (const Cas& c : cas) EXPECT_EQ(limite_corps(c.methode, c.cible), c.attendue) << c.methode << " " << c.cible;

  // The settings routes answer the computer alone: from the network they read nothing ahead.
  const std::optional<std::string> reseau = "192.168.1.20", local = "127.0.0.1", aucun;
  EXPECT_EQ(limite_corps("POST", "/api/reglages/pages", local), pages);
  EXPECT_EQ(limite_corps("POST", "/api/reglages/pages", std::optional<std::string>("::1")), pages);
  for (const auto& pair : {reseau, aucun}) {
    EXPECT_EQ(limite_corps("POST", "/api/reglages/pages", pair), 0u);
    EXPECT_EQ(limite_corps("POST", "/api/reglages/maison?x", pair), 0u);
    EXPECT_EQ(limite_corps("POST", "/api/appui", pair), appui);
  }
}

TEST(SansCorps, ARouteThatTakesNoBodyIsAnsweredWithoutWaitingForOne) {
  // The head announces a body that never comes. Had the transport read ahead, the answer would
  // wait for the body's 10 s of silence.
  Banc b;
  struct Cas {
    const char* methode;
    const char* cible;
    std::vector<std::string> entetes;
    long statut;
  };
  const Cas cas[] = {
      {"POST", "/api/reglages/clavier", {ADMIN}, 200},
      {"GET", "/api/reglages", {ADMIN}, 200},
      {"GET", "/", {}, 200},
      {"POST", "/api/inconnue", {}, 404},
      {"POST", "/api/appui/", {"X-Jeton: " + JETON}, 404},
  };
  for (const Cas& c : cas) {
    const Brute r = b.tete_seule(c.methode, c.cible, c.entetes, 1000, 8s);
    EXPECT_EQ(r.statut, c.statut) << c.methode << " " << c.cible;
  }
}

}  // namespace
