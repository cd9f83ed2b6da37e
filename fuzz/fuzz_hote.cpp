// The "Host" check and the version asked for in the long poll's query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/api_tablette.h"
#include "api/routes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* octets, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(octets), taille);
  const bool accepte = hote_accepte(texte);
  // Letter case never changes the answer.
  std::string haut(texte);
  for (char& c : haut)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (hote_accepte(haut) != accepte) std::abort();

  const uint64_t v = version_demandee(texte);
  // Only the first "version=" piece counts: one added after it changes nothing.
  if (texte.starts_with("version=") && version_demandee(std::string(texte) + "&version=1") != v)
    std::abort();
  return 0;
}
