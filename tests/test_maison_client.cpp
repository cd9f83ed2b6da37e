// The Home Assistant REST client against a fake server on loopback.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "aides/aides.h"
#include "aides/ha_factice.h"
#include "langue/langue.h"
#include "maison/bibliotheque_curl.h"
#include "maison/maison_client.h"

namespace {

const std::string JETON = "jeton-secret-4242";

const std::string REFUSE = "Home Assistant refuses the access token.";
const std::string INTROUVABLE = "Device not found in Home Assistant.";
const std::string SANS_REPONSE = "Home Assistant does not answer at this address.";
const std::string ILLISIBLE = "Unreadable answer: is this really the Home Assistant address?";

// Gives each test its own fake server. The connection is rebuilt from its address at every call,
// and the language is put back even after an early stop.
class Client : public ::testing::Test {
 protected:
  void TearDown() override { definir_langue(false); }
  Maison maison() const { return {ha.url(), JETON}; }
  HaFactice ha;
};

ReponseFactice repondre(int statut, std::string corps, std::vector<std::string> entetes = {}) {
  ReponseFactice r;
  r.statut = statut;
  r.corps = std::move(corps);
  r.entetes = std::move(entetes);
  return r;
}

// An answer that differs from the default only in how the fake behaves on the connection, such as
// staying silent or sending without end.
ReponseFactice en_mode(ReponseFactice::Mode mode) {
  ReponseFactice r;
  r.mode = mode;
  return r;
}

// The message of a failed GET of one state, or nullopt on success.
std::optional<std::string> echec_lecture(const Maison& m) {
  auto r = lire_etat(m, "light.salon");
  if (r) return std::nullopt;
  return r.erreur();
}

// The same for a service call, so a test can put both kinds of request through one situation.
std::optional<std::string> echec_service(const Maison& m) {
  auto r = appeler_service(m, "light", "toggle", "light.salon");
  if (r) return std::nullopt;
  return r.erreur();
}

// Sets environment variables for one test and puts the old values back.
class Environnement {
 public:
  void poser(const std::string& nom, const std::optional<std::string>& valeur) {
    const char* avant = std::getenv(nom.c_str());
    // The old value is copied before the change, because setenv may invalidate the pointer from
    // getenv. emplace keeps an existing entry, so setting a name twice still restores its first
    // value.
    anciens_.emplace(nom, avant ? std::optional<std::string>(avant) : std::nullopt);
    if (valeur) {
      setenv(nom.c_str(), valeur->c_str(), 1);
    } else {
      unsetenv(nom.c_str());
    }
  }
  // A variable that was not set before is removed again rather than left empty, which programs may
  // treat differently.
  ~Environnement() {
    for (const auto& [nom, valeur] : anciens_) {
      if (valeur) {
        setenv(nom.c_str(), valeur->c_str(), 1);
      } else {
        unsetenv(nom.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> anciens_;
};

}  // namespace

TEST_F(Client, ReadingOneStateSendsExactlyTheTokenAndReturnsTheObject) {
  ha.definir([](const RequeteRecue&) {
    return repondre(200, R"({"entity_id":"light.salon","state":"on","attributes":{}})");
  });
  auto r = lire_etat(maison(), "light.salon");
  ASSERT_TRUE(r) << r.erreur();
  EXPECT_EQ((*r)["state"], "on");

  const auto requetes = ha.requetes();
  ASSERT_EQ(requetes.size(), 1u);
  const RequeteRecue& q = requetes[0];
  EXPECT_EQ(q.methode, "GET");
  EXPECT_EQ(q.cible, "/api/states/light.salon");
  EXPECT_EQ(q.entete("Authorization"), "Bearer " + JETON);
  // Host and Accept are libcurl's own; nothing else goes out (no User-Agent, no proxy headers).
  const auto noms = q.noms_entetes();
  // A multiset also catches a header sent twice, and sorting makes the order of sending
  // irrelevant.
  EXPECT_EQ(std::multiset<std::string>(noms.begin(), noms.end()),
            (std::multiset<std::string>{"host", "authorization", "accept"}));
  EXPECT_EQ(q.corps, "");
}

TEST_F(Client, ReadingAllStatesAsksForTheListAndWantsAnArray) {
  ha.definir([](const RequeteRecue&) { return repondre(200, R"([{"entity_id":"a.b"}])"); });
  auto r = lire_etats(maison());
  ASSERT_TRUE(r) << r.erreur();
  EXPECT_EQ(r->size(), 1u);
  ASSERT_EQ(ha.requetes().size(), 1u);
  EXPECT_EQ(ha.requetes()[0].methode, "GET");
  EXPECT_EQ(ha.requetes()[0].cible, "/api/states");

  // A valid JSON object is still refused here: the list call accepts only an array and reports
  // anything else as unreadable.
  ha.definir([](const RequeteRecue&) { return repondre(200, R"({"entity_id":"a.b"})"); });
  auto objet = lire_etats(maison());
  ASSERT_FALSE(objet);
  EXPECT_EQ(objet.erreur(), ILLISIBLE);
}

// The body is compared as exact text, so an extra field or a space would fail. The header list
// again leaves room for nothing unexpected.
TEST_F(Client, ServiceCallPostsOnlyTheEntityIdAsJson) {
  auto r = appeler_service(maison(), "cover", "toggle", "cover.garage_2");
  ASSERT_TRUE(r) << r.erreur();
  const auto requetes = ha.requetes();
  ASSERT_EQ(requetes.size(), 1u);
  const RequeteRecue& q = requetes[0];
  EXPECT_EQ(q.methode, "POST");
  EXPECT_EQ(q.cible, "/api/services/cover/toggle");
  EXPECT_EQ(q.entete("Authorization"), "Bearer " + JETON);
  EXPECT_EQ(q.entete("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(q.corps, R"({"entity_id":"cover.garage_2"})");
  const auto noms = q.noms_entetes();
  EXPECT_EQ(std::multiset<std::string>(noms.begin(), noms.end()),
            (std::multiset<std::string>{"host", "authorization", "accept", "content-type",
                                        "content-length"}));
}

TEST_F(Client, ServiceCallSucceedsOnAnyStatusBelow400WhateverTheBody) {
  // The body is not parsed for a service call: empty text and "<html>" both pass. A 302 passes
  // too, since it is below 400.
  for (const auto& [statut, corps] : std::vector<std::pair<int, std::string>>{
           {200, ""}, {200, "[{\"entity_id\":\"light.salon\"}]"}, {200, "<html>"}, {201, "x"},
           {302, ""}}) {
    // Clears the record so that the count of one below belongs to this case alone.
    ha.effacer();
    ha.definir([=, this](const RequeteRecue&) {
      return repondre(statut, corps, {"Location: " + ha.url() + "/api/ailleurs"});
    });
    EXPECT_EQ(echec_service(maison()), std::nullopt) << statut << " " << corps;
    EXPECT_EQ(ha.requetes().size(), 1u) << "no redirect is followed";
  }
}

// Runs all three calls against each status in both languages. 401 and 403 share one message, 404
// has its own, and the others carry their number.
TEST_F(Client, StatusesBecomeTheirMessagesForReadsAndCalls) {
  struct Cas {
    int statut;
    std::string anglais, francais;
  };
  const std::vector<Cas> cas = {
      {401, REFUSE, "Home Assistant refuse le jeton d'accès."},
      {403, REFUSE, "Home Assistant refuse le jeton d'accès."},
      {404, INTROUVABLE, "Appareil introuvable dans Home Assistant."},
      {400, "Home Assistant answered with error 400.", "Home Assistant a répondu par une erreur 400."},
      {500, "Home Assistant answered with error 500.", "Home Assistant a répondu par une erreur 500."},
      {502, "Home Assistant answered with error 502.", "Home Assistant a répondu par une erreur 502."},
  };
  for (const Cas& c : cas) {
    // A valid JSON body does not hide the status.
    ha.definir([&](const RequeteRecue&) { return repondre(c.statut, R"({"message":"x"})"); });
    for (bool francais : {false, true}) {
      // The handler stays the same for both languages; only the client's message changes.
      definir_langue(francais);
      const std::string& attendu = francais ? c.francais : c.anglais;
      EXPECT_EQ(echec_lecture(maison()), attendu) << c.statut;
      EXPECT_EQ(echec_service(maison()), attendu) << c.statut;
      auto tous = lire_etats(maison());
      ASSERT_FALSE(tous);
      EXPECT_EQ(tous.erreur(), attendu);
    }
  }
}

TEST_F(Client, AnswersThatAreNotJsonAreUnreadable) {
  // The cases are a page, an empty body, extra text after a document, a document cut short and a
  // string with the byte 0xFF, which is not valid UTF-8.
  for (const std::string corps :
       {"<!DOCTYPE html><html><body>Hello</body></html>", "", "{} x", "{\"a\":", "\"\xff\""}) {
    ha.definir([=](const RequeteRecue&) { return repondre(200, corps); });
    EXPECT_EQ(echec_lecture(maison()), ILLISIBLE) << corps;
  }
  // White space after the document is allowed.
  ha.definir([](const RequeteRecue&) { return repondre(200, "  {\"state\":\"on\"} \r\n "); });
  EXPECT_EQ(echec_lecture(maison()), std::nullopt);
}

TEST_F(Client, RedirectsAreNotFollowed) {
  // The target of the redirect would give a valid state, so a client that followed it would
  // succeed and fail this test.
  ha.definir([&](const RequeteRecue& q) {
    if (q.cible == "/api/ailleurs") return repondre(200, R"({"state":"on"})");
    return repondre(302, "", {"Location: " + ha.url() + "/api/ailleurs"});
  });
  // 302 is not an error status, so the read goes on to the body, which is empty and therefore not
  // JSON. A service call accepts the same status.
  EXPECT_EQ(echec_lecture(maison()), ILLISIBLE);
  ASSERT_EQ(ha.requetes().size(), 1u);
  EXPECT_EQ(ha.requetes()[0].cible, "/api/states/light.salon");
}

TEST_F(Client, NoAnswerWhenNothingListensOrTheReplyIsNotHttp) {
  // Nothing is expected to listen on this port, so the connection itself fails.
  const Maison ferme{"http://127.0.0.1:" + std::to_string(port_libre()), JETON};
  EXPECT_EQ(echec_lecture(ferme), SANS_REPONSE);
  EXPECT_EQ(echec_service(ferme), SANS_REPONSE);
  // An empty address gives the same message as a server that cannot be reached.
  EXPECT_EQ(echec_lecture(Maison{"", JETON}), SANS_REPONSE);

  ha.definir([](const RequeteRecue&) { return en_mode(ReponseFactice::Mode::pas_http); });
  EXPECT_EQ(echec_lecture(maison()), SANS_REPONSE);
  EXPECT_EQ(echec_service(maison()), SANS_REPONSE);

  // The closed port is tried again because the message must also follow the language when no
  // server took part.
  definir_langue(true);
  EXPECT_EQ(echec_lecture(ferme), "Home Assistant ne répond pas à cette adresse.");
}

TEST_F(Client, SilentServerDoesNotAnswerWithinTheLimit) {
  // The test lasts as long as the client's own time limit, since the fake never replies.
  ha.definir([](const RequeteRecue&) { return en_mode(ReponseFactice::Mode::muette); });
  EXPECT_EQ(echec_lecture(maison()), SANS_REPONSE);
}

TEST_F(Client, BodyThatStopsComingIsUnreadable) {
  // The head did arrive, so something answers at the address. That is why the message is about an
  // unreadable answer and not about a missing one.
  ha.definir([](const RequeteRecue&) { return en_mode(ReponseFactice::Mode::tete_seule); });
  EXPECT_EQ(echec_lecture(maison()), ILLISIBLE);
}

TEST_F(Client, BodiesAreReadUpTo20MiBAndNoFurther) {
  // 20 × 1024 × 1024 bytes. A body of exactly this size is accepted, and one more byte is refused.
  constexpr std::size_t limite = 20971520;
  // Brackets around spaces make a valid empty array of any wanted size, so only the length can
  // cause a refusal.
  auto tableau = [](std::size_t taille) {
    std::string t(taille, ' ');
    t.front() = '[';
    t.back() = ']';
    return t;
  };
  ha.definir([&](const RequeteRecue&) { return repondre(200, tableau(limite)); });
  auto juste = lire_etats(maison());
  ASSERT_TRUE(juste) << juste.erreur();
  EXPECT_TRUE(juste->empty());

  ha.definir([&](const RequeteRecue&) { return repondre(200, tableau(limite + 1)); });
  auto trop = lire_etats(maison());
  ASSERT_FALSE(trop);
  EXPECT_EQ(trop.erreur(), ILLISIBLE);

  // A body without end: the client leaves soon after the limit rather than reading on.
  ha.definir([](const RequeteRecue&) { return en_mode(ReponseFactice::Mode::sans_fin); });
  EXPECT_EQ(echec_lecture(maison()), ILLISIBLE);
  // Waits until the fake has stopped sending, so that the byte count read next is final.
  ASSERT_TRUE(ha.attendre_fin_flot());
  // 64 MiB, or 67108864 bytes: well above the limit, because the server can send more into the
  // connection's buffers before it notices that the client has left.
  EXPECT_LT(ha.octets_envoyes(), std::size_t(64) << 20);
}

TEST_F(Client, ProxiesFromTheEnvironmentAreIgnored) {
  // This proxy gives a valid state too, so the text "direct" or "proxy" tells which way the
  // request went.
  HaFactice mandataire([](const RequeteRecue&) { return repondre(200, R"({"state":"proxy"})"); });
  Environnement env;
  for (const char* nom : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY"})
    env.poser(nom, mandataire.url());
  // An exception list that named the loopback address would bypass the proxy, and the test would
  // pass without proving anything.
  env.poser("no_proxy", std::nullopt);
  env.poser("NO_PROXY", std::nullopt);
  ha.definir([](const RequeteRecue&) { return repondre(200, R"({"state":"direct"})"); });

  auto r = lire_etat(maison(), "light.salon");
  ASSERT_TRUE(r) << r.erreur();
  EXPECT_EQ((*r)["state"], "direct");
  EXPECT_TRUE(mandataire.requetes().empty());
}

TEST_F(Client, RootsComeFromTheSystemStoreAtRunTime) {
  // None frozen into the program: the store's updates reach it.
  EXPECT_EQ(lire_fichier(QM_BINAIRE).find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  TlsAutoSigne tls;
  if (!tls.pret()) GTEST_SKIP() << "openssl could not make a test server";
  const Maison m{tls.url(), JETON};
  // Puts the system's roots back when the test ends by whatever path, so later tests do not run
  // with this certificate.
  struct Remise {
    ~Remise() { racines_pour_essais(""); }
  } remise;
  // Trusted roots that hold its certificate: the exchange goes through (to a page that is
  // not Home Assistant's), host name and all.
  racines_pour_essais(tls.certificat().string());
  // "Unreadable" is the good outcome here: the certificate was accepted and a page came back,
  // which is not JSON.
  EXPECT_EQ(echec_lecture(m), ILLISIBLE);
  // Same server and same port, but another host name, so only the name check can make it fail.
  const Maison par_nom{"https://localhost:" + std::to_string(tls.port()), JETON};
  EXPECT_EQ(echec_lecture(par_nom), SANS_REPONSE);  // the certificate names 127.0.0.1 only
  // Back to the system's store, which does not know it.
  racines_pour_essais("");
  // The first address fails once the extra root is gone, which shows that its earlier success came
  // from that root.
  EXPECT_EQ(echec_lecture(m), SANS_REPONSE);
}

TEST_F(Client, SelfSignedServerDoesNotAnswerEvenWhenTheSystemStoreTrustsIt) {
  TlsAutoSigne tls;
  if (!tls.pret()) GTEST_SKIP() << "openssl could not make a test server";

  // The server itself works for a client that trusts its certificate.
  {
    // A separate libcurl handle, given the certificate as its root, shows that the server works.
    // The failures below then come from trust and not from a broken server.
    CURL* c = curl_easy_init();
    const std::string url = tls.url() + "/";
    const std::string cert = tls.certificat().string();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, cert.c_str());
    // An empty string turns proxies off, including those named by the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
    // Claims every byte as handled, since a smaller number would make libcurl stop with an error.
    // The plus sign turns the lambda into a plain function pointer, which a variadic call needs.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t t, size_t n, void*) { return t * n; });
    ASSERT_EQ(curl_easy_perform(c), CURLE_OK);
    long statut = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
    EXPECT_EQ(statut, 200);
    curl_easy_cleanup(c);
  }

  const Maison m{tls.url(), JETON};
  EXPECT_EQ(echec_lecture(m), SANS_REPONSE);
  EXPECT_EQ(echec_service(m), SANS_REPONSE);

  // The variables that would point OpenSSL at other roots change nothing.
  Environnement env;
  // All three name places that do hold this certificate, so a client that read any of them would
  // now connect. env restores them at the end.
  env.poser("SSL_CERT_FILE", tls.certificat().string());
  env.poser("SSL_CERT_DIR", tls.dossier().string());
  env.poser("CURL_CA_BUNDLE", tls.certificat().string());
  EXPECT_EQ(echec_lecture(m), SANS_REPONSE);
  auto tous = lire_etats(m);
  ASSERT_FALSE(tous);
  EXPECT_EQ(tous.erreur(), SANS_REPONSE);
}

TEST_F(Client, WithoutLibcurlEveryCallSaysWhatIsMissing) {
  // Ties the simulated absence to a scope, so that libcurl is back even when an ASSERT leaves the
  // test inside it.
  struct Absente {
    Absente() { simuler_curl_absente(true); }
    ~Absente() { simuler_curl_absente(false); }
  };
  struct Cas {
    bool francais;
    std::string message;
  };
  const Cas cas[] = {
      {false, "Home Assistant needs the libcurl library on this computer."},
      {true, "Home Assistant a besoin de la bibliothèque libcurl sur cet ordinateur."},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.francais ? "fr" : "en");
    definir_langue(c.francais);
    {
      // Ends with the inner block, before the read that must succeed again.
      Absente absente;
      EXPECT_EQ(echec_lecture(maison()), c.message);
      EXPECT_EQ(echec_service(maison()), c.message);
      auto tous = lire_etats(maison());
      ASSERT_FALSE(tous);
      EXPECT_EQ(tous.erreur(), c.message);
    }
    // Found again, the same calls reach the server.
    EXPECT_EQ(echec_lecture(maison()), std::nullopt);
  }
  // One successful read per language. The six calls made during the absence sent nothing.
  EXPECT_EQ(ha.requetes().size(), 2u);
}

TEST_F(Client, IdsThatCouldChangeThePathAreNeverSent) {
  // The ids try to climb the path, add a query, a fragment or an escape, or break the form of one
  // domain, one dot and one name in lower case. "light.salon.2" has a dot too many, and the last
  // one holds a line break.
  for (const std::string& id : std::vector<std::string>{"light.salon/../../config", "light.salon?x=1", "light.salon#x", "light.sa%2Flon", "..",
        "light/../x.y", "light.salon.2", "Light.salon", "light.", ".salon", "light", "",
        "light.sa lon", std::string("light.salon\r\nX: y")}) {
    auto r = lire_etat(maison(), id);
    ASSERT_FALSE(r) << id;
    // The message is the one for a 404, although no request was made.
    EXPECT_EQ(r.erreur(), INTROUVABLE) << id;
    auto s = appeler_service(maison(), "light", "toggle", id);
    ASSERT_FALSE(s) << id;
    EXPECT_EQ(s.erreur(), INTROUVABLE) << id;
  }
  // The id is valid here, so the refusal comes from the domain or the service, which are also
  // parts of the path.
  for (const auto& [domaine, service] : std::vector<std::pair<std::string, std::string>>{
           {"light/../x", "toggle"}, {"light", "toggle?x"}, {"", "toggle"}, {"light", ""}}) {
    EXPECT_FALSE(appeler_service(maison(), domaine, service, "light.salon"));
  }
  EXPECT_TRUE(ha.requetes().empty());
}

TEST_F(Client, AddressesWithMoreThanAHostAndTokensWithLineBreaksAreNeverSent) {
  // Each address differs from a plain one by a single thing: a query, a fragment, another scheme,
  // no host, a user name or a space at the end. All give the message of a server that does not
  // answer.
  for (const std::string& url : std::vector<std::string>{ha.url() + "/autre?", ha.url() + "#", "ftp://127.0.0.1:" + std::to_string(ha.port()),
        "file:///etc/passwd", "http://", "http://jeton@127.0.0.1:" + std::to_string(ha.port()),
        ha.url() + " "}) {
    EXPECT_EQ(echec_lecture(Maison{url, JETON}), SANS_REPONSE) << url;
  }
  // A line break would end the Authorization line and start another header, so the token is
  // refused before sending, with the same message as a 401.
  EXPECT_EQ(echec_lecture(Maison{ha.url(), JETON + "\r\nX-Injecte: 1"}), REFUSE);
  EXPECT_EQ(echec_service(Maison{ha.url(), JETON + "\n"}), REFUSE);
  EXPECT_TRUE(ha.requetes().empty());
}

TEST_F(Client, TheTokenNeverShowsInMessagesNorOnTheConsole) {
  const std::string jeton = "ABCD-le-jeton-tres-secret";
  // One address where nothing should listen and one that answers, so messages from failed
  // connections and from error statuses are both collected.
  const std::vector<Maison> connexions = {
      {"http://127.0.0.1:" + std::to_string(port_libre()), jeton},
      {ha.url(), jeton},
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::vector<std::string> messages;
  for (int statut : {401, 404, 500}) {
    // The fake sends the token back in its body, so a message that quoted the answer would show
    // it.
    ha.definir([&](const RequeteRecue&) { return repondre(statut, "Bearer " + jeton); });
    for (const Maison& m : connexions) {
      for (bool francais : {false, true}) {
        definir_langue(francais);
        if (auto e = echec_lecture(m)) messages.push_back(*e);
        if (auto e = echec_service(m)) messages.push_back(*e);
        if (auto r = lire_etats(m); !r) messages.push_back(r.erreur());
      }
    }
  }
  // Both captures end before the first check, because GoogleTest prints its failures to standard
  // output and they would otherwise be swallowed.
  const std::string sortie = ::testing::internal::GetCapturedStdout();
  const std::string erreurs = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sortie, "");
  EXPECT_EQ(erreurs, "");
  // Without this, a run that collected no message would pass the loop below untested. Three
  // statuses, two connections, two languages and three calls should give 36.
  EXPECT_FALSE(messages.empty());
  for (const std::string& m : messages) EXPECT_EQ(m.find(jeton), std::string::npos) << m;
}
