#include "base/json_strict.h"

#include <algorithm>

using nlohmann::json;

namespace {

// Builds the value from the parser's events, refusing a member name already present in the
// object being built (the DOM parser would silently keep the last one).
class Constructeur {
 public:
  bool null() { return placer(nullptr) != nullptr; }
  bool boolean(bool b) { return placer(b) != nullptr; }
  bool number_integer(json::number_integer_t n) { return placer(n) != nullptr; }
  bool number_unsigned(json::number_unsigned_t n) { return placer(n) != nullptr; }
  bool number_float(json::number_float_t x, const std::string&) { return placer(x) != nullptr; }
  bool string(std::string& s) { return placer(std::move(s)) != nullptr; }
  bool binary(json::binary_t& b) { return placer(json::binary(std::move(b))) != nullptr; }

  bool start_object(std::size_t) {
    if (trop_profond()) return false;
    pile_.push_back(placer(json::object()));
    return true;
  }
  bool key(std::string& nom) {
    json& objet = *pile_.back();
    if (objet.contains(nom)) {
      erreur_ = "duplicate member \"" + nom + "\"";
      return false;
    }
    membre_ = &objet[nom];
    return true;
  }
  bool end_object() {
    pile_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (trop_profond()) return false;
    pile_.push_back(placer(json::array()));
    return true;
  }
  bool end_array() {
    pile_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    erreur_ = e.what();
    return false;
  }

  json racine_;
  std::string erreur_;

 private:
  // Refusing before the container is made stops the parse with nothing more built.
  bool trop_profond() {
    if (pile_.size() < PROFONDEUR_MAX) return false;
    erreur_ = "nested deeper than " + std::to_string(PROFONDEUR_MAX) + " levels";
    return true;
  }

  // Containers on the stack are never moved: objects are node-based, and an array only
  // grows while it is the innermost open container.
  json* placer(json v) {
    if (pile_.empty()) {
      racine_ = std::move(v);
      return &racine_;
    }
    json& parent = *pile_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *membre_ = std::move(v);
    return membre_;
  }

  std::vector<json*> pile_;
  json* membre_ = nullptr;
};

}  // namespace

Attendu<json> analyser_strict(std::string_view texte) {
  // The lexer would skip a byte order mark; it is not whitespace, so it is refused.
  if (texte.starts_with("\xEF\xBB\xBF")) return echec(std::string("byte order mark before the value"));
  // The lexer takes a NUL byte for the end of the input, which would hide what follows it;
  // JSON allows a raw NUL nowhere.
  if (auto nul = texte.find('\0'); nul != std::string_view::npos) {
    return echec("NUL byte at offset " + std::to_string(nul));
  }
  Constructeur c;
  bool ok = false;
  try {
    ok = json::sax_parse(texte.begin(), texte.end(), &c, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    // Only allocation failures can get here; keep them inside the module.
    return echec(std::string(e.what()));
  }
  if (!ok) return echec(c.erreur_.empty() ? std::string("unreadable JSON") : c.erreur_);
  return std::move(c.racine_);
}

LecteurJson::LecteurJson(const json& valeur, std::initializer_list<std::string_view> membres)
    : valeur_(valeur), membres_(membres) {
  if (!valeur_.is_object() && !valeur_.is_array()) {
    erreur_ = "expected an object or an array, found " + decrire(valeur_);
  }
}

const json* LecteurJson::prendre(std::string_view nom, Presence p) {
  if (!ok()) return nullptr;
  auto position = std::find(membres_.begin(), membres_.end(), nom);
  if (position == membres_.end()) {
    echouer("undeclared member \"" + std::string(nom) + "\"");
    return nullptr;
  }
  const json* v = nullptr;
  if (valeur_.is_object()) {
    auto it = valeur_.find(std::string(nom));
    if (it != valeur_.end()) v = &*it;
  } else {
    auto indice = static_cast<std::size_t>(position - membres_.begin());
    if (indice < valeur_.size()) v = &valeur_[indice];
  }
  if (!v && p == Presence::requis) echouer("missing member \"" + std::string(nom) + "\"");
  return v;
}

const json* LecteurJson::brut(std::string_view nom) {
  if (!ok()) return nullptr;
  return prendre(nom, Presence::facultatif);
}

bool LecteurJson::echouer(std::string message) {
  if (ok()) erreur_ = message.empty() ? std::string("unreadable record") : std::move(message);
  return false;
}

bool LecteurJson::texte(std::string_view nom, std::string& cible, Presence p) {
  const json* v = prendre(nom, p);
  if (!v) return false;
  if (!v->is_string()) return echouer(std::string(nom) + ": expected a string, found " + decrire(*v));
  cible = v->get_ref<const std::string&>();
  return true;
}

bool LecteurJson::booleen(std::string_view nom, bool& cible, Presence p) {
  const json* v = prendre(nom, p);
  if (!v) return false;
  if (!v->is_boolean()) return echouer(std::string(nom) + ": expected a boolean, found " + decrire(*v));
  cible = v->get<bool>();
  return true;
}

bool LecteurJson::entier_non_signe(const json& v, uint64_t maximum, uint64_t& n) {
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i < 0) return false;
    n = static_cast<uint64_t>(i);
  } else {
    return false;
  }
  return n <= maximum;
}

Attendu<void> LecteurJson::fin() {
  if (!ok()) return echec(erreur_);
  if (valeur_.is_array() && valeur_.size() > membres_.size()) {
    return echec("expected at most " + std::to_string(membres_.size()) + " elements, found " +
                 std::to_string(valeur_.size()));
  }
  return {};
}

std::string LecteurJson::decrire(const json& v) {
  if (v.is_number()) return v.dump();
  return v.type_name();
}

std::string json_compact(const nlohmann::json& v) {
  // nlohmann::json keeps object members in a std::map, whose order is the byte order.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
