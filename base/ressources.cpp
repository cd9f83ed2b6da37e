/*
 * Finds embedded contents by a linear scan of a table whose end is an entry with an empty name.
 */
#include "base/ressources.h"

struct RessourceEmbarquee {
  std::string_view nom;
  std::string_view contenu;
};
extern const RessourceEmbarquee qm_ressources[];

std::string_view ressource(std::string_view nom) {
  for (const RessourceEmbarquee* r = qm_ressources; !r->nom.empty(); ++r) {
    if (r->nom == nom) return r->contenu;
  }
  return {};
}
