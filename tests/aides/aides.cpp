/*
 * Gives tests their surroundings: throwaway folders and files, an HTTP client, child processes and
 * readers for what those leave behind. Programme forks and runs the real binary, learns its port
 * from the first line it prints through a pipe, and kills it at the end. Imposteur forks a small
 * server that reports through two pipes, one byte when it is ready and one for each request. The
 * objects own their processes and folders, so their destructors do the cleaning up, and failures
 * to set up a folder or a pipe are thrown.
 */
#include "aides.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

// mkdtemp replaces the six X in place, which is why it gets the string's own writable buffer; it
// creates the folder with rights for its owner only.
DossierTemporaire::DossierTemporaire() {
  std::string modele = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
  if (!mkdtemp(modele.data())) throw std::runtime_error("mkdtemp");
  chemin_ = modele;
}

// Errors go into `ec` and are ignored, since an exception leaving a destructor would end the whole
// test program.
DossierTemporaire::~DossierTemporaire() {
  std::error_code ec;
  // Give back write rights that a test may have taken away, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(chemin_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A folder gets its rights back here before increment() tries to enter it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // The walk yields only what lies inside, so the folder itself is handled apart.
  std::filesystem::permissions(chemin_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(chemin_, ec);
}

// The old value is copied before setenv, which may invalidate the pointer from getenv. The change
// holds for the whole process, so threads that read the environment should not be running yet.
PriveTemporaire::PriveTemporaire() {
  if (const char* v = std::getenv("XDG_RUNTIME_DIR")) avant_ = v;
  setenv("XDG_RUNTIME_DIR", dossier_.chemin().c_str(), 1);
}

// A variable that was absent is removed again, while one that was set but empty comes back empty.
// This runs before `dossier_` deletes the folder.
PriveTemporaire::~PriveTemporaire() {
  if (avant_)
    setenv("XDG_RUNTIME_DIR", avant_->c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string lire_fichier(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void ecrire_fichier(const std::filesystem::path& p, const std::string& contenu) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << contenu;
}

// A missing header and one with an empty value both give an empty string.
std::string ReponseTest::entete(const std::string& nom) const {
  for (const auto& [n, v] : entetes) {
    if (strcasecmp(n.c_str(), nom.c_str()) == 0) return v;
  }
  return {};
}

namespace {
// libcurl may deliver a body in several pieces, hence the append. Returning anything but the full
// byte count would make it abort the transfer.
size_t recevoir(char* d, size_t t, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, t * n);
  return t * n;
}
// libcurl calls this once per header line, without a final zero byte. "Content-Type:
// text/html\r\n" is stored as "Content-Type" and "text/html".
size_t recevoir_entete(char* d, size_t t, size_t n, void* u) {
  std::string ligne(d, t * n);
  auto* r = static_cast<ReponseTest*>(u);
  // A status line starts a new response, so after an interim answer only the headers of the last
  // one remain.
  if (ligne.rfind("HTTP/", 0) == 0) r->entetes.clear();
  auto deux = ligne.find(':');
  if (deux != std::string::npos) {
    std::string v = ligne.substr(deux + 1);
    while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
    r->entetes.emplace_back(ligne.substr(0, deux), v);
  }
  return t * n;
}
}  // namespace

ReponseTest http(const std::string& methode, const std::string& url,
                 const std::vector<std::string>& entetes, const std::string& corps, long delai_ms) {
  ReponseTest r;
  CURL* c = curl_easy_init();
  curl_slist* liste = nullptr;
  bool type_donne = false;
  for (const auto& e : entetes) {
    liste = curl_slist_append(liste, e.c_str());
    type_donne = type_donne || strncasecmp(e.c_str(), "Content-Type:", 13) == 0;
  }
  // The API takes JSON bodies only; curl would otherwise label them as a form.
  if (!type_donne && (!corps.empty() || methode == "POST"))
    liste = curl_slist_append(liste, "Content-Type: application/json");
  // A name with no value removes the header: curl would otherwise send "Expect: 100-continue" with
  // some larger bodies and wait for a reply to it.
  liste = curl_slist_append(liste, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Goes straight to the server even when the environment names a proxy.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, methode.c_str());
  // Without this, curl would wait for the body that a HEAD answer's Content-Length announces but
  // that never comes.
  if (methode == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!corps.empty() || methode == "POST") {
    // curl keeps this pointer without copying, so `corps` must outlive the transfer. The explicit
    // size lets a body hold zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, corps.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps.size()));
    // POSTFIELDS turns the request into a POST; the custom name keeps the caller's method, such as
    // PUT or a GET with a body.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, methode.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, delai_ms);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoir);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.corps);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, recevoir_entete);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  // On failure `statut` stays 0, though headers and part of a body may already be stored.
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.statut);
  // The list is freed only now because curl uses it during the transfer without copying it.
  curl_slist_free_all(liste);
  curl_easy_cleanup(c);
  return r;
}

// The trial socket is closed before returning, so nothing reserves the port: the caller should
// bind it soon. Throws after 200 ports that were all taken.
uint16_t port_libre() {
  // Below the kernel's ephemeral range, so that outgoing connections of tests running in
  // parallel never take the port between this check and the server's bind.
  static std::mt19937 alea(static_cast<unsigned>(getpid()) * 2654435761u ^
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> plage(20000, 32000);
  for (int essai = 0; essai < 200; ++essai) {
    const auto port = static_cast<uint16_t>(plage(alea));
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Binding to every local address also catches a port that is in use on just one of them.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool libre = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 1) == 0;
    close(s);
    if (libre) return port;
  }
  throw std::runtime_error("no free port");
}

// Prepares the folder and the environment, forks, then waits up to 10 s for the first line unless
// `attendre_ligne` is false; in that case line, key and port stay empty or 0.
Programme::Programme(std::vector<std::string> env, bool attendre_ligne) {
  int tube[2];
  if (pipe(tube) != 0) throw std::runtime_error("pipe");
  // Close-on-exec drops this descriptor in the new program, but the copy that dup2 makes as
  // standard error stays open.
  const int erreurs = open((dossier_ / "erreurs").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (erreurs < 0) throw std::runtime_error("erreurs");
  prive_ = dossier_ / "prive";
  // "XDG_RUNTIME_DIR=" is 16 characters long, so the rest is the folder given by the test.
  for (const auto& v : env)
    if (v.rfind("XDG_RUNTIME_DIR=", 0) == 0) prive_ = v.substr(16);
  if (prive_ == dossier_ / "prive") {
    std::filesystem::create_directory(prive_);
    std::filesystem::permissions(prive_, std::filesystem::perms::owner_all);
    env.push_back("XDG_RUNTIME_DIR=" + prive_.string());
  }
  // The test's variables replace inherited ones of the same name.
  env.insert(env.begin(), "QUILLMARSH_SANS_ICONE=");
  auto nom = [](const std::string& v) { return v.substr(0, v.find('=')); };
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // Inherited variables with this prefix are dropped, so the program sees only those the test
    // passes.
    if (v.rfind("QUILLMARSH_", 0) == 0) continue;
    bool remplacee = false;
    for (const auto& x : env) remplacee = remplacee || nom(x) == nom(v);
    if (!remplacee) vars.push_back(v);
  }
  // Inherited names that `env` redefines are already gone, so a match here is a name repeated
  // within `env`; the later entry takes the earlier one's place.
  for (auto& e : env) {
    bool double_ = false;
    for (const auto& x : vars) double_ = double_ || nom(x) == nom(e);
    if (double_) {
      for (auto& x : vars)
        if (nom(x) == nom(e)) x = e;
    } else {
      vars.push_back(e);
    }
  }
  // The pointers aim into the strings of `vars`, which must not change from here to execve.
  // Building the array before the fork also spares the child any allocation.
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(tube[1], 1);
    dup2(erreurs, 2);
    close(tube[0]);
    close(tube[1]);
    char* argv[] = {const_cast<char*>(QM_BINAIRE), nullptr};
    execve(QM_BINAIRE, argv, envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  // With the parent's copy of the write end closed, read() reports the end of the output once the
  // child is gone, instead of the loop waiting out its time limit.
  close(tube[1]);
  close(erreurs);
  sortie_ = tube[0];
  if (!attendre_ligne) return;
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string lu;
  while (std::chrono::steady_clock::now() < limite && lu.find('\n') == std::string::npos) {
    pollfd p{sortie_, POLLIN, 0};
    // Waits in steps of 100 ms so that the time limit is checked again even when nothing is
    // printed.
    if (poll(&p, 1, 100) <= 0) continue;
    char b[512];
    ssize_t n = read(sortie_, b, sizeof b);
    if (n <= 0) break;
    lu.append(b, static_cast<size_t>(n));
  }
  auto fin = lu.find('\n');
  if (fin != std::string::npos) {
    ligne_ = lu.substr(0, fin);
    // One read may bring more than the first line; the surplus is kept for sortie_restante().
    reste_ = lu.substr(fin + 1);
    auto deux = ligne_.find(':', 5);
    if (deux != std::string::npos) port_ = static_cast<uint16_t>(std::stoi(ligne_.substr(deux + 1)));
  }
}

// The process is ended first, so its error file is complete when read; the folder holding that
// file goes only afterwards, with the members.
Programme::~Programme() {
  tuer();
  // Whatever it said (a sanitizer's report, say) still reaches the test's log.
  const std::string e = erreurs();
  if (!e.empty()) std::fprintf(stderr, "%s", e.c_str());
}

std::string Programme::erreurs() const { return lire_fichier(dossier_ / "erreurs"); }

// May be called more than once. `fini_` matters because the system can reuse the number of a
// process already waited for, and the signal would then hit another one.
void Programme::tuer() {
  if (pid_ > 0 && !fini_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    fini_ = true;
  }
  if (sortie_ >= 0) {
    close(sortie_);
    sortie_ = -1;
  }
}

std::string Programme::cle() const {
  auto i = ligne_.find("#cle=");
  return i == std::string::npos ? std::string() : ligne_.substr(i + 5);
}

std::string Programme::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Checks every 20 ms without blocking. A status can be collected only once: a later call finds no
// child and returns nullopt at its limit.
std::optional<int> Programme::attendre_fin(std::chrono::milliseconds limite) {
  auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    int statut = 0;
    pid_t r = waitpid(pid_, &statut, WNOHANG);
    if (r == pid_) {
      fini_ = true;
      // An exit with 3 gives 3; an end by signal 9 gives 128 + 9 = 137.
      return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Reads until 50 ms pass in silence or the output ends. What it takes from the pipe is not kept
// for a second call, and after tuer() only the surplus of the first line is left.
std::string Programme::sortie_restante() {
  std::string lu = reste_;
  if (sortie_ < 0) return lu;
  for (;;) {
    pollfd p{sortie_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) break;
    char b[512];
    ssize_t n = read(sortie_, b, sizeof b);
    if (n <= 0) break;
    lu.append(b, static_cast<size_t>(n));
  }
  return lu;
}

std::string page_vers(const std::filesystem::path& page) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link is reported as not a file even when
  // its target is one.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(page, ec)))
    return "(not a file: " + page.string() + ")";
  const std::string texte = lire_fichier(page);
  std::smatch rafraichir, lien;
  static const std::regex meta(R"re(<meta http-equiv="refresh" content="0; url=([^"]*)">)re");
  static const std::regex a(R"re(<a href="([^"]*)">)re");
  // The matches refer to `texte`, which must therefore stay alive until the address is copied out
  // on return.
  if (!std::regex_search(texte, rafraichir, meta) || !std::regex_search(texte, lien, a) || rafraichir[1] != lien[1])
    return "(not a forwarding page: " + texte + ")";
  return rafraichir[1];
}

namespace {

// Runs in the forked child: system calls and stack buffers only.
[[noreturn]] void servir_en_imposteur(int ecoute, int compte) {
  // Left without its closing brace, which is added after the optional proof.
  static const char BOUT[] = "{\"application\":\"quillmarsh\"";
  static const char NOM[] = "x-quillmarsh-preuve:";
  for (;;) {
    // The second entry asks for no events, since poll reports POLLERR and POLLHUP regardless.
    pollfd p[2] = {{ecoute, POLLIN, 0}, {compte, 0, 0}};
    // Ends with the test: its end of the count pipe closes (POLLERR on ours), or after a minute.
    if (poll(p, 2, 60000) <= 0 || (p[1].revents & (POLLERR | POLLHUP))) _exit(0);
    const int c = accept(ecoute, nullptr, nullptr);
    if (c < 0) continue;
    char requete[8192];
    size_t lu = 0;
    // One byte is held back for the zero that ends the text, which strstr and strcasestr rely on.
    // Reading stops at the blank line after the headers, at a full buffer, or after 2 s without
    // data.
    while (lu < sizeof requete - 1) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 2000) <= 0) break;
      const ssize_t n = read(c, requete + lu, sizeof requete - 1 - lu);
      if (n <= 0) break;
      lu += static_cast<size_t>(n);
      requete[lu] = '\0';
      if (strstr(requete, "\r\n\r\n")) break;
    }
    // Needed when nothing was read, as the buffer would otherwise be searched uninitialized.
    requete[lu] = '\0';
    // Counted before answering: once the caller has the answer, the count is there to read.
    (void)!write(compte, "r", 1);
    char corps[512];
    size_t t = 0;
    memcpy(corps, BOUT, sizeof BOUT - 1);
    t = sizeof BOUT - 1;
    // Header names ignore case. The value copied is cut at 200 bytes, so the body takes at most 27
    // + 11 + 200 + 2 = 240 of its 512 bytes.
    if (const char* e = strcasestr(requete, NOM)) {
      e += sizeof NOM - 1;
      while (*e == ' ') ++e;
      const char* fin = e;
      while (*fin && *fin != '\r' && *fin != '\n' && fin - e < 200) ++fin;
      memcpy(corps + t, ",\"preuve\":\"", 11);
      t += 11;
      memcpy(corps + t, e, static_cast<size_t>(fin - e));
      t += static_cast<size_t>(fin - e);
      corps[t++] = '"';
    }
    corps[t++] = '}';
    char tete[256];
    const char debut[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: ";
    size_t h = sizeof debut - 1;
    memcpy(tete, debut, h);
    char chiffres[16];
    size_t nc = 0;
    // Digits come out last first and are then written backwards: a body without proof has 28
    // bytes, stored as 8, 2 and sent as "28". The test on `nc` gives zero a digit too.
    for (size_t v = t; nc == 0 || v > 0; v /= 10) chiffres[nc++] = static_cast<char>('0' + v % 10);
    while (nc > 0) tete[h++] = chiffres[--nc];
    memcpy(tete + h, "\r\n\r\n", 4);
    h += 4;
    (void)!write(c, tete, h);
    (void)!write(c, corps, t);
    shutdown(c, SHUT_WR);
    close(c);
  }
}

}  // namespace

// Returns once the child has reported, so when pret() is true the port is already listening. A
// child that exits early leaves the pipe empty, which reads as not ready.
Imposteur::Imposteur(uint16_t port, std::optional<uid_t> uid) {
  int pret[2], compte[2];
  if (pipe(pret) != 0 || pipe(compte) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    close(pret[0]);
    // If the child kept this read end, the pipe would never look closed to it and it would miss
    // the end of the test.
    close(compte[0]);
    // The order matters: once the user is no longer root, changing the groups would be refused.
    if (uid && (setgroups(0, nullptr) != 0 || setresgid(*uid, *uid, *uid) != 0 || setresuid(*uid, *uid, *uid) != 0))
      _exit(2);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 64) == 0;
    (void)!write(pret[1], ok ? "1" : "0", 1);
    close(pret[1]);
    if (!ok) _exit(1);
    servir_en_imposteur(s, compte[1]);
  }
  // Otherwise the read below would block forever if the child ended without writing, since the
  // parent itself would hold the pipe open.
  close(pret[1]);
  close(compte[1]);
  compte_ = compte[0];
  char c = 0;
  pret_ = read(pret[0], &c, 1) == 1 && c == '1';
  close(pret[0]);
}

Imposteur::~Imposteur() {
  if (compte_ >= 0) close(compte_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Drains the pipe without waiting and adds one per byte to a running total: after three requests
// it gives 3, and still 3 if called again with no new one.
int Imposteur::servies() {
  for (;;) {
    pollfd p{compte_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    char b[64];
    const ssize_t n = read(compte_, b, sizeof b);
    if (n <= 0) break;
    servies_ += static_cast<int>(n);
  }
  return servies_;
}

// Calls libpng twice: with no buffer to learn the size needed, then to write, after which the
// string is cut to the bytes used.
std::string png_rgb(unsigned largeur, unsigned hauteur, const std::vector<unsigned char>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = largeur;
  image.height = hauteur;
  image.format = PNG_FORMAT_RGB;
  // Three bytes per pixel with no padding between rows: a 2 × 2 image needs exactly 12, and libpng
  // would read past the end of a shorter vector.
  if (pixels.size() != PNG_IMAGE_SIZE(image)) return {};
  png_alloc_size_t taille = 0;
  if (!png_image_write_to_memory(&image, nullptr, &taille, 0, pixels.data(), 0, nullptr)) return {};
  std::string octets(taille, '\0');
  if (!png_image_write_to_memory(&image, octets.data(), &taille, 0, pixels.data(), 0, nullptr)) return {};
  octets.resize(taille);
  return octets;
}

// `saut` is typically the size of the file before the action tested; a value beyond its end makes
// substr throw. The checks record a failure but do not stop, so the pairs are returned anyway.
std::vector<Paire> touches_ecrites(const std::filesystem::path& fichier, size_t saut) {
  const std::string octets = lire_fichier(fichier).substr(saut);
  EXPECT_EQ(octets.size() % sizeof(input_event), 0u);
  std::vector<input_event> ev(octets.size() / sizeof(input_event));
  if (!ev.empty()) std::memcpy(ev.data(), octets.data(), ev.size() * sizeof(input_event));
  std::vector<Paire> r;
  for (size_t i = 0; i < ev.size(); ++i) {
    // Events alternate, key then report: pressing and releasing code 30 writes four events and
    // gives the pairs (30, 1) and (30, 0).
    if (i % 2 == 0) {
      EXPECT_EQ(ev[i].type, EV_KEY) << "event " << i;
      r.emplace_back(ev[i].code, ev[i].value);
    } else {
      EXPECT_EQ(ev[i].type, EV_SYN) << "event " << i;
      EXPECT_EQ(ev[i].code, SYN_REPORT) << "event " << i;
    }
  }
  return r;
}
