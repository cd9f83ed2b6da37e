// Runs as the only program of a small virtual machine whose kernel has uinput and evdev: posts
// Ctrl+C, Shift+Up and play/pause through the virtual keyboard and reads them back from the
// keyboard's own /dev/input/event* device. Prints one PASS or FAIL line.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/clavier_uinput.h"
#include "platform/linux/touches_linux.h"

namespace {

int echec(const std::string& raison) {
  std::printf("FAIL uinput: %s\n", raison.c_str());
  return 1;
}

// The event device the kernel made for our keyboard, found by its name.
std::string noeud_du_clavier() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/input", ec)) {
    const std::string nom = e.path().filename();
    if (nom.rfind("event", 0) != 0) continue;
    std::ifstream f(e.path() / "device/name");
    std::string lu;
    std::getline(f, lu);
    if (lu == NOM_CLAVIER_VIRTUEL) return "/dev/input/" + nom;
  }
  return {};
}

EvenementTouche evenement(const char* touche, bool ctrl, bool maj, bool enfoncee) {
  EvenementTouche e;
  e.touche = touche;
  e.modificateurs.ctrl = ctrl;
  e.modificateurs.maj = maj;
  e.enfoncee = enfoncee;
  return e;
}

}  // namespace

int main() {
  ReglagesUinput r;
  r.attente_creation = std::chrono::milliseconds(0);  // the reader below opens the device first
  ClavierUinput clavier(codes_evdev(), r);
  if (!clavier.disponible()) return echec("/dev/uinput did not give a keyboard");

  std::string noeud;
  for (int essai = 0; essai < 200 && noeud.empty(); ++essai) {
    noeud = noeud_du_clavier();
    if (noeud.empty() || ::access(noeud.c_str(), R_OK) != 0) {
      noeud.clear();
      ::usleep(10000);
    }
  }
  if (noeud.empty()) return echec("no event device named \"" + std::string(NOM_CLAVIER_VIRTUEL) + "\"");
  const int fd = ::open(noeud.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return echec("cannot read " + noeud);

  const std::pair<Poste, const char*> postes[] = {
      {clavier.touche(evenement("KeyC", true, false, true)), "Ctrl+C down"},
      {clavier.touche(evenement("KeyC", true, false, false)), "Ctrl+C up"},
      {clavier.touche(evenement("ArrowUp", false, true, true)), "Shift+Up down"},
      {clavier.touche(evenement("ArrowUp", false, true, false)), "Shift+Up up"},
      {clavier.media(KEY_PLAYPAUSE, true), "play/pause down"},
      {clavier.media(KEY_PLAYPAUSE, false), "play/pause up"},
  };
  for (const auto& [p, quoi] : postes) {
    if (p != Poste::fait) return echec(std::string(quoi) + " was not posted");
  }

  // Each key event followed by its SYN_REPORT, nothing else.
  const std::vector<std::pair<int, int>> attendu = {
      {KEY_LEFTCTRL, 1}, {KEY_C, 1},  {KEY_C, 0},  {KEY_LEFTCTRL, 0},  {KEY_LEFTSHIFT, 1},
      {KEY_UP, 1},       {KEY_UP, 0}, {KEY_LEFTSHIFT, 0}, {KEY_PLAYPAUSE, 1}, {KEY_PLAYPAUSE, 0}};
  std::vector<input_event> lus;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lus.size() < 2 * attendu.size() && std::chrono::steady_clock::now() < fin) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    input_event e;
    while (::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) lus.push_back(e);
  }
  std::string vu;
  for (const auto& e : lus) vu += " " + std::to_string(e.type) + ":" + std::to_string(e.code) + "=" + std::to_string(e.value);
  if (lus.size() != 2 * attendu.size()) {
    return echec("read " + std::to_string(lus.size()) + " events, expected " + std::to_string(2 * attendu.size()) + ":" + vu);
  }
  for (size_t i = 0; i < attendu.size(); ++i) {
    const input_event& k = lus[2 * i];
    const input_event& s = lus[2 * i + 1];
    if (k.type != EV_KEY || k.code != attendu[i].first || k.value != attendu[i].second || s.type != EV_SYN ||
        s.code != SYN_REPORT) {
      return echec("event " + std::to_string(i) + " differs:" + vu);
    }
  }
  std::printf("PASS uinput: Ctrl+C, Shift+Up and play/pause read back from %s\n", noeud.c_str());
  return 0;
}
