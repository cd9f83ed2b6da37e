// Strict JSON reading shared by the settings file and request bodies, and the one compact writer.
//
// Two steps: `analyser_strict` turns a text into a JSON value (refusing duplicate members and
// trailing content), then a `LecteurJson` takes one record out of that value, member by member,
// with exact types. A record arrives either as an object (members by name, unknown members
// skipped) or as an array of its members in declaration order.
//
// Reading a request body such as {"id": text, "long": optional bool}:
//
//   struct Appui { std::string id; bool long_ = false; };
//   Attendu<Appui> lire_appui(const nlohmann::json& v) {
//     LecteurJson l(v, {"id", "long"});        // every member, in declaration order
//     Appui a;
//     l.texte("id", a.id);                      // required
//     l.booleen("long", a.long_, Presence::facultatif);  // left false when missing
//     return l.fin(std::move(a));
//   }
//   auto appui = lire_document(corps, lire_appui);  // Attendu<Appui>
//
// The same reader accepts ["depart0", true]. Nested records use `valeur` or `liste` with the
// nested record's own reading function; their errors come back prefixed by the member's name.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/attendu.h"
#include "base/utf8.h"  // utf8_remplace, for text to clean before it is parsed

// How deep arrays and objects may nest, the outermost one counting as 1. Settings files and
// request bodies are seven levels deep at most; without a bound, half a megabyte of "[" would
// cost hundreds of megabytes and a second of work to build and then refuse.
inline constexpr std::size_t PROFONDEUR_MAX = 64;

// One JSON value with optional surrounding whitespace; a member that occurs twice in any object
// is an error, and so are a byte order mark and nesting deeper than PROFONDEUR_MAX. The error is
// the reader's message. Past the depth limit the reading stops at once.
Attendu<nlohmann::json> analyser_strict(std::string_view texte);

// Compact JSON, members in byte order, invalid UTF-8 replaced: the bytes of every answer and
// of the tablet view.
std::string json_compact(const nlohmann::json& v);

enum class Presence {
  requis,     // missing is an error
  facultatif  // missing leaves the target as it was
};

// Reads one record out of a parsed value. The first error sticks: every later call does
// nothing and returns false, and `fin` reports that first error. A member given with the
// wrong JSON type is an error, null included (use `brut` for members that may be null).
class LecteurJson {
 public:
  // `membres`: all members of the record in declaration order (they give the array form's
  // positions). The names must outlive the reader; string literals do.
  LecteurJson(const nlohmann::json& valeur, std::initializer_list<std::string_view> membres);
  // The reader keeps a reference to the value: it must outlive the reader.
  LecteurJson(nlohmann::json&&, std::initializer_list<std::string_view>) = delete;

  bool texte(std::string_view nom, std::string& cible, Presence p = Presence::requis);
  bool booleen(std::string_view nom, bool& cible, Presence p = Presence::requis);

  // An integer from 0 to U's largest value; a float (1.0 included) or a negative is an error.
  template <std::unsigned_integral U>
  bool entier(std::string_view nom, U& cible, Presence p = Presence::requis) {
    const nlohmann::json* v = prendre(nom, p);
    if (!v) return false;
    uint64_t n = 0;
    if (!entier_non_signe(*v, std::numeric_limits<U>::max(), n)) {
      return echouer(std::string(nom) + ": expected an unsigned " +
                     std::to_string(std::numeric_limits<U>::digits) + "-bit integer, found " +
                     decrire(*v));
    }
    cible = static_cast<U>(n);
    return true;
  }

  // A nested value read by `lire` (const nlohmann::json& -> Attendu<T>).
  template <class T, class F>
  bool valeur(std::string_view nom, T& cible, F&& lire, Presence p = Presence::requis) {
    const nlohmann::json* v = prendre(nom, p);
    if (!v) return false;
    auto r = lire(*v);
    if (!r) return echouer(std::string(nom) + ": " + r.erreur());
    cible = std::move(*r);
    return true;
  }

  // An array whose every element is read by `lire`; one bad element is an error.
  template <class T, class F>
  bool liste(std::string_view nom, std::vector<T>& cible, F&& lire,
             Presence p = Presence::requis) {
    const nlohmann::json* v = prendre(nom, p);
    if (!v) return false;
    if (!v->is_array()) return echouer(std::string(nom) + ": expected an array, found " + decrire(*v));
    std::vector<T> lus;
    lus.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
      auto r = lire((*v)[i]);
      if (!r) return echouer(std::string(nom) + "[" + std::to_string(i) + "]: " + r.erreur());
      lus.push_back(std::move(*r));
    }
    cible = std::move(lus);
    return true;
  }

  // The member as it stands, or nullptr when it is missing (or after an error). No type check.
  const nlohmann::json* brut(std::string_view nom);

  // Marks the record as unreadable with this message (for checks the reader cannot make).
  bool echouer(std::string message);

  bool ok() const { return erreur_.empty(); }
  const std::string& erreur() const { return erreur_; }

  // The outcome; in the array form, elements beyond the declared members are an error.
  Attendu<void> fin();
  template <class T>
  Attendu<T> fin(T resultat) {
    auto r = fin();
    if (!r) return echec(r.erreur());
    return resultat;
  }

  // "string", "array"… or the number itself, for messages.
  static std::string decrire(const nlohmann::json& v);

 private:
  // The member to read, or nullptr: missing and optional (no error), missing and required,
  // or an earlier error (both with the error set).
  const nlohmann::json* prendre(std::string_view nom, Presence p);
  static bool entier_non_signe(const nlohmann::json& v, uint64_t maximum, uint64_t& n);

  const nlohmann::json& valeur_;
  std::vector<std::string_view> membres_;
  std::string erreur_;
};

// analyser_strict, then `lire` (const nlohmann::json& -> Attendu<T>) on the value.
template <class F>
auto lire_document(std::string_view texte, F&& lire) -> decltype(lire(std::declval<const nlohmann::json&>())) {
  auto v = analyser_strict(texte);
  if (!v) return echec(v.erreur());
  return lire(*v);
}
