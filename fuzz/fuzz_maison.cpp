// The Home Assistant answers: the states list of the settings page and one entity's state as
// a key shows it, in both languages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "langue/langue.h"
#include "maison/maison.h"
#include "maison/maison_client.h"

namespace {

// One id per way a state is shown: switchable, display-only, weather, run, unknown domain.
constexpr const char* IDS[] = {"light.salon", "sensor.temperature", "weather.maison",
                               "climate.bureau", "scene.soir", "vacuum.robot", "sans_point"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, std::size_t taille) {
  if (taille == 0) return 0;
  definir_langue((octets[0] & 1) != 0);
  const std::string_view corps(reinterpret_cast<const char*>(octets) + 1, taille - 1);

  if (auto etats = etats_de_reponse(corps)) {
    (void)entites_de(*etats);
    for (const nlohmann::json& e : *etats) {
      if (!e.is_object()) continue;
      auto id = e.find("entity_id");
      if (id != e.end() && id->is_string()) (void)rendre_etat(id->get_ref<const std::string&>(), e);
    }
  } else if (auto etat = json_de_reponse(corps)) {
    for (const char* id : IDS) (void)rendre_etat(id, *etat);
  }
  return 0;
}
