// The tablet API over real HTTP, against the real server started in this process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "aides/aides.h"
#include "aides/plateforme_factice.h"
#include "aides/serveur_essai.h"
#include "api/appairage.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "http/serveur.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Notes whether a key event was posted while the state was locked.
class PlateformeVerrou : public PlateformeFactice {
 public:
  // Null until SetUp points it at the server's state, which can only happen once the server object
  // exists; the check is skipped while it is null.
  Partage* p = nullptr;
  // Atomic because the press is carried out while serving a request and the test reads the flag
  // from its own thread. Nothing sets it back to false, so one check at the end covers every press
  // before it.
  std::atomic<bool> verrou_tenu{false};
  Poste poster_touche(const EvenementTouche& e) override {
    // Samples the lock at the moment of the key event, then hands the event to the fake, so the
    // recorded calls stay the same as without this class.
    if (p && !p->verrou_libre()) verrou_tenu = true;
    return PlateformeFactice::poster_touche(e);
  }
};

// One page with one key for each kind of action the tests press. They rely on the ids, on "the"
// being the third key (index 2 in the view) and on its 90 seconds, so a change here must be
// followed there.
Config deck() {
  Config c;
  Page page;
  page.nom = "Page 1";
  page.touches = {
      Touche{"copier", 0, "Copy", "ivoire", Raccourci{"KeyC", {true, false, false, false}, "C"}},
      Touche{"notes", 1, "Notes", "ambre", Application{"/usr/share/applications/notes.desktop", "Notes"}},
      Touche{"the", 2, "Tea", "vert", Minuteur{90}},
      Touche{"plus", 3, "Louder", "bleu", Son{CommandeSon::plus}},
  };
  c.pages = {page};
  return c;
}

// Each test gets its own folder, fake platform and server. Requests go through HTTP, while Lecture
// and Modification reach into the server's state directly. Those hold the state's lock for as long
// as they live, hence the small scopes that end before the next request that needs the state.
class Tablette : public ::testing::Test {
 protected:
  void SetUp() override {
    // The platform and the folder are handed to the server, so both must exist before it and
    // outlive it.
    s_.emplace(pf_, d_ / "donnees", ServeurEssai::Depart::vierge);
    pf_.p = &s_->partage();
    {
      // Filled in before the server starts, so no request can see another deck, code or version.
      // The code begins with zeros to show that it is compared as text, and version 1000 makes a
      // query of version=1 out of date, hence answered without a wait.
      Modification m(s_->partage());
      m.etat().config = deck();
      m.etat().appairage.code = "000407";
      m.etat().version = 1000;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(s_->demarrer());
  }
  void TearDown() override { s_.reset(); }

  std::string url(const std::string& chemin) const { return s_->url(chemin); }

  // The query is given without its question mark, which is added only when there is something to
  // put after it.
  ReponseTest etat(const std::string& jeton, const std::string& query = "") {
    return http("GET", url("/api/etat" + (query.empty() ? "" : "?" + query)), {"X-Jeton: " + jeton});
  }
  // The body is sent as it stands, so a test can pass text that is not JSON.
  ReponseTest appui(const std::string& jeton, const std::string& corps) {
    return http("POST", url("/api/appui"), {"X-Jeton: " + jeton, "Content-Type: application/json"}, corps);
  }
  // The User-Agent matters because the paired tablet's name is derived from it, and so does the
  // JSON content type: this route answers 400 to plain-text and form bodies.
  ReponseTest demande(const std::string& corps, const std::string& ua = "Mozilla/5.0 (iPad; CPU OS 9_3_5)") {
    return http("POST", url("/api/appairer"), {"User-Agent: " + ua, "Content-Type: application/json"}, corps);
  }

  // Returns a copy taken under the lock. Read it again after a pairing or a lock-out, since both
  // replace the code.
  std::string code() {
    const Lecture l(s_->partage());
    return l.etat().appairage.code;
  }
  uint64_t version() {
    const Lecture l(s_->partage());
    return l.etat().version;
  }
  // Sets the number without calling changee(), so the version stays exactly at v until the next
  // real change.
  void mettre_version(uint64_t v) {
    Modification m(s_->partage());
    m.etat().version = v;
  }
  // Moves the version on by one with nothing else changed, which is enough to end a long poll
  // waiting on the previous number.
  void changer() {
    Modification m(s_->partage());
    m.changee();
  }

  // Pairs through the API and returns the token.
  std::string appairer_tablette() { return s_->appairer("Mozilla/5.0 (iPad; CPU OS 9_3_5)"); }

  // Runs a long poll on its own thread; `arrivee` returns once the server has seen it.
  struct Attente {
    std::thread fil;
    // Written by the thread, so it may be read only after finir() has joined it.
    ReponseTest reponse;
    // Must be called before the object goes away: destroying a std::thread that is still joinable
    // ends the whole process.
    void finir() { fil.join(); }
  };
  // Clears the last visit, starts the poll, then watches for a new visit to appear. The caller
  // owns the result and has to cause a change before calling finir(), or the join lasts as long as
  // the server's wait.
  std::unique_ptr<Attente> attendre(const std::string& jeton, const std::string& query) {
    {
      Modification m(s_->partage());
      // Pairing or an earlier poll may have left a visit here; without the reset the loop below
      // would stop before this request had arrived.
      m.etat().derniere_visite.reset();
    }
    auto a = std::make_unique<Attente>();
    // The token and query are copied because the caller's strings may be temporaries that die when
    // this function returns. The result is captured as a raw pointer to the heap object, whose
    // address stays the same when the unique_ptr is handed over.
    a->fil = std::thread([this, jeton, query, a = a.get()] { a->reponse = etat(jeton, query); });
    // Up to 1000 turns of 10 ms, about ten seconds. Past that it goes on without failing, and the
    // caller's checks on the answer decide.
    for (int i = 0; i < 1000; ++i) {
      {
        const Lecture l(s_->partage());
        if (l.etat().derniere_visite) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // A little more, so the request is most likely inside its wait; when it is not, the
    // change below comes first and the answer is the same.
    std::this_thread::sleep_for(100ms);
    return a;
  }

  DossierTemporaire d_;
  PlateformeVerrou pf_;
  // Declared last so that it is destroyed first, while the platform and the folder it uses still
  // exist.
  std::optional<ServeurEssai> s_;
};

// One exchange of raw bytes on a fresh connection, for requests a client library would not
// send; gives everything the server answered before closing or going quiet.
std::string echange_brut(uint16_t port, const std::string& octets) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return {};
  // Ten seconds without a byte make recv fail, which ends the loop below with whatever had
  // arrived, so a silent server cannot hang the test.
  timeval delai{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &delai, sizeof delai);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string recu;
  // A refused connection or a partial send leaves the result empty, and the callers' checks on the
  // status line then fail.
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(s, octets.data(), octets.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(octets.size())) {
    char b[4096];
    // Stops on 0, when the server has closed, and on -1, on a timeout or an error. The requests
    // ask for "Connection: close", so the first is the usual end.
    for (ssize_t n; (n = recv(s, b, sizeof b, 0)) > 0;) recu.append(b, static_cast<size_t>(n));
  }
  close(s);
  return recu;
}

}  // namespace

TEST_F(Tablette, UnpairedLongPollIsRefusedBeforeWaiting) {
  // The present version is the one that would make a paired tablet wait, so a prompt 401 shows
  // that the token is checked before the wait begins.
  const std::string v = "version=" + std::to_string(version());
  for (const std::vector<std::string>& entetes :
       {std::vector<std::string>{}, {"X-Jeton;"}, {"X-Jeton: inconnu"}, {"X-Jeton: " + empreinte_de("x")}}) {
    ReponseTest r = http("GET", url("/api/etat?" + v), entetes);
    EXPECT_EQ(r.statut, 401);
    EXPECT_EQ(erreur(r), "This tablet needs pairing.");
  }
  // Only a known tablet's visit is noted, before or after a wait.
  const Lecture l(s_->partage());
  EXPECT_FALSE(l.etat().derniere_visite);
}

// Checks how the version is read from the raw query, through its only visible effect: whether the
// poll waits.
TEST_F(Tablette, KnownVersionFromTheQuery) {
  const std::string jeton = appairer_tablette();
  struct Cas {
    const char* query;
    uint64_t connue;
  };
  // Anything missing or malformed counts as 0, and so does 2^64, which no longer fits. The name
  // must match exactly, "%31" is not decoded into "1", and the first "version" decides even when
  // it is unreadable: "version=x&version=8" gives 0, not 8. The last row stops at 2^64 - 2 so that
  // the expected answer, one more, still fits in 64 bits.
  const Cas cas[] = {
      {"", 0},
      {"x=1", 0},
      {"version=", 0},
      {"version=abc", 0},
      {"version=-5", 0},
      {"version=12a", 0},
      {"version=+", 0},
      {"version=%31", 0},
      {"version=18446744073709551616", 0},
      {"xversion=42", 0},
      {"Version=42", 0},
      {"version=42", 42},
      {"version=+42", 42},
      {"version=0042", 42},
      {"x=1&version=42", 42},
      {"a=1&xversion=5&version=7", 7},
      {"version=7&version=8", 7},
      {"version=x&version=8", 0},
      {"version=18446744073709551614", 18446744073709551614u},
  };
  // The server waits while the version is the one the tablet knows, so setting the version to
  // the expected value makes a right reading wait for the change, and a wrong one answer at once.
  for (const Cas& c : cas) {
    // Needed in each round because changer() moves the version. For "version=12a" the state is put
    // at 0: read as 0, the poll waits and answers 1 after the change; read as 12, it would answer
    // 0 at once and fail the check.
    mettre_version(c.connue);
    auto a = attendre(jeton, c.query);
    // The change has to come before finir(), since it is what lets the waiting thread end.
    changer();
    a->finir();
    ASSERT_EQ(a->reponse.statut, 200) << c.query;
    const json vue = json::parse(a->reponse.corps);
    EXPECT_EQ(vue.at("version").get<uint64_t>(), c.connue + 1) << c.query;
  }
}

TEST_F(Tablette, ViewOfThePairedTablet) {
  const std::string jeton = appairer_tablette();
  // Version 1 is not the state's, so the view comes back without a wait.
  ReponseTest r = etat(jeton, "version=1");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.entete("Content-Type"), "application/json; charset=utf-8");
  const json vue = json::parse(r.corps);
  EXPECT_EQ(vue.at("version").get<uint64_t>(), version());
  EXPECT_EQ(vue.at("langue"), "en");
  ASSERT_EQ(vue.at("pages").size(), 1u);
  EXPECT_EQ(vue["pages"][0]["touches"].size(), 4u);
  const Lecture l(s_->partage());
  EXPECT_TRUE(l.etat().derniere_visite);
}

// Polls of one version share one written view; a running timer's time left must still be
// the one of each answer's moment, and every answer the same view otherwise.
TEST_F(Tablette, ARunningTimerCountsDownAcrossAnswersOfOneVersion) {
  const std::string jeton = appairer_tablette();
  ASSERT_EQ(appui(jeton, R"({"id":"the"})").statut, 200);
  // Index 2 is the place of "the" in the deck; the time left is in milliseconds.
  const auto reste = [](const json& v) { return v["pages"][0]["touches"][2].at("reste").get<int64_t>(); };
  ReponseTest r1 = etat(jeton, "version=1");
  ASSERT_EQ(r1.statut, 200);
  std::this_thread::sleep_for(1100ms);
  ReponseTest r2 = etat(jeton, "version=1");
  ASSERT_EQ(r2.statut, 200);
  json v1 = json::parse(r1.corps), v2 = json::parse(r2.corps);
  // The comparison means something only if nothing was published between the two polls.
  ASSERT_EQ(v1["version"], v2["version"]);
  EXPECT_EQ(v1["pages"][0]["touches"][2].at("phase"), "marche");
  // The timer starts at 90000, so this leaves a slow machine ten seconds between the press and the
  // first answer.
  EXPECT_GT(reste(v1), 80000);
  // The pause is 1100 ms and only 1000 are asked for: a first answer of 89990 needs a second of at
  // most 88990.
  EXPECT_LE(reste(v2), reste(v1) - 1000);
  // With the one member that may differ taken out of both, the rest can be compared whole.
  v1["pages"][0]["touches"][2].erase("reste");
  v2["pages"][0]["touches"][2].erase("reste");
  EXPECT_EQ(v1, v2);
}

// The token is good when the wait begins and gone when it ends, so the 401 can only come from a
// second check after the wake-up.
TEST_F(Tablette, ATabletForgottenDuringItsWaitGets401) {
  const std::string jeton = appairer_tablette();
  auto a = attendre(jeton, "version=" + std::to_string(version()));
  {
    Modification m(s_->partage());
    // Edits a copy and hands it to publier, which wakes the poll. The scope ends before finir() so
    // that the woken request can take the lock.
    Config c = m.etat().config;
    c.appareils.clear();
    publier(m, c);
  }
  a->finir();
  EXPECT_EQ(a->reponse.statut, 401);
  EXPECT_EQ(erreur(a->reponse), "This tablet needs pairing.");
}

TEST_F(Tablette, PressRunsTheActionWithNoLockHeld) {
  const std::string jeton = appairer_tablette();
  // The object and array forms are both accepted, an unknown member is ignored, and a long press
  // of a shortcut does the same as a short one.
  for (const char* corps : {R"({"id":"copier"})", R"({"id":"copier","long":true,"autre":1})", R"(["copier"])",
                            R"(["copier",false])"}) {
    // Empties the record in each round, so the key count after the loop is that of the last press
    // alone.
    pf_.effacer();
    ReponseTest r = appui(jeton, corps);
    EXPECT_EQ(r.statut, 200) << corps;
    EXPECT_EQ(r.corps, "{}");
    EXPECT_EQ(pf_.appels(), (std::vector<std::string>{"touche 8 0x40000 bas", "touche 8 0x40000 haut"})) << corps;
  }
  // This flag survives effacer(), so it speaks for all four presses.
  EXPECT_FALSE(pf_.verrou_tenu);
  ASSERT_EQ(pf_.touches().size(), 2u);
  EXPECT_EQ(pf_.touches()[0].code_evdev, 46);
}

TEST_F(Tablette, ShortAndLongPressesOfATimer) {
  const std::string jeton = appairer_tablette();
  // Read after the pairing, which moves the version itself.
  const uint64_t v = version();
  ASSERT_EQ(appui(jeton, R"({"id":"the"})").statut, 200);
  {
    const Lecture l(s_->partage());
    ASSERT_EQ(l.etat().minuteurs.count("the"), 1u);
    EXPECT_EQ(l.etat().minuteurs.at("the").phase, EtatMinuteur::Phase::marche);
  }
  ASSERT_EQ(appui(jeton, R"({"id":"the","long":true})").statut, 200);
  const Lecture l(s_->partage());
  // The long press removes the timer's entry altogether instead of leaving it in a stopped phase.
  EXPECT_EQ(l.etat().minuteurs.count("the"), 0u);
  // One step for the start and one for the removal.
  EXPECT_EQ(l.etat().version, v + 2);
}

TEST_F(Tablette, PressErrors) {
  const std::string jeton = appairer_tablette();
  struct Cas {
    std::string jeton;
    std::string corps;
    long statut;
    const char* message;
  };
  // The order of the checks shows here: ten mebibytes without a token get 401, while 524289 bytes
  // (512 KiB and one) with a good token get 413. Ids are compared with their case, and a repeated
  // member, an extra array item or text after the JSON makes the request unreadable.
  const Cas cas[] = {
      {"", R"({"id":"copier"})", 401, "This tablet needs pairing."},
      {"inconnu", R"({"id":"copier"})", 401, "This tablet needs pairing."},
      {"", std::string(10 * 1024 * 1024, 'x'), 401, "This tablet needs pairing."},
      {jeton, R"({"id":"supprimee"})", 404, "This key no longer exists."},
      {jeton, R"({"id":"Copier"})", 404, "This key no longer exists."},
      {jeton, R"({"long":true})", 400, "Unreadable request."},
      {jeton, R"({"id":3})", 400, "Unreadable request."},
      {jeton, R"({"id":"copier","long":"oui"})", 400, "Unreadable request."},
      {jeton, R"({"id":"copier","id":"copier"})", 400, "Unreadable request."},
      {jeton, R"(["copier",true,1])", 400, "Unreadable request."},
      {jeton, R"({"id":"copier"} x)", 400, "Unreadable request."},
      {jeton, "", 400, "Unreadable request."},
      {jeton, std::string(524289, ' '), 413, "Request too large."},
  };
  for (const Cas& c : cas) {
    ReponseTest r = appui(c.jeton, c.corps);
    // Only the first 40 characters go into the message, as some bodies are huge.
    EXPECT_EQ(r.statut, c.statut) << c.corps.substr(0, 40);
    EXPECT_EQ(erreur(r), c.message) << c.corps.substr(0, 40);
  }
  // No refused request reached the keyboard, not even those that name a real key.
  EXPECT_TRUE(pf_.touches().empty());
}

TEST_F(Tablette, AFailedActionAnswers502WithItsMessage) {
  const std::string jeton = appairer_tablette();
  // The request itself is good and the fake then refuses to open the app, which is why the status
  // is 502 and not a 4xx.
  pf_.application_ok_ = false;
  ReponseTest r = appui(jeton, R"({"id":"notes"})");
  EXPECT_EQ(r.statut, 502);
  EXPECT_EQ(erreur(r), "This app does not open.");
  // Switched while the server runs: the message is put into words when the press is answered, so
  // the next one is in French.
  definir_langue(true);
  pf_.volume_ok_ = false;
  r = appui(jeton, R"({"id":"plus"})");
  EXPECT_EQ(r.statut, 502);
  EXPECT_EQ(erreur(r), "Le volume de cette sortie audio ne se règle pas depuis cet ordinateur.");
}

TEST_F(Tablette, PairingGivesATokenThatOpensTheDeck) {
  // The spaces around the code are trimmed before it is compared.
  ReponseTest r = demande(R"({"code":"  000407 "})", "Mozilla/5.0 (Linux; Android 11; SM-T500)");
  ASSERT_EQ(r.statut, 200) << r.corps;
  const json v = json::parse(r.corps);
  ASSERT_EQ(v.size(), 1u);
  const std::string jeton = v.at("jeton").get<std::string>();
  EXPECT_EQ(jeton.size(), 32u);
  EXPECT_NE(code(), "000407");
  {
    const Lecture l(s_->partage());
    ASSERT_EQ(l.etat().config.appareils.size(), 1u);
    EXPECT_EQ(l.etat().config.appareils[0].nom, "Android tablet");
    // The state keeps the token's fingerprint, not the token, which is given out in this one
    // answer.
    EXPECT_EQ(l.etat().config.appareils[0].empreinte, empreinte_de(jeton));
  }
  // Read back from the disk: the pairing is already saved when the tablet gets its answer.
  EXPECT_EQ(charger_config(d_ / "donnees").appareils.size(), 1u);
  EXPECT_EQ(etat(jeton, "version=1").statut, 200);
  // The used code no longer pairs.
  EXPECT_EQ(demande(R"({"code":"000407"})").statut, code() == "000407" ? 200 : 403);
}

// Four wrong codes get 403; the fifth gets 429, replaces the code and starts the block. "407" is
// wrong although it equals 000407 as a number.
TEST_F(Tablette, WrongCodesThenLockOut) {
  for (int i = 0; i < 4; ++i) {
    ReponseTest r = demande(R"({"code":"407"})");
    EXPECT_EQ(r.statut, 403);
    EXPECT_EQ(erreur(r), "This code does not match the one on the computer.");
  }
  ReponseTest r = demande(R"({"code":"407"})");
  EXPECT_EQ(r.statut, 429);
  EXPECT_EQ(erreur(r), "Too many attempts. Wait a minute, then type the new code.");
  const std::string nouveau = code();
  // Even the right new code is refused during the block. The same code pairs further down, so this
  // try did not use it up.
  EXPECT_EQ(demande(json{{"code", nouveau}}.dump()).statut, 429);
  {
    // The minute passes.
    Modification m(s_->partage());
    // Moves the end of the block into the past instead of sleeping for a minute.
    m.etat().appairage.bloque_jusqua = Monotone::now() - 1s;
  }
  EXPECT_EQ(demande(json{{"code", nouveau}}.dump()).statut, 200);
}

TEST_F(Tablette, UnreadablePairingRequests) {
  for (const char* corps : {R"({"code":407})", R"({"code":null})", R"({})", R"(["000407","x"])", "000407", ""}) {
    ReponseTest r = demande(corps);
    EXPECT_EQ(r.statut, 400) << corps;
    EXPECT_EQ(erreur(r), "Unreadable request.") << corps;
  }
  // None of them counted as an attempt.
  const Lecture l(s_->partage());
  EXPECT_EQ(l.etat().appairage.erreurs_code, 0u);
  EXPECT_EQ(l.etat().appairage.code, "000407");
}

TEST_F(Tablette, CrossSitePostsCannotLockPairing) {
  // A page of another site can send these without asking the server first.
  for (int i = 0; i < 8; ++i) {
    for (const char* type : {"Content-Type: text/plain;charset=UTF-8", "Content-Type: application/x-www-form-urlencoded"}) {
      ReponseTest r = http("POST", url("/api/appairer"), {type}, R"({"code":"111111"})");
      EXPECT_EQ(r.statut, 400) << type;
      EXPECT_EQ(erreur(r), "Unreadable request.");
    }
  }
  {
    const Lecture l(s_->partage());
    EXPECT_EQ(l.etat().appairage.erreurs_code, 0u);
    EXPECT_FALSE(l.etat().appairage.bloque_jusqua.has_value());
  }
  // The tablet page still pairs at once.
  EXPECT_EQ(demande(R"({"code":"000407"})").statut, 200);
}

TEST_F(Tablette, TwoHostHeadersAnswer400) {
  const std::string deux = echange_brut(
      s_->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: x.com\r\nConnection: close\r\n\r\n");
  // rfind with position 0 only looks at the start, so this asks whether the answer begins with
  // that status line.
  EXPECT_EQ(deux.rfind("HTTP/1.1 400 ", 0), 0u) << deux;
  EXPECT_NE(deux.find(R"({"erreur":"Unreadable request."})"), std::string::npos) << deux;
  // The same request with a single Host gets 200, which pins the 400 above on the second one.
  const std::string un = echange_brut(s_->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(un.rfind("HTTP/1.1 200 ", 0), 0u) << un.substr(0, 200);
}

TEST_F(Tablette, ArrayFormOfThePairingRequest) {
  EXPECT_EQ(demande(R"(["000407"])").statut, 200);
}

TEST_F(Tablette, AFailedSaveAnswers500AndUsesTheCodeUp) {
  // With a plain file at the folder's path, the configuration cannot be written there.
  ecrire_fichier(d_ / "donnees", "a file where the folder should be");
  const uint64_t v = version();
  ReponseTest r = demande(R"({"code":"000407"})");
  EXPECT_EQ(r.statut, 500);
  EXPECT_EQ(erreur(r).rfind("Could not save: ", 0), 0u) << r.corps;
  const Lecture l(s_->partage());
  // The new tablet is not kept in memory either, so the state never holds a pairing that a restart
  // would lose.
  EXPECT_TRUE(l.etat().config.appareils.empty());
  EXPECT_EQ(l.etat().version, v + 1);  // the attempt, and no publication
}
