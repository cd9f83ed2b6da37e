// The settings file reader: any text either reads into a Config or is refused, and what it
// reads writes back to a text that reads into the same Config.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reglages/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(octets), taille);
  auto lue = lire_config(texte);
  if (!lue) return 0;
  auto relue = lire_config(ecrire_config(*lue));
  if (!relue || !(*relue == *lue)) std::abort();
  return 0;
}
