// Runs as the only program of a small virtual machine whose kernel has uinput and evdev: posts
// Ctrl+C, Shift+Up and play/pause, then types a text of the US layout, through the virtual
// keyboard and reads them back from the keyboard's own /dev/input/event* device; a text with
// a character outside the layout must give no event at all. Prints one PASS or FAIL line.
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
#include "platform/linux/texte_touches.h"
#include "platform/linux/touches_linux.h"

namespace {

// The US layout's keys, made on the host by libxkbcommon (table_xkb.cpp).
struct Ligne {
  unsigned c, code;
  int maj, altgr;
};
constexpr Ligne TABLE_US[] = {
#include "table_us.inc"
};

TableCaracteres table_us() {
  TableCaracteres t;
  for (const Ligne& l : TABLE_US) t[l.c] = {static_cast<uint16_t>(l.code), l.maj != 0, l.altgr != 0};
  return t;
}

// The events that come within `secondes`, until `nombre` came.
std::vector<input_event> lire(int fd, size_t nombre, int secondes) {
  std::vector<input_event> lus;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(secondes);
  while (lus.size() < nombre && std::chrono::steady_clock::now() < fin) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    input_event e;
    while (::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) lus.push_back(e);
  }
  return lus;
}

// Empty when the events are exactly these key events, each followed by its SYN_REPORT.
std::string ecart(const std::vector<input_event>& lus, const std::vector<std::pair<int, int>>& attendu) {
  std::string vu;
  for (const auto& e : lus) vu += " " + std::to_string(e.type) + ":" + std::to_string(e.code) + "=" + std::to_string(e.value);
  if (lus.size() != 2 * attendu.size()) {
    return "read " + std::to_string(lus.size()) + " events, expected " + std::to_string(2 * attendu.size()) + ":" + vu;
  }
  for (size_t i = 0; i < attendu.size(); ++i) {
    const input_event& k = lus[2 * i];
    const input_event& s = lus[2 * i + 1];
    if (k.type != EV_KEY || k.code != attendu[i].first || k.value != attendu[i].second || s.type != EV_SYN ||
        s.code != SYN_REPORT) {
      return "event " + std::to_string(i) + " differs:" + vu;
    }
  }
  return {};
}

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
  ClavierUinput clavier(codes_clavier_virtuel(), r);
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
  if (const std::string e = ecart(lire(fd, 2 * attendu.size(), 10), attendu); !e.empty()) return echec(e);

  // A text: Shift for the capital and "!", Enter for the new line.
  const TableCaracteres us = table_us();
  if (us.size() < 90) return echec("the US table has only " + std::to_string(us.size()) + " characters");
  const TexteTape tape = clavier.texte(U"Hi, ok!\n", us);
  if (tape.poste != Poste::fait) return echec("the text was not typed");
  const std::vector<std::pair<int, int>> texte = {
      {KEY_LEFTSHIFT, 1}, {KEY_H, 1},      {KEY_H, 0},     {KEY_LEFTSHIFT, 0}, {KEY_I, 1},     {KEY_I, 0},
      {KEY_COMMA, 1},     {KEY_COMMA, 0},  {KEY_SPACE, 1}, {KEY_SPACE, 0},     {KEY_O, 1},     {KEY_O, 0},
      {KEY_K, 1},         {KEY_K, 0},      {KEY_LEFTSHIFT, 1}, {KEY_1, 1},     {KEY_1, 0},     {KEY_LEFTSHIFT, 0},
      {KEY_ENTER, 1},     {KEY_ENTER, 0}};
  if (const std::string e = ecart(lire(fd, 2 * texte.size(), 10), texte); !e.empty()) return echec("text: " + e);

  // ő is not on the US layout: refused, and not one event.
  const TexteTape refus = clavier.texte(U"ok \u0151", us);
  if (refus.poste != Poste::inexistante || refus.caractere != 0x151) return echec("the text with U+0151 was not refused");
  if (const std::string e = ecart(lire(fd, 1, 1), {}); !e.empty()) return echec("refused text: " + e);

  std::printf("PASS uinput: Ctrl+C, Shift+Up, play/pause and a text read back from %s, a text outside the layout refused\n",
              noeud.c_str());
  return 0;
}
