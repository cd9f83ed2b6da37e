/*
 * Turns shortcut keys, media keys and whole texts into kernel input events, written to a virtual
 * keyboard that is made at first use. The constructor only prepares the set of key codes; each
 * public call then takes the mutex, makes sure the device exists, checks its codes against that
 * set and writes. A failed write closes the descriptor, so a later call starts again from the
 * opening.
 */
#include "platform/linux/clavier_uinput.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/descripteur.h"
#include "platform/linux/sequence_touches.h"
#include "platform/linux/touches_linux.h"

namespace {

uint16_t code_modificateur(Modificateur m) {
  switch (m) {
    case Modificateur::ctrl:
      return KEY_LEFTCTRL;
    case Modificateur::alt:
      return KEY_LEFTALT;
    case Modificateur::maj:
      return KEY_LEFTSHIFT;
    case Modificateur::meta:
      return KEY_LEFTMETA;
  }
  // Reached only by a value outside the enumeration.
  return 0;
}

// The constructor adds these to the declared set, so media() accepts them even when the caller's
// codes leave them out.
constexpr uint16_t TOUCHES_MEDIA[] = {KEY_PLAYPAUSE, KEY_NEXTSONG, KEY_PREVIOUSSONG};

// Whole structures, through interruptions and short writes.
template <class T>
bool ecrire_structures(int fd, const T* donnees, std::size_t nombre) {
  return ecrire_tout(fd, std::string_view(reinterpret_cast<const char*>(donnees), nombre * sizeof(T))).ok();
}

}  // namespace

IoctlUinput ioctl_systeme() {
  return [](int fd, unsigned long requete, unsigned long argument) { return ::ioctl(fd, requete, argument); };
}

// No method here takes the mutex: the caller already holds it, and locking it a second time from
// the same thread would be an error.
struct ClavierUinput::Interne {
  ReglagesUinput reglages;
  std::vector<uint16_t> codes;  // sorted, without repeats

  std::mutex m;
  int fd = -1;  // guarded by m; open only while the virtual keyboard exists

  // Leaves errno as the last attempt set it, which decrire() reads to choose its fallback.
  int appel(unsigned long requete, unsigned long argument) {
    int r;
    do {
      r = reglages.ioctl(fd, requete, argument);
    } while (r < 0 && errno == EINTR);
    return r;
  }

  void fermer() {
    if (fd < 0) return;
    appel(UI_DEV_DESTROY, 0);
    ::close(fd);
    fd = -1;
  }

  // Kernels before 4.5 lack UI_DEV_SETUP and take the description as a write instead.
  bool decrire() {
    // Zeroed first: strncpy copies at most UINPUT_MAX_NAME_SIZE - 1 bytes, so the last one stays
    // the terminator.
    uinput_setup s{};
    s.id.bustype = BUS_VIRTUAL;
    s.id.version = 1;
    std::strncpy(s.name, NOM_CLAVIER_VIRTUEL, UINPUT_MAX_NAME_SIZE - 1);
    if (appel(UI_DEV_SETUP, reinterpret_cast<unsigned long>(&s)) == 0) return true;
    // Only the answers of a kernel that does not know the request lead to the old description;
    // another error fails the creation.
    if (errno != EINVAL && errno != ENOTTY) return false;
    uinput_user_dev ancien{};
    ancien.id = s.id;
    std::memcpy(ancien.name, s.name, sizeof ancien.name);
    return ecrire_structures(fd, &ancien, 1);
  }

  bool creer() {
    if (fd >= 0) return true;
    // O_NONBLOCK: a write must never hold a request thread.
    fd = ::open(reglages.chemin.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Event types and keys have to be declared before UI_DEV_CREATE; the kernel refuses them
    // afterwards.
    bool ok = appel(UI_SET_EVBIT, EV_KEY) == 0 && appel(UI_SET_EVBIT, EV_SYN) == 0;
    for (uint16_t c : codes) {
      if (!ok) break;
      ok = appel(UI_SET_KEYBIT, c) == 0;
    }
    ok = ok && decrire() && appel(UI_DEV_CREATE, 0) == 0;
    if (!ok) {
      ::close(fd);
      // Back to -1, so that the next call tries the whole creation again instead of taking the
      // device as ready.
      fd = -1;
      return false;
    }
    // Slept with the mutex held, and only after a creation: other callers wait too, and none can
    // send a key early.
    if (reglages.attente_creation.count() > 0) std::this_thread::sleep_for(reglages.attente_creation);
    return true;
  }

  bool declaree(uint16_t code) const { return std::binary_search(codes.begin(), codes.end(), code); }

  // Each key event with its SYN_REPORT; a failed write means the device is gone, and the
  // next use makes a new one.
  Poste envoyer(const std::vector<std::pair<uint16_t, bool>>& evenements) {
    // Two structures per event: Ctrl down then C down gives four, namely key 29 at 1, SYN, key 46
    // at 1, SYN.
    std::vector<input_event> tampon;
    for (const auto& [code, bas] : evenements) {
      input_event e{};
      e.type = EV_KEY;
      e.code = code;
      e.value = bas ? 1 : 0;
      tampon.push_back(e);
      input_event syn{};
      syn.type = EV_SYN;
      syn.code = SYN_REPORT;
      tampon.push_back(syn);
    }
    if (ecrire_structures(fd, tampon.data(), tampon.size())) return Poste::fait;
    ::close(fd);
    fd = -1;
    return Poste::refuse;
  }

  // The events one by one, with the text's pause after each.
  Poste envoyer_lentement(const std::vector<std::pair<uint16_t, bool>>& evenements) {
    for (const auto& e : evenements) {
      // Stops at the first failure, since envoyer() has then closed the descriptor. What was
      // written before stays typed.
      if (const Poste p = envoyer({e}); p != Poste::fait) return p;
      if (reglages.pause_texte.count() > 0) std::this_thread::sleep_for(reglages.pause_texte);
    }
    return Poste::fait;
  }
};

ClavierUinput::ClavierUinput(std::span<const uint16_t> codes, ReglagesUinput reglages)
    : i_(std::make_unique<Interne>()) {
  i_->reglages = std::move(reglages);
  for (uint16_t c : codes) {
    // Zero stands for no key, and the kernel refuses codes above KEY_MAX, which would make the
    // whole creation fail.
    if (c != 0 && c <= KEY_MAX) i_->codes.push_back(c);
  }
  for (Modificateur m : ORDRE_MODIFICATEURS) i_->codes.push_back(code_modificateur(m));
  i_->codes.insert(i_->codes.end(), std::begin(TOUCHES_MEDIA), std::end(TOUCHES_MEDIA));
  // Sorted first because unique() only drops neighbours: 30, 48, 30 becomes 30, 30, 48, then 30,
  // 48. The binary search of declaree() needs this order as well.
  std::sort(i_->codes.begin(), i_->codes.end());
  i_->codes.erase(std::unique(i_->codes.begin(), i_->codes.end()), i_->codes.end());
}

ClavierUinput::~ClavierUinput() {
  std::lock_guard l(i_->m);
  i_->fermer();
}

bool ClavierUinput::disponible() {
  std::lock_guard l(i_->m);
  return i_->creer();
}

Poste ClavierUinput::touche(const EvenementTouche& e) {
  std::lock_guard l(i_->m);
  if (!i_->creer()) return Poste::refuse;
  // The kernel drops the events of keys the device did not declare, without a word.
  const std::optional<uint16_t> code = code_evdev(e.touche);
  if (!code || !i_->declaree(*code)) return Poste::inexistante;
  std::vector<std::pair<uint16_t, bool>> evenements;
  for (const Etape& f : sequence_touche(e)) {
    // A step without a modifier stands for the shortcut's own key.
    evenements.emplace_back(f.modificateur ? code_modificateur(*f.modificateur) : *code, f.enfoncee);
  }
  return i_->envoyer(evenements);
}

Poste ClavierUinput::media(uint16_t code_evdev, bool enfoncee) {
  std::lock_guard l(i_->m);
  if (!i_->creer()) return Poste::refuse;
  if (!i_->declaree(code_evdev)) return Poste::inexistante;
  return i_->envoyer({{code_evdev, enfoncee}});
}

// Resolves the whole text before touching the device, so a character that cannot be typed is
// reported even where no device can be made. An empty text still makes the device.
TexteTape ClavierUinput::texte(std::u32string_view caracteres, const TableCaracteres& table) {
  std::lock_guard l(i_->m);
  std::vector<std::pair<uint16_t, bool>> evenements;
  for (char32_t c : caracteres) {
    const auto it = caractere_tapable(c) ? table.find(c) : table.end();
    if (it == table.end() || !i_->declaree(it->second.code)) return {Poste::inexistante, c};
    const auto une = evenements_caractere(it->second, KEY_LEFTSHIFT, KEY_RIGHTALT);
    evenements.insert(evenements.end(), une.begin(), une.end());
  }
  if (!i_->creer()) return {Poste::refuse};
  return {i_->envoyer_lentement(evenements)};
}
