// The desktop entry reader of the Linux app list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/plateforme_linux.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(octets), taille);
  const auto nom = nom_depuis_entree(texte);
  // A name shown in the settings list is never empty and always valid UTF-8.
  if (nom && (nom->empty() || !utf8_valide(*nom))) std::abort();
  return 0;
}
