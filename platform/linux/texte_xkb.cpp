/*
 * Works out which key and modifiers type each character in the system's keyboard layout. The
 * configuration text becomes layout names, libxkbcommon compiles these into a keymap, and each
 * declared key is tried under the four combinations of Shift and AltGr. table_systeme runs these
 * steps and keeps the last result, shared by its callers under a mutex.
 */
#include "platform/linux/texte_xkb.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// KEY_A, input code 30, is XKB keycode 38.
constexpr xkb_keycode_t DECALAGE_EVDEV = 8;

// One shell word of a VAR="value" line: quotes removed, backslash escapes undone.
std::string valeur_shell(std::string_view v) {
  std::string r;
  char guillemet = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (guillemet) {
      if (c == guillemet) guillemet = 0;
      else if (c == '\\' && guillemet == '"' && i + 1 < v.size()) r.push_back(v[++i]);
      else r.push_back(c);
    } else if (c == '"' || c == '\'') {
      guillemet = c;
    } else if (c == '\\' && i + 1 < v.size()) {
      r.push_back(v[++i]);
    } else if (c == '#' || c == ' ' || c == '\t') {
      // An unquoted blank or # ends the value: "fr" followed by a comment gives fr.
      break;
    } else {
      r.push_back(c);
    }
  }
  return r;
}

// Contexte, Carte and Etat each own one xkb reference and drop it at the end of their scope, which
// covers the early returns of table_disposition. Copying one would drop the same reference twice.
struct Contexte {
  xkb_context* c = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  ~Contexte() {
    if (c) xkb_context_unref(c);
  }
};

struct Carte {
  xkb_keymap* k = nullptr;
  ~Carte() {
    if (k) xkb_keymap_unref(k);
  }
};

struct Etat {
  xkb_state* s = nullptr;
  ~Etat() {
    if (s) xkb_state_unref(s);
  }
};

bool pave_numerique(xkb_keysym_t s) { return s >= XKB_KEY_KP_Space && s <= XKB_KEY_KP_Equal; }

}  // namespace

NomsDisposition disposition_depuis_configuration(std::string_view texte) {
  NomsDisposition n;
  std::istringstream lignes{std::string(texte)};
  std::string ligne;
  while (std::getline(lignes, ligne)) {
    const auto debut = ligne.find_first_not_of(" \t");
    if (debut == std::string::npos || ligne[debut] == '#') continue;
    const auto egal = ligne.find('=', debut);
    if (egal == std::string::npos) continue;
    const std::string nom = ligne.substr(debut, egal - debut);
    const std::string valeur = valeur_shell(std::string_view(ligne).substr(egal + 1));
    if (nom == "XKBLAYOUT") n.disposition = valeur;
    else if (nom == "XKBVARIANT") n.variante = valeur;
    else if (nom == "XKBOPTIONS") n.options = valeur;
  }
  // Without a layout, the variant and options are discarded too, since they would otherwise be
  // applied to the default "us".
  if (n.disposition.empty()) n = NomsDisposition{};
  return n;
}

NomsDisposition disposition_systeme(const std::filesystem::path& fichier) {
  std::ifstream f(fichier);
  if (!f) return {};
  std::ostringstream t;
  t << f.rdbuf();
  return disposition_depuis_configuration(t.str());
}

std::optional<TableCaracteres> table_disposition(const NomsDisposition& noms) {
  Contexte ctx;
  if (!ctx.c) return std::nullopt;
  xkb_context_set_log_level(ctx.c, XKB_LOG_LEVEL_CRITICAL);
  const xkb_rule_names r{"evdev", "pc105", noms.disposition.c_str(), noms.variante.c_str(), noms.options.c_str()};
  Carte carte{xkb_keymap_new_from_names(ctx.c, &r, XKB_KEYMAP_COMPILE_NO_FLAGS)};
  if (!carte.k) return std::nullopt;

  // Each level as the virtual keyboard reaches it: by holding the left Shift key and the
  // right Alt key, whatever the layout makes of them.
  struct Rang {
    FrappeCaractere f;
    int cout;
  };
  std::unordered_map<char32_t, Rang> meilleurs;
  // Only keys of the virtual keyboard: layouts also fill keys few keyboards have (KEY_EURO…).
  std::vector<uint16_t> declarees = codes_clavier_virtuel();
  std::sort(declarees.begin(), declarees.end());
  const xkb_keycode_t premier = xkb_keymap_min_keycode(carte.k);
  const xkb_keycode_t dernier = xkb_keymap_max_keycode(carte.k);
  for (int niveau = 0; niveau < 4; ++niveau) {
    // Bit 0 of niveau is Shift and bit 1 is AltGr, so niveau 3 holds both.
    const bool maj = niveau & 1;
    const bool altgr = niveau & 2;
    // A fresh state for each level, so that no modifier stays down from the previous one.
    Etat e{xkb_state_new(carte.k)};
    if (!e.s) return std::nullopt;
    if (maj) xkb_state_update_key(e.s, KEY_LEFTSHIFT + DECALAGE_EVDEV, XKB_KEY_DOWN);
    if (altgr) xkb_state_update_key(e.s, KEY_RIGHTALT + DECALAGE_EVDEV, XKB_KEY_DOWN);
    for (xkb_keycode_t k = premier; k <= dernier; ++k) {
      // The first test keeps the unsigned subtraction from wrapping; the second needs declarees
      // sorted.
      if (k < DECALAGE_EVDEV || !std::binary_search(declarees.begin(), declarees.end(), k - DECALAGE_EVDEV)) continue;
      const xkb_keysym_t s = xkb_state_key_get_one_sym(e.s, k);
      if (s == XKB_KEY_NoSymbol) continue;
      char32_t c = xkb_keysym_to_utf32(s);
      // Return converts to CR, while the table files it under LF. The keypad's Enter also converts
      // to CR, but stays so and is dropped by the next test.
      if (c == U'\r' && s == XKB_KEY_Return) c = U'\n';
      if (c == 0 || !caractere_tapable(c)) continue;
      // Fewer levels first; the keypad only for what the main block lacks.
      const int cout = niveau + (pave_numerique(s) ? 4 : 0);
      auto [it, nouveau] = meilleurs.try_emplace(c, Rang{{static_cast<uint16_t>(k - DECALAGE_EVDEV), maj, altgr}, cout});
      // On equal cost the first key found stays, which is the one with the lower keycode.
      if (!nouveau && cout < it->second.cout) it->second = Rang{{static_cast<uint16_t>(k - DECALAGE_EVDEV), maj, altgr}, cout};
    }
  }
  TableCaracteres t;
  for (const auto& [c, rang] : meilleurs) t.emplace(c, rang.f);
  return t;
}

std::shared_ptr<const TableCaracteres> table_systeme(const std::filesystem::path& fichier) {
  static std::mutex m;
  static std::optional<NomsDisposition> noms_connus;
  static std::shared_ptr<const TableCaracteres> table;
  const NomsDisposition noms = disposition_systeme(fichier);
  std::lock_guard l(m);
  // noms_connus starts empty, so the first call compiles. Names that fail are remembered as well,
  // with a null table, and are not compiled again until the configuration changes.
  if (noms_connus != noms) {
    auto t = table_disposition(noms);
    table = t ? std::make_shared<const TableCaracteres>(std::move(*t)) : nullptr;
    noms_connus = noms;
  }
  // Shared ownership keeps a table alive for a caller still using it after another call replaces
  // it.
  return table;
}
