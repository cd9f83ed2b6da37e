/*
 * Cuts a text into characters and spells each as key-down and key-up events, leaving the sending
 * to the caller.
 */
#include "platform/linux/texte_touches.h"

#include <linux/input-event-codes.h>

#include "base/utf8.h"
#include "platform/linux/touches_linux.h"

std::optional<std::u32string> caracteres_a_taper(std::string_view utf8) {
  std::u32string r;
  while (!utf8.empty()) {
    const PointUtf8 p = lire_point(utf8);
    // A zero length means the bytes do not decode; the whole text is then refused, never cut
    // short.
    if (p.longueur == 0) return std::nullopt;
    utf8.remove_prefix(p.longueur);
    if (p.valeur == U'\r') {
      // The LF of a CR LF pair is consumed here, so "a\r\nb" presses Return once.
      if (!utf8.empty() && utf8.front() == '\n') utf8.remove_prefix(1);
      r.push_back(U'\n');
    } else {
      r.push_back(p.valeur);
    }
  }
  return r;
}

bool caractere_tapable(char32_t c) {
  if (c == U'\n' || c == U'\t') return true;
  return c >= 0x20 && !(c >= 0x7f && c <= 0x9f);
}

std::vector<std::pair<uint16_t, bool>> evenements_caractere(const FrappeCaractere& f, uint16_t code_maj,
                                                            uint16_t code_altgr) {
  std::vector<std::pair<uint16_t, bool>> r;
  if (f.maj) r.emplace_back(code_maj, true);
  if (f.altgr) r.emplace_back(code_altgr, true);
  r.emplace_back(f.code, true);
  r.emplace_back(f.code, false);
  if (f.altgr) r.emplace_back(code_altgr, false);
  if (f.maj) r.emplace_back(code_maj, false);
  return r;
}

std::vector<uint16_t> codes_clavier_virtuel() {
  std::vector<uint16_t> r = codes_evdev();
  // codes_evdev has no modifier keys, so right Alt has to be added.
  r.push_back(KEY_RIGHTALT);
  return r;
}
