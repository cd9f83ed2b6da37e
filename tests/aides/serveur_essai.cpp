/*
 * Runs the server inside the test process and talks to it over real HTTP on loopback. The
 * constructor picks the port and makes the record, demarrer() must then succeed before any request
 * helper is used, and the helpers read the key or pairing code straight from the record. Bodies
 * are parsed without exceptions, so a malformed answer shows up as a test failure or a fallback
 * value.
 */
#include "aides/serveur_essai.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/appairage.h"
#include "application/demarrage.h"
#include "etat/etat.h"
#include "langue/langue.h"
#include "http/serveur.h"

using nlohmann::json;

ServeurEssai::ServeurEssai(Plateforme& pf, const std::filesystem::path& dossier, Depart depart) {
  definir_langue(false);
  port_ = port_libre();
  proprietaire_ = depart == Depart::programme ? creer_partage(dossier, port_, pf)
                                              : std::make_unique<Partage>(dossier, *nouveau_jeton(), port_, pf);
  p_ = proprietaire_.get();
  // Set again because creer_partage() may have switched to the environment's language.
  definir_langue(false);
}

ServeurEssai::~ServeurEssai() {
  // Stopped explicitly, so that the server is gone before the language changes and before the
  // record is destroyed.
  serveur_.reset();
  definir_langue(false);
}

bool ServeurEssai::demarrer() {
  const int ecoute = ouvrir_ecoute(port_);
  if (ecoute < 0) return false;
  serveur_ = std::make_unique<Serveur>(*p_, ecoute);
  return true;
}

std::string ServeurEssai::url(const std::string& chemin) const {
  return "http://127.0.0.1:" + std::to_string(port_) + chemin;
}

std::string ServeurEssai::admin() const { return "X-Admin: " + p_->cle; }

Partage& ServeurEssai::garder_pour_toujours() {
  (void)proprietaire_.release();
  // p_ still points to the record, so the other methods keep working after ownership is given up.
  return *p_;
}

std::string ServeurEssai::appairer(const std::string& user_agent) {
  std::string code;
  {
    // Access to the record ends with this block, before the request: the server that answers it
    // works on the same record in this process.
    const Lecture l(*p_);
    code = l.etat().appairage.code;
  }
  std::vector<std::string> entetes;
  if (!user_agent.empty()) entetes.push_back("User-Agent: " + user_agent);
  const ReponseTest r = http("POST", url("/api/appairer"), entetes, json{{"code", code}}.dump());
  EXPECT_EQ(r.statut, 200) << r.corps;
  const json v = json::parse(r.corps, nullptr, false);
  // An unparsable body gives a discarded value, for which is_object() is false, so the result is
  // an empty token.
  return v.is_object() && v.contains("jeton") && v["jeton"].is_string() ? v["jeton"].get<std::string>() : "";
}

ReponseTest ServeurEssai::appui(const std::string& jeton, const std::string& id) {
  return http("POST", url("/api/appui"), {"X-Jeton: " + jeton}, json{{"id", id}}.dump());
}

json ServeurEssai::vue_reglages() {
  const ReponseTest r = http("GET", url("/api/reglages"), {admin()});
  EXPECT_EQ(r.statut, 200) << r.corps;
  return json::parse(r.corps, nullptr, false);
}

std::string erreur(const ReponseTest& r) {
  const json v = json::parse(r.corps, nullptr, false);
  return v.is_object() && v.contains("erreur") ? v["erreur"].get<std::string>() : "<" + r.corps + ">";
}

json corps_json(const ReponseTest& r) {
  json v = json::parse(r.corps, nullptr, false);
  EXPECT_FALSE(v.is_discarded()) << r.corps;
  return v;
}
