// The outcome of a key action: success, or one message already translated.
#pragma once

#include <optional>
#include <string>

struct Resultat {
  std::optional<std::string> message;  // set on failure

  static Resultat succes() { return {}; }
  static Resultat echec(std::string m) { return {std::move(m)}; }
  bool ok() const { return !message.has_value(); }
};
