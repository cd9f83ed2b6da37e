#include "plateforme_factice.h"

#include <cstdio>

namespace {
std::string hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}
}  // namespace

Poste PlateformeFactice::poster_touche(const EvenementTouche& e) {
  {
    std::lock_guard l(m_);
    touches_.push_back(e);
  }
  noter("touche " + (e.code_mac ? std::to_string(*e.code_mac) : std::string("-")) + " " +
        hex(e.drapeaux) + (e.enfoncee ? " bas" : " haut"));
  return reponse_poste_;
}

Poste PlateformeFactice::poster_media(const EvenementMedia& e) {
  {
    std::lock_guard l(m_);
    medias_.push_back(e);
  }
  noter("media " + hex(e.data1) + " " + hex(e.drapeaux));
  return reponse_poste_;
}

bool PlateformeFactice::regler_volume(int pas) {
  noter("volume " + std::string(pas > 0 ? "+" : "") + std::to_string(pas));
  return volume_ok_;
}

bool PlateformeFactice::basculer_muet() {
  noter("muet");
  return volume_ok_;
}

bool PlateformeFactice::ouvrir_application(const std::string& chemin) {
  noter("application " + chemin);
  return application_ok_;
}

std::optional<std::string> PlateformeFactice::nom_application(const std::filesystem::path&,
                                                              std::string_view nom) {
  // Same rule as a Mac bundle: "<name>.app".
  auto point = nom.rfind('.');
  if (point == std::string_view::npos || point == 0 || nom.substr(point + 1) != "app") return std::nullopt;
  return std::string(nom.substr(0, point));
}

const char* PlateformeFactice::message_clavier_bloque() const {
  return "Shortcuts need a desktop session: Quillmarsh found no X11 display that accepts simulated keys.";
}
const char* PlateformeFactice::message_touche_absente() const {
  return "This key does not exist on this keyboard.";
}
const char* PlateformeFactice::message_volume() const {
  return "The volume of this audio output cannot be set from this computer.";
}
