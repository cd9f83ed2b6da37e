/*
 * Carries out a press on a Home Assistant key and builds the device list for the settings. A press
 * goes from entity id to domain to service, then calls it and refreshes the shared state. The list
 * goes from the fetched states through a filter on DOMAINES to a sort by name.
 */
#include "maison/maison.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "langue/langue.h"
#include "maison/maison_client.h"
#include "maison/maison_domaines.h"
#include "maison/maison_veille.h"
#include "base/utf8.h"

Resultat appuyer_maison(Partage& p, const Maison& maison, const std::string& entite) {
  if (maison.url.empty()) return echec(traduire("Home Assistant is not connected yet."));
  const std::string_view domaine = domaine_de(entite);
  const std::string_view service = service_de(domaine);
  // Nothing to call still counts as success: "sensor.salon" has the domain "sensor", whose service
  // is empty, so no request is sent.
  if (service.empty()) return {};
  auto appel = appeler_service(maison, std::string(domaine), std::string(service), entite);
  if (!appel) return echec(appel.erreur());
  // Lets the device settle, so the state read back is the new one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rafraichir(p, maison, {entite});
  return {};
}

Attendu<std::vector<Entite>> liste_entites(const Maison& maison) {
  auto etats = lire_etats(maison);
  if (!etats) return echec(etats.erreur());
  return entites_de(*etats);
}

std::vector<Entite> entites_de(const nlohmann::json& etats) {
  std::vector<std::pair<std::string, Entite>> gardees;  // lowered name, entry
  if (!etats.is_array()) return {};
  for (const nlohmann::json& etat : etats) {
    if (!etat.is_object()) continue;
    auto id = etat.find("entity_id");
    if (id == etat.end() || !id->is_string()) continue;
    const std::string& entite = id->get_ref<const std::string&>();
    if (std::none_of(std::begin(DOMAINES), std::end(DOMAINES),
                     [&](const Domaine& d) { return d.nom == domaine_de(entite); }))
      continue;
    // The id stands in as the name when friendly_name is missing or not a string.
    std::string nom = entite;
    if (auto attributs = etat.find("attributes"); attributs != etat.end() && attributs->is_object()) {
      if (auto n = attributs->find("friendly_name"); n != attributs->end() && n->is_string())
        nom = n->get<std::string>();
    }
    // Lowered once per entry rather than at each comparison, and before nom is moved away below.
    std::string cle = minuscules(nom);
    gardees.emplace_back(std::move(cle), Entite{entite, std::move(nom)});
  }
  // Stable, so names that differ only by case, such as "Lampe" and "lampe", keep the order of the
  // answer.
  std::stable_sort(gardees.begin(), gardees.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entite> liste;
  liste.reserve(gardees.size());
  for (auto& g : gardees) liste.push_back(std::move(g.second));
  return liste;
}
