// The request helpers, the admission counts and the fixed order of checks, in process.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "api/remise.h"
#include "requete/requete.h"
#include "base/ressources.h"
#include "api/routes.h"
#include "http/serveur.h"

namespace {

// Compared as a whole vector with noms(), so the order counts as well as the names, and an extra
// header makes the comparison fail.
const std::vector<std::string> entetes_communs = {
    "Content-Type", "Cache-Control", "X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy",
    "Content-Security-Policy"};

std::vector<std::string> noms(const ReponseHttp& r) {
  std::vector<std::string> n;
  for (const Entete& e : r.entetes) n.push_back(e.nom);
  return n;
}

// Matches the name exactly, case included, and returns the first value found. A missing header and
// an empty one both give an empty string.
std::string valeur(const ReponseHttp& r, const std::string& nom) {
  for (const Entete& e : r.entetes)
    if (e.nom == nom) return e.valeur;
  return {};
}

// Returns the text of an error answer and checks the envelope on the way. With false as third
// argument, parse returns a discarded value on bad JSON instead of throwing, and that value is not
// an object. An object with a second field is turned down too, and the body then shows up in the
// failed comparison.
std::string message(const ReponseHttp& r) {
  auto v = nlohmann::json::parse(r.corps, nullptr, false);
  if (!v.is_object() || !v.contains("erreur") || v.size() != 1) return "(not an error envelope) " + r.corps;
  return v["erreur"].get<std::string>();
}

TEST(Entete, FirstMatchFoldingOnlyAsciiLetters) {
  Requete r;
  // The first two names differ by case alone, which shows both the folding and that the first
  // match wins.
  r.entetes = {{"X-Admin", "premier"}, {"x-admin", "second"}, {"X-\xC3\x89", "accent"}, {"Vide", ""}};
  EXPECT_EQ(entete(r, "x-ADMIN"), "premier");
  EXPECT_EQ(entete(r, "X-Jeton"), "");
  // The two letters are the bytes C3 A9 and C3 89. Folding is limited to A-Z, so they stay
  // different names.
  EXPECT_EQ(entete(r, "x-\xC3\xA9"), "");  // é is not folded to É
  EXPECT_EQ(entete(r, "X-\xC3\x89"), "accent");
  // A header that is present but empty reads the same as a missing one, so callers cannot tell the
  // two apart with this helper.
  EXPECT_EQ(entete(r, "vide"), "");
  // A prefix of a name is not a match.
  EXPECT_EQ(entete(r, "X-Admi"), "");
}

TEST(LireCorps, LimitsAndErrors) {
  struct Cas {
    const char* nom;
    LectureCorps lu;
    uint16_t statut;  // 200: the bytes come through
    const char* message;
  };
  LectureCorps erreur;
  erreur.erreur = true;
  LectureCorps trop;
  trop.trop_long = true;
  LectureCorps juste;
  // 524288 is 512 x 1024, the largest body that is accepted; one byte more is refused.
  juste.octets = std::string(524288, 'a');
  LectureCorps un_de_plus;  // a reader that ignored the limit
  un_de_plus.octets = std::string(524289, 'a');
  LectureCorps vide;
  const Cas cas[] = {
      {"interrupted", erreur, 400, "Request interrupted."},
      {"longer than the limit", trop, 413, "Request too large."},
      {"one byte over", un_de_plus, 413, "Request too large."},
      {"exactly the limit", juste, 200, ""},
      {"empty", vide, 200, ""},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Requete r;
    std::size_t demande = 0;
    // Stands in for the connection: it notes the limit it was given and returns the prepared
    // result. It does not apply the limit itself, which is how the one-byte-over case gets through
    // to the check in lire_corps.
    r.lire = [&](std::size_t limite) {
      demande = limite;
      return c.lu;
    };
    auto corps = lire_corps(r);
    EXPECT_EQ(demande, 524288u);
    if (c.statut == 200) {
      ASSERT_TRUE(corps.ok());
      EXPECT_EQ(*corps, c.lu.octets);
    } else {
      ASSERT_FALSE(corps.ok());
      EXPECT_EQ(corps.erreur().statut, c.statut);
      EXPECT_EQ(corps.erreur().message, c.message);
    }
  }
  // No reader is set here. That counts as an empty body and not as an error, so the empty
  // std::function must not be called.
  Requete sans_corps;
  auto corps = lire_corps(sans_corps);
  ASSERT_TRUE(corps.ok());
  EXPECT_EQ(*corps, "");
}

TEST(ReponseBrute, SixCommonHeadersInOrder) {
  ReponseHttp r = reponse_brute(200, "font/woff", "wOFF");
  EXPECT_EQ(noms(r), entetes_communs);
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "wOFF");
  EXPECT_EQ(valeur(r, "Content-Type"), "font/woff");
  EXPECT_EQ(valeur(r, "Cache-Control"), "no-store");
  EXPECT_EQ(valeur(r, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(valeur(r, "X-Frame-Options"), "DENY");
  EXPECT_EQ(valeur(r, "Referrer-Policy"), "no-referrer");
  EXPECT_EQ(valeur(r, "Content-Security-Policy"),
            "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'; "
            "connect-src 'self'; manifest-src 'self'; media-src 'self'");
}

TEST(ReponseJson, CompactByteOrderedEnvelope) {
  nlohmann::json v = nlohmann::json::object();
  v["zebre"] = 1;
  // The inner keys are inserted as b then a and must come out as a then b, so sorting applies to
  // nested objects too.
  v["Zebre"] = {{"b", true}, {"a", nullptr}};
  v["\xC3\xA9t\xC3\xA9"] = "x";  // é sorts after every ASCII letter
  v["a"] = nlohmann::json::array({1, "deux"});
  ReponseHttp ok = reponse_json(Reponse::succes(v));
  EXPECT_EQ(ok.statut, 200);
  // Keys follow their byte values: Z is 5A, a is 61, z is 7A and the first byte of é is C3. There
  // is no space after a colon or comma.
  EXPECT_EQ(ok.corps, "{\"Zebre\":{\"a\":null,\"b\":true},\"a\":[1,\"deux\"],\"zebre\":1,\"\xC3\xA9t\xC3\xA9\":\"x\"}");
  EXPECT_EQ(valeur(ok, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(noms(ok), entetes_communs);

  ReponseHttp err = reponse_json(Reponse::erreur(413, "Request too large."));
  EXPECT_EQ(err.statut, 413);
  EXPECT_EQ(err.corps, R"({"erreur":"Request too large."})");
  EXPECT_EQ(noms(err), entetes_communs);

  // A lone FF byte is not valid UTF-8. It is replaced by U+FFFD, whose bytes are EF BF BD, so such
  // text still gives valid JSON instead of an exception.
  EXPECT_EQ(json_compact("a\xFF"), "\"a\xEF\xBF\xBD\"");
}

TEST(EstBouclage, OnlyIpv4Block127AndIpv6Loopback) {
  const std::pair<std::optional<std::string>, bool> cas[] = {
      {"127.0.0.1", true},         {"127.255.3.4", true},      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},   {"::ffff:127.0.0.1", false}, {"128.0.0.1", false},
      {"192.168.1.20", false},     {"0.0.0.0", false},          {"::", false},
      {"localhost", false},        {"", false},                 {std::nullopt, false},
  };
  for (const auto& [pair, attendu] : cas) EXPECT_EQ(est_bouclage(pair), attendu) << pair.value_or("(none)");
}

TEST(Admission, TwentyFourPerAddressThenRoomAgain) {
  Admission a;
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(a.admettre("192.168.1.20")) << i;
  EXPECT_FALSE(a.admettre("192.168.1.20"));
  // The refused request was not counted: 25 were asked for and 24 are in progress. A caller must
  // therefore not release a request that was refused.
  EXPECT_EQ(a.en_cours("192.168.1.20"), 24u);
  EXPECT_TRUE(a.admettre("192.168.1.21"));
  // One release makes room for exactly one more, as the next two lines show.
  a.liberer("192.168.1.20");
  EXPECT_TRUE(a.admettre("192.168.1.20"));
  EXPECT_FALSE(a.admettre("192.168.1.20"));
  for (int i = 0; i < 24; ++i) a.liberer("192.168.1.20");
  EXPECT_EQ(a.en_cours("192.168.1.20"), 0u);
  a.liberer("192.168.1.20");  // a count never goes below zero
  EXPECT_EQ(a.en_cours("192.168.1.20"), 0u);
  EXPECT_TRUE(a.admettre("192.168.1.20"));
  EXPECT_EQ(a.en_cours("192.168.1.20"), 1u);
}

TEST(Admission, HundredTwentyEightOtherRequestsWhileLoopbackStillGetsIn) {
  Admission a;
  for (int adresse = 0; adresse < 5; ++adresse)
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(a.admettre("10.0.0." + std::to_string(adresse)));
  // Five addresses with 24 requests make 120, and these 8 bring the total to 128. This address is
  // far below its own 24, so the refusals that follow come from the shared total.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(a.admettre("fe80::1"));
  EXPECT_FALSE(a.admettre("10.0.0.9"));
  EXPECT_FALSE(a.admettre("::ffff:127.0.0.1"));  // mapped, so not loopback
  EXPECT_FALSE(a.admettre(Admission::cle_pair(std::nullopt)));
  EXPECT_TRUE(a.admettre("127.0.0.1"));
  EXPECT_TRUE(a.admettre("::1"));
  a.liberer("fe80::1");
  // The room left by the release goes to this request, which brings the total back to 128, so the
  // next address is refused again.
  EXPECT_TRUE(a.admettre("10.0.0.9"));
  EXPECT_FALSE(a.admettre("10.0.0.10"));
}

TEST(Admission, HundredTwentyEightPerLoopbackAddressUncounted) {
  Admission a;
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(a.admettre("127.0.0.1"));
  EXPECT_FALSE(a.admettre("127.0.0.1"));
  EXPECT_TRUE(a.admettre("127.0.0.2"));
  // 129 loopback requests are in progress by now. If they counted toward the shared 128, the first
  // of these would be refused.
  for (int i = 0; i < 24; ++i) EXPECT_TRUE(a.admettre("192.168.1.20"));
  EXPECT_EQ(Admission::cle_pair(std::nullopt), "0.0.0.0");
  EXPECT_EQ(Admission::cle_pair("::1"), "::1");
}

// Runs requests through traiter_requete without a socket. The tests share nothing but the
// language, since GoogleTest builds a new fixture, with its own folder, platform and state, for
// each one.
class Routes : public ::testing::Test {
 protected:
  // The language outlives a test, so it is put back to English before and after. A test that stops
  // halfway in French then leaves nothing to the next one.
  void SetUp() override { definir_langue(false); }
  void TearDown() override { definir_langue(false); }

  // The defaults describe a request that passes the first checks: a loopback peer and one
  // acceptable Host. A test replaces just the part it is about. An entetes argument replaces the
  // whole list, so Host has to be given again.
  static Requete requete(std::string methode, std::string cible, std::optional<std::string> pair = "127.0.0.1",
                         std::vector<Entete> entetes = {{"Host", "192.168.1.20:4280"}}) {
    Requete r;
    r.methode = std::move(methode);
    r.cible = std::move(cible);
    r.entetes = std::move(entetes);
    r.pair = std::move(pair);
    return r;
  }
  // Takes the request by value so that a temporary can be passed. admise is the result of the
  // admission count, which the caller has already worked out; traiter_requete is just told about
  // it.
  ReponseHttp traiter(Requete r, bool admise = true) { return traiter_requete(p, r, admise); }

  DossierTemporaire dossier;
  PlateformeFactice pf;
  const std::string cle = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";
  // Built from dossier, cle and pf, so it must stay declared after them: members are initialised
  // in the order of declaration, whatever the initialisers say.
  Partage p{dossier.chemin(), cle, 4280, pf};
};

TEST_F(Routes, HostCheck) {
  const char* acceptes[] = {"192.168.1.20:4280", "localhost:4280", "MacBook.local", "maison.home", "192.168.1.20",
                            "0.0.0.0", "255.255.255.255", "LOCALHOST", "portable.lan:80", "MACBOOK.LOCAL:4280",
                            "ordinateur"};
  for (const char* h : acceptes) {
    // The peer is remote and "/" is open to tablets, so the Host value alone decides the answer.
    ReponseHttp r = traiter(requete("GET", "/", "192.168.1.30", {{"Host", h}}));
    EXPECT_EQ(r.statut, 200) << h;
  }
  // Near misses of the accepted forms: a leading zero (01), a number above 255, three or five
  // numbers, a trailing dot, an empty name before the port, IPv6 in brackets, and .local or .home
  // not standing as the exact ending, as in a.local.com.
  const char* refuses[] = {"x.com",       "[::1]",        "[::1]:4280",        "192.168.01.20", "", ":4280",
                           "256.1.1.1",   "1.2.3",        "1.2.3.4.5",         "maison.home.",  "exemple.localx",
                           "a.local.com",  "0192.168.1.2",      "[fe80::1]:80"};
  for (const char* h : refuses) {
    ReponseHttp r = traiter(requete("GET", "/", "192.168.1.30", {{"Host", h}}));
    EXPECT_EQ(r.statut, 403) << h;
    EXPECT_EQ(message(r), "Address refused.") << h;
  }
  EXPECT_TRUE(hote_accepte("local"));  // a single label, however it reads
  // With no Host at all the answer is the same refusal, even for a loopback peer.
  ReponseHttp sans = traiter(requete("GET", "/", "127.0.0.1", {}));
  EXPECT_EQ(sans.statut, 403);
  EXPECT_EQ(message(sans), "Address refused.");
}

TEST_F(Routes, TwoHostHeadersAreUnreadable) {
  // Whichever one a check used, another part of the way could use the other.
  const std::vector<std::vector<Entete>> doubles = {
      {{"Host", "localhost"}, {"Host", "localhost"}},
      {{"host", "x.com"}, {"Host", "localhost"}},
      {{"Host", "192.168.1.20:4280"}, {"HOST", "x.com"}},
      {{"Host", "192.168.1.20:4280"}, {"X-Autre", "1"}, {"hOsT", ""}},
      {{"Host", "a"}, {"Host", "b"}, {"Host", "c"}},
  };
  for (const auto& e : doubles)
    for (const char* chemin : {"/", "/reglages", "/api/appairer"}) {
      // The peer is remote, so /reglages would answer 403 and a GET on /api/appairer 404 if the
      // Host count were checked later. Getting 400 on all three paths shows that it comes before
      // those rules. Two equal values are refused as well.
      ReponseHttp r = traiter(requete("GET", chemin, "192.168.1.30", e));
      EXPECT_EQ(r.statut, 400) << chemin << " " << e[0].valeur << " / " << e.back().valeur;
      EXPECT_EQ(message(r), "Unreadable request.");
      EXPECT_EQ(noms(r), entetes_communs);
    }
  // A look-alike name is another header.
  EXPECT_EQ(traiter(requete("GET", "/", "192.168.1.30", {{"Host", "localhost"}, {"X-Host", "x.com"}})).statut, 200);
}

TEST_F(Routes, PairingTakesOnlyJson) {
  {
    // The inner braces end this Modification before the first request goes through the same
    // Partage.
    Modification m(p);
    m.etat().appairage.code = "000407";
  }
  int lectures = 0;
  auto demande = [&](std::optional<std::string> type, std::string corps) {
    std::vector<Entete> e = {{"Host", "192.168.1.20:4280"}};
    if (type) e.push_back({"Content-Type", *type});
    Requete r = requete("POST", "/api/appairer", "192.168.1.30", e);
    // Counts how often the body is asked for, so the test can tell a request refused on its type
    // alone from one whose body was read first. The count is captured by reference and the body by
    // copy.
    r.lire = [&lectures, corps](std::size_t) {
      ++lectures;
      return LectureCorps{false, false, corps};
    };
    return traiter_requete(p, r, true);
  };
  auto erreurs = [&] {
    // The Lecture ends when the lambda returns, so it is not still open during the next request.
    const Lecture l(p);
    return l.etat().appairage.erreurs_code;
  };

  // What a page of another site can send without asking first, and other types. Far more
  // than five of them: none is read, none counts, nothing locks.
  const std::optional<std::string> refuses[] = {
      std::nullopt, "", "text/plain", "text/plain;charset=UTF-8", "application/x-www-form-urlencoded",
      "multipart/form-data; boundary=x", "application/jsonx", "application/json-patch+json", "json",
      "text/plain; application/json", "application /json"};
  // The code sent is wrong each time. If these requests counted as attempts, the fifth would lock
  // pairing and the answer would no longer be 400.
  for (const auto& type : refuses) {
    ReponseHttp r = demande(type, R"({"code":"111111"})");
    EXPECT_EQ(r.statut, 400) << type.value_or("(none)");
    EXPECT_EQ(message(r), "Unreadable request.");
  }
  EXPECT_EQ(lectures, 0);
  EXPECT_EQ(erreurs(), 0u);
  {
    const Lecture l(p);
    EXPECT_FALSE(l.etat().appairage.bloque_jusqua.has_value());
    EXPECT_EQ(l.etat().appairage.code, "000407");
  }

  // The media type is compared without case, parameters allowed; these are attempts.
  const char* acceptes[] = {"application/json", "Application/JSON", "application/json; charset=utf-8",
                            "application/json ;charset=UTF-8", "APPLICATION/JSON;"};
  for (std::size_t i = 0; i < std::size(acceptes); ++i) {
    ReponseHttp r = demande(acceptes[i], R"({"code":"111111"})");
    // The first four wrong codes get 403 and the fifth, at index 4, gets 429 because it sets the
    // lock. That also shows that the eleven requests above did not count.
    EXPECT_EQ(r.statut, i < 4 ? 403 : 429) << acceptes[i];
  }
  // The five accepted types had their body read once each, and the refused ones added nothing.
  EXPECT_EQ(lectures, 5);
  const Lecture l(p);
  EXPECT_TRUE(l.etat().appairage.bloque_jusqua.has_value());
}

TEST_F(Routes, LocalOnlyRule) {
  const char* chemins[] = {"/reglages",  "/reglages.css",  "/reglages.js",        "/reglagesx",
                           "/api/reglages", "/api/reglages/pages", "/api/reglagesx", "/api/ouvrir",
                           "/reglages?cle=1"};
  // An IPv4-mapped loopback address and an unknown peer are treated as remote, so neither opens
  // the settings.
  const std::optional<std::string> distants[] = {"192.168.1.20", "::ffff:127.0.0.1", std::nullopt};
  for (const auto& pair : distants)
    for (const char* chemin : chemins)
      for (const char* methode : {"GET", "POST"}) {
        // /reglagesx and /api/reglagesx are not served, yet they get 403 and not 404: the rule
        // works on the start of the path and comes before the route lookup. Both methods are tried
        // because it does not depend on the method.
        ReponseHttp r = traiter(requete(methode, chemin, pair));
        EXPECT_EQ(r.statut, 403) << methode << " " << chemin << " from " << pair.value_or("(none)");
        EXPECT_EQ(message(r), "Settings open from the computer.");
      }
  for (const char* local : {"127.0.0.1", "127.0.0.2", "::1"}) {
    ReponseHttp r = traiter(requete("GET", "/reglages", local));
    EXPECT_EQ(r.statut, 200) << local;
    EXPECT_EQ(r.corps, ressource("reglages.html"));
    EXPECT_EQ(traiter(requete("GET", "/reglages.css", local)).statut, 200);
  }
  // The key reader is served to any browser, and a tablet's own routes stay open.
  EXPECT_EQ(traiter(requete("GET", "/combinaison.js", "192.168.1.20")).statut, 200);
  EXPECT_EQ(traiter(requete("GET", "/", "192.168.1.20")).statut, 200);
  // Paths are used as sent: an encoded letter is another path.
  EXPECT_EQ(traiter(requete("GET", "/%72eglages", "192.168.1.20")).statut, 404);
}

// Ties each static path to its content type and embedded resource. A null fichier marks
// /langue.js, whose text is generated. The requests use the default loopback peer, without which
// the /reglages paths would be refused.
TEST_F(Routes, StaticTable) {
  struct Cas {
    const char* chemin;
    const char* type;
    const char* fichier;
  };
  const Cas cas[] = {
      {"/", "text/html; charset=utf-8", "tablette.html"},
      {"/tablette.js", "application/javascript; charset=utf-8", "tablette.js"},
      {"/tablette.css", "text/css; charset=utf-8", "tablette.css"},
      {"/reglages", "text/html; charset=utf-8", "reglages.html"},
      {"/reglages.js", "application/javascript; charset=utf-8", "reglages.js"},
      {"/reglages.css", "text/css; charset=utf-8", "reglages.css"},
      {"/combinaison.js", "application/javascript; charset=utf-8", "combinaison.js"},
      {"/arrangement.js", "application/javascript; charset=utf-8", "arrangement.js"},
      {"/polices.css", "text/css; charset=utf-8", "polices.css"},
      {"/langue.js", "application/javascript; charset=utf-8", nullptr},
      {"/b612-regular.woff", "font/woff", "b612-regular.woff"},
      {"/b612-bold.woff", "font/woff", "b612-bold.woff"},
      {"/apple-touch-icon.png", "image/png", "icone.png"},
      {"/icone.png", "image/png", "icone.png"},
      {"/favicon.ico", "image/png", "icone.png"},
      {"/manifest.webmanifest", "application/manifest+json", "manifest.webmanifest"},
      {"/icone-192.png", "image/png", "icone-192.png"},
      {"/icone-512.png", "image/png", "icone-512.png"},
  };
  for (const Cas& c : cas) {
    // The query is cut off before the path is looked up, and a lone question mark counts as an
    // empty query.
    for (const std::string suffixe : {"", "?x=1", "?"}) {
      ReponseHttp r = traiter(requete("GET", c.chemin + suffixe));
      SCOPED_TRACE(c.chemin + suffixe);
      EXPECT_EQ(r.statut, 200);
      EXPECT_EQ(noms(r), entetes_communs);
      EXPECT_EQ(valeur(r, "Content-Type"), c.type);
      EXPECT_EQ(r.corps, c.fichier ? std::string(ressource(c.fichier)) : langue_js());
    }
  }
  definir_langue(true);
  // Both sides are computed after the change of language, so a text kept from the requests above
  // would differ.
  EXPECT_EQ(traiter(requete("GET", "/langue.js")).corps, langue_js());  // made per request
}

TEST_F(Routes, EmbeddedAssetsAreWhatTheyClaim) {
  const std::string_view png = ressource("icone.png");
  // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk: 4 of length, 4 of type, 13
  // of data and 4 of CRC. The substr calls below rely on them being there.
  ASSERT_GE(png.size(), 33u);
  // The explicit lengths here and below are needed where the bytes hold NULs, since a literal
  // without one would end at the first NUL.
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // 180 x 180, bit depth 8, colour type 2 (RGB, no alpha), no interlace.
  EXPECT_EQ(png.substr(16, 13), std::string_view("\0\0\0\xb4\0\0\0\xb4\x08\x02\0\0\0", 13));
  for (const char* police : {"b612-regular.woff", "b612-bold.woff"}) {
    const std::string_view w = ressource(police);
    // A WOFF header is 44 bytes, so the length field at bytes 8 to 11 can be read.
    ASSERT_GE(w.size(), 44u) << police;
    EXPECT_EQ(w.substr(0, 4), "wOFF") << police;
    // The field is big-endian. The uint8_t casts matter where char is signed: a byte such as 0xB4
    // would otherwise turn negative and spoil the sum.
    const uint32_t longueur = (uint8_t(w[8]) << 24) | (uint8_t(w[9]) << 16) | (uint8_t(w[10]) << 8) | uint8_t(w[11]);
    EXPECT_EQ(longueur, w.size()) << police;  // the length field of the WOFF header
  }
  // Fails if one font was embedded under both names, which the checks in the loop would not
  // notice.
  EXPECT_NE(ressource("b612-regular.woff"), ressource("b612-bold.woff"));
}

TEST_F(Routes, ManifestNamesIconsThatAreServedAsPng) {
  const ReponseHttp m = traiter(requete("GET", "/manifest.webmanifest"));
  ASSERT_EQ(m.statut, 200);
  const auto v = nlohmann::json::parse(m.corps, nullptr, false);
  // An ASSERT, because value() throws on anything but an object. When a field is missing it gives
  // the default, an empty string, which the checks below then reject.
  ASSERT_TRUE(v.is_object()) << m.corps;
  EXPECT_EQ(v.value("name", ""), "Quillmarsh");
  EXPECT_FALSE(v.value("short_name", "").empty());
  EXPECT_EQ(v.value("start_url", ""), "/");
  EXPECT_EQ(v.value("display", ""), "standalone");
  // The deck's own background, as the tablet page's style sheet paints it.
  const std::string feuille(ressource("tablette.css"));
  for (const char* couleur : {"background_color", "theme_color"}) {
    const std::string c = v.value(couleur, "");
    // Seven characters: a hash sign and six hex digits.
    EXPECT_EQ(c.size(), 7u) << couleur;
    // Looks for the declaration as text, with one space after the colon and a semicolon at the
    // end. Reformatting the style sheet or writing the colour another way breaks this check even
    // when the page looks the same.
    EXPECT_NE(feuille.find("background: " + c + ";"), std::string::npos) << couleur << " " << c;
  }
  ASSERT_TRUE(v["icons"].is_array());
  std::set<std::string> tailles;
  for (const auto& icone : v["icons"]) {
    SCOPED_TRACE(icone.dump());
    EXPECT_EQ(icone.value("type", ""), "image/png");
    const std::string taille = icone.value("sizes", "");
    tailles.insert(taille);
    // Asks for the icon at the address the manifest gives, so a wrong src fails here even if the
    // image exists under another path.
    const ReponseHttp r = traiter(requete("GET", icone.value("src", "")));
    ASSERT_EQ(r.statut, 200);
    EXPECT_EQ(valeur(r, "Content-Type"), "image/png");
    ASSERT_GE(r.corps.size(), 33u);
    EXPECT_EQ(r.corps.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(r.corps.substr(12, 4), "IHDR");
    // Reads four bytes as a big-endian number, the byte order of PNG. For example 00 00 02 00
    // gives 512.
    auto mot = [&](std::size_t i) {
      return (uint32_t(uint8_t(r.corps[i])) << 24) | (uint32_t(uint8_t(r.corps[i + 1])) << 16) |
             (uint32_t(uint8_t(r.corps[i + 2])) << 8) | uint8_t(r.corps[i + 3]);
    };
    // In a PNG the width is at byte 16 and the height at byte 20. The size announced in the
    // manifest must be that of the image itself, so 192 by 192 has to read "192x192".
    EXPECT_EQ(std::to_string(mot(16)) + "x" + std::to_string(mot(20)), taille);
  }
  // Exactly these two sizes must be announced. Being a set, it does not notice a size listed
  // twice.
  EXPECT_EQ(tailles, (std::set<std::string>{"192x192", "512x512"}));
}

TEST_F(Routes, KeepAwakeVideoAnswersByteRanges) {
  const std::string video(ressource("eveil.mp4"));
  // The cases below cut bytes 4 to 7, everything from byte 8, and the last four bytes, so a
  // shorter resource would make substr throw or the ranges overlap.
  ASSERT_GE(video.size(), 16u) << "the video is drawn at build time";
  // An MP4 file opens with a four-byte box size, then the box type, here "ftyp". The 4-7 range
  // below relies on it.
  EXPECT_EQ(video.substr(4, 4), "ftyp");
  const std::string n = std::to_string(video.size());
  const std::string dernier = std::to_string(video.size() - 1);
  struct Cas {
    std::string plage;
    long statut;
    std::string contenu_plage;  // Content-Range, empty when none
    std::string corps;
  };
  // Both ends of a range are inclusive. With a 1000-byte video, "bytes=-4" means the last four
  // bytes and gives "bytes 996-999/1000". An end or a suffix that is too large is cut to the file.
  // A start at 1000, one past the last byte, or a suffix of zero cannot be satisfied and gives
  // 416.
  const Cas cas[] = {
      {"", 200, "", video},
      {"bytes=0-1", 206, "bytes 0-1/" + n, video.substr(0, 2)},
      {"bytes=0-", 206, "bytes 0-" + dernier + "/" + n, video},
      {"bytes=4-7", 206, "bytes 4-7/" + n, "ftyp"},
      {"bytes=8-999999999", 206, "bytes 8-" + dernier + "/" + n, video.substr(8)},
      {"bytes=-4", 206, "bytes " + std::to_string(video.size() - 4) + "-" + dernier + "/" + n, video.substr(video.size() - 4)},
      {"bytes=-999999999", 206, "bytes 0-" + dernier + "/" + n, video},
      {"bytes=" + n + "-", 416, "bytes */" + n, ""},
      {"bytes=-0", 416, "bytes */" + n, ""},
      // Forms answered with the whole file, as the standard allows.
      {"bytes=0-1,4-5", 200, "", video},
      {"bytes=5-2", 200, "", video},
      {"items=0-1", 200, "", video},
      {"bytes=a-b", 200, "", video},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.plage);
    std::vector<Entete> e = {{"Host", "192.168.1.20:4280"}};
    // The first case sends no Range header at all, not an empty one.
    if (!c.plage.empty()) e.push_back({"Range", c.plage});
    const ReponseHttp r = traiter(requete("GET", "/eveil.mp4", "192.168.1.20", e));
    EXPECT_EQ(r.statut, c.statut);
    EXPECT_EQ(valeur(r, "Content-Type"), "video/mp4");
    EXPECT_EQ(valeur(r, "Content-Range"), c.contenu_plage);
    if (c.statut != 416) {
      EXPECT_EQ(valeur(r, "Accept-Ranges"), "bytes");
    }
    // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole binary
    // video.
    EXPECT_TRUE(r.corps == c.corps) << r.corps.size() << " bytes";
    // The common headers first, as every answer has them.
    const auto tous = noms(r);
    // Range headers may follow the six common ones but not come between them. The full list is
    // longer here, which is why just its start is compared.
    EXPECT_EQ(std::vector<std::string>(tous.begin(), tous.begin() + 6), entetes_communs);
  }
}

TEST_F(Routes, NotFound) {
  // HEAD is not answered like GET. Methods and paths are compared with their case, a trailing
  // slash makes another path, and an API route asked for with the wrong method gives 404, not 405.
  // The peer is loopback, so the local-only rule does not answer first.
  const std::pair<const char*, const char*> cas[] = {
      {"HEAD", "/"},          {"POST", "/"},           {"GET", "/inconnu"},  {"PUT", "/tablette.js"},
      {"GET", "/api/appui"},  {"POST", "/api/etat"},   {"GET", "/api/appairer"}, {"GET", "/api/ouvrir"},
      {"GET", "/Tablette.js"}, {"GET", "/tablette.js/"}, {"GET", ""},         {"get", "/"},
  };
  for (const auto& [methode, chemin] : cas) {
    ReponseHttp r = traiter(requete(methode, chemin));
    EXPECT_EQ(r.statut, 404) << methode << " " << chemin;
    EXPECT_EQ(message(r), "Page not found.");
    EXPECT_EQ(noms(r), entetes_communs);
  }
}

TEST_F(Routes, SettingsApiNeedsTheKey) {
  const std::vector<Entete> hote = {{"Host", "127.0.0.1:4280"}};
  auto avec = [&](std::vector<Entete> plus) {
    std::vector<Entete> e = hote;
    e.insert(e.end(), plus.begin(), plus.end());
    return e;
  };
  // No key, an empty one, one character short, one too many, and one of the right length whose
  // first letter differs in case.
  const std::vector<std::vector<Entete>> mauvaises = {
      {}, {{"X-Admin", ""}}, {{"X-Admin", cle.substr(0, 31)}}, {{"X-Admin", cle + "x"}},
      {{"X-Admin", "abCdEfGhIjKlMnOpQrStUvWxYz012345"}}};
  // /api/reglagesx has no handler but still answers 401, so the key is checked before the route is
  // looked up and a caller without it cannot learn which routes exist.
  for (const auto& m : mauvaises)
    for (const char* chemin : {"/api/reglages", "/api/reglages/pages", "/api/reglagesx"}) {
      ReponseHttp r = traiter(requete("POST", chemin, "127.0.0.1", avec(m)));
      EXPECT_EQ(r.statut, 401) << chemin;
      EXPECT_EQ(message(r), "Reopen the settings from the Quillmarsh icon.");
    }
  ReponseHttp bonne = traiter(requete("GET", "/api/reglages", "127.0.0.1", avec({{"x-admin", cle}})));
  // Just shows that the right key gets past the two checks. What the settings route answers after
  // that is left open here.
  EXPECT_NE(bonne.statut, 401);
  EXPECT_NE(bonne.statut, 403);
}

TEST_F(Routes, OpenSettingsOnlyWithTheExactHeaderAndAProof) {
  PriveTemporaire prive;
  const std::string secret = "Q2L4fXGmJ76fxRNaRMI0FEymVYNssWewBMXdWZnuATTjei0him";
  // The handler and the test must hold the same secret, since the proof below is computed from it
  // together with the port, the direction and the challenge.
  installer_remise(secret);
  const std::string defi = "AAAABBBBCCCCDDDDEEEEFFFFGGGGHHHHIIIIJJJJKKK";
  // The proof is valid but the X-Quillmarsh header is not included, so in the loop below its value
  // is the one thing that can be wrong.
  const std::vector<Entete> prouve = {{"Host", "127.0.0.1:4280"},
                                      {"X-Quillmarsh-Defi", defi},
                                      {"X-Quillmarsh-Preuve", preuve_remise(secret, 4280, Sens::demande, defi)}};
  for (const char* v : {"", "true", "01", "1 ", "yes"}) {
    std::vector<Entete> e = prouve;
    // The empty value stands for no header at all. The others are sent and must be refused,
    // because the header has to be exactly "1", with no trailing space.
    if (*v) e.push_back({"X-Quillmarsh", v});
    ReponseHttp r = traiter(requete("POST", "/api/ouvrir", "127.0.0.1", e));
    EXPECT_EQ(r.statut, 404) << "'" << v << "'";
    EXPECT_EQ(message(r), "Page not found.");
  }
  // The header alone, which any user of the computer can send, opens nothing either.
  ReponseHttp seul = traiter(requete("POST", "/api/ouvrir", "127.0.0.1", {{"Host", "127.0.0.1:4280"}, {"X-Quillmarsh", "1"}}));
  EXPECT_EQ(seul.statut, 404);
  EXPECT_EQ(message(seul), "Page not found.");
  // An opening happens on another thread, so checking at once could pass too early. The pause
  // gives a wrong opening time to show up in the calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(pf.appels().empty());

  std::vector<Entete> e = prouve;
  e.push_back({"x-quillmarsh", "1"});
  ReponseHttp r = traiter(requete("POST", "/api/ouvrir", "127.0.0.1", e));
  EXPECT_EQ(r.statut, 200);
  // The answer must be proved in turn with the same secret, port and challenge, which tells the
  // caller that it reached a copy holding the secret.
  EXPECT_TRUE(reponse_prouvee(r.corps, secret, 4280, defi)) << r.corps;
  EXPECT_EQ(nlohmann::json::parse(r.corps).at("application"), "quillmarsh");  // what older copies read
  EXPECT_EQ(valeur(r, "Content-Type"), "application/json; charset=utf-8");
  // The page opens on a thread of its own, after the answer: a page of the private folder.
  for (int i = 0; i < 500 && pf.appels().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto appels = pf.appels();
  ASSERT_EQ(appels.size(), 1u);
  ASSERT_EQ(appels[0].rfind("ouvrir " + prive.chemin().string() + "/", 0), 0u) << appels[0];
  // The platform receives the path of a page and not the address. The key is found inside the
  // page, in the fragment of the address it leads to.
  EXPECT_EQ(page_vers(appels[0].substr(7)), "http://127.0.0.1:4280/reglages#cle=" + cle);
}

// Each request breaks two rules or more, and the answer shows which one was checked first. Moving
// a check in traiter_requete changes the status or the message seen here.
TEST_F(Routes, CheckOrder) {
  // Admission first, whatever else is wrong.
  ReponseHttp r = traiter(requete("GET", "/reglages", "192.168.1.20", {{"Host", "x.com"}}), false);
  EXPECT_EQ(r.statut, 503);
  EXPECT_EQ(message(r), "Too many requests.");
  EXPECT_EQ(noms(r), entetes_communs);
  // With two Host headers as well, the answer is still 503 and not 400.
  r = traiter(requete("GET", "/", "192.168.1.20", {{"Host", "a"}, {"Host", "b"}}), false);
  EXPECT_EQ(r.statut, 503);
  // Then the host, before the local-only rule: two of them first, then its value.
  r = traiter(requete("GET", "/reglages", "192.168.1.20", {{"Host", "x.com"}, {"Host", "x.com"}}));
  EXPECT_EQ(r.statut, 400);
  r = traiter(requete("GET", "/reglages", "192.168.1.20", {{"Host", "x.com"}}));
  EXPECT_EQ(message(r), "Address refused.");
  // The pairing type is checked once the route is known, after the rules that come first.
  r = traiter(requete("POST", "/api/appairer", "192.168.1.20", {{"Host", "x.com"}, {"Content-Type", "text/plain"}}));
  EXPECT_EQ(message(r), "Address refused.");
  // Then the local-only rule, before the key.
  r = traiter(requete("GET", "/api/reglages", "192.168.1.20", {{"Host", "192.168.1.2"}, {"X-Admin", cle}}));
  EXPECT_EQ(message(r), "Settings open from the computer.");
}

TEST_F(Routes, MessagesInTheLanguageOfTheMoment) {
  definir_langue(true);
  // The language changes between requests on the same state, so messages must be chosen when the
  // answer is made. The refusals by Host and by admission, which come before any route, follow it
  // too.
  EXPECT_EQ(message(traiter(requete("GET", "/inconnu"))), "Page introuvable.");
  EXPECT_EQ(message(traiter(requete("GET", "/", "127.0.0.1", {}))), "Adresse refusée.");
  EXPECT_EQ(message(traiter(requete("GET", "/"), false)), "Trop de requêtes.");
  definir_langue(false);
  EXPECT_EQ(message(traiter(requete("GET", "/inconnu"))), "Page not found.");
}

TEST_F(Routes, EscapedFaultAnswers500AndLeavesStateUsable) {
  Requete r = requete("POST", "/api/appairer", "192.168.1.20",
                      {{"Host", "192.168.1.20:4280"}, {"Content-Type", "application/json"}});
  // Throws while the body is being read. The request has an accepted Host and the JSON type, since
  // it would otherwise be refused before the reader was called.
  r.lire = [](std::size_t) -> LectureCorps { throw std::runtime_error("panne"); };
  ReponseHttp rep = traiter_requete(p, r, true);
  EXPECT_EQ(rep.statut, 500);
  EXPECT_EQ(message(rep), "Internal error.");
  EXPECT_EQ(noms(rep), entetes_communs);
  // The exception must have released the lock on its way out. This is an ASSERT so that the test
  // stops here and does not send another request to a state that is still locked.
  ASSERT_TRUE(p.verrou_libre());
  EXPECT_EQ(traiter(requete("GET", "/")).statut, 200);
}

}  // namespace
