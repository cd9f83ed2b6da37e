// A value or an error, as g++ 12 has no std::expected.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// A distinct wrapper for the error lets Attendu tell an error from a value even when T and E are
// both std::string.
template <class E>
struct Echec {
  E valeur;
};

template <class E>
Echec<std::decay_t<E>> echec(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E = std::string>
class Attendu {
 public:
  // Alternatives are chosen by position, since choosing by type would be ambiguous when T and E
  // are the same.
  Attendu(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class F>
  Attendu(Echec<F> e) : v_(std::in_place_index<1>, std::move(e.valeur)) {}

  explicit operator bool() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }
  // On an error this throws std::bad_variant_access, so test the outcome first.
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const E& erreur() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// A variant cannot hold void, so a flag carries the outcome; `return {};` means success, and
// erreur() is then a default-constructed E.
template <class E>
class Attendu<void, E> {
 public:
  Attendu() = default;
  template <class F>
  Attendu(Echec<F> e) : erreur_(std::move(e.valeur)), ok_(false) {}

  explicit operator bool() const { return ok_; }
  bool ok() const { return ok_; }
  const E& erreur() const { return erreur_; }

 private:
  E erreur_{};
  bool ok_ = true;
};

// The outcome of a key action: success, or one message already translated.
using Resultat = Attendu<void>;
