#include "aides.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

DossierTemporaire::DossierTemporaire() {
  std::string modele = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
  if (!mkdtemp(modele.data())) throw std::runtime_error("mkdtemp");
  chemin_ = modele;
}

DossierTemporaire::~DossierTemporaire() {
  std::error_code ec;
  // Give back write rights that a test may have taken away, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(chemin_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(chemin_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(chemin_, ec);
}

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

std::string ReponseTest::entete(const std::string& nom) const {
  for (const auto& [n, v] : entetes) {
    if (strcasecmp(n.c_str(), nom.c_str()) == 0) return v;
  }
  return {};
}

namespace {
size_t recevoir(char* d, size_t t, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, t * n);
  return t * n;
}
size_t recevoir_entete(char* d, size_t t, size_t n, void* u) {
  std::string ligne(d, t * n);
  auto* r = static_cast<ReponseTest*>(u);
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
  liste = curl_slist_append(liste, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, methode.c_str());
  if (methode == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!corps.empty() || methode == "POST") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, corps.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps.size()));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, methode.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, liste);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, delai_ms);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recevoir);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.corps);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, recevoir_entete);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.statut);
  curl_slist_free_all(liste);
  curl_easy_cleanup(c);
  return r;
}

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
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool libre = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 1) == 0;
    close(s);
    if (libre) return port;
  }
  throw std::runtime_error("no free port");
}

Programme::Programme(std::vector<std::string> env, bool attendre_ligne) {
  int tube[2];
  if (pipe(tube) != 0) throw std::runtime_error("pipe");
  // The test's variables replace inherited ones of the same name.
  env.insert(env.begin(), "QUILLMARSH_SANS_ICONE=");
  auto nom = [](const std::string& v) { return v.substr(0, v.find('=')); };
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("QUILLMARSH_", 0) == 0) continue;
    bool remplacee = false;
    for (const auto& x : env) remplacee = remplacee || nom(x) == nom(v);
    if (!remplacee) vars.push_back(v);
  }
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
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(tube[1], 1);
    close(tube[0]);
    close(tube[1]);
    char* argv[] = {const_cast<char*>(QM_BINAIRE), nullptr};
    execve(QM_BINAIRE, argv, envp.data());
    _exit(127);
  }
  close(tube[1]);
  sortie_ = tube[0];
  if (!attendre_ligne) return;
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string lu;
  while (std::chrono::steady_clock::now() < limite && lu.find('\n') == std::string::npos) {
    pollfd p{sortie_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char b[512];
    ssize_t n = read(sortie_, b, sizeof b);
    if (n <= 0) break;
    lu.append(b, static_cast<size_t>(n));
  }
  auto fin = lu.find('\n');
  if (fin != std::string::npos) {
    ligne_ = lu.substr(0, fin);
    reste_ = lu.substr(fin + 1);
    auto deux = ligne_.find(':', 5);
    if (deux != std::string::npos) port_ = static_cast<uint16_t>(std::stoi(ligne_.substr(deux + 1)));
  }
}

Programme::~Programme() { tuer(); }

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

std::optional<int> Programme::attendre_fin(std::chrono::milliseconds limite) {
  auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    int statut = 0;
    pid_t r = waitpid(pid_, &statut, WNOHANG);
    if (r == pid_) {
      fini_ = true;
      return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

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
