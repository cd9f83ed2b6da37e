/*
 * Carries out what a key press asks for on the host platform. A press is dispatched on the type
 * held by the key's action: timers and home entities go to their own handlers with the shared
 * state, a list of steps is run one by one, and the remaining kinds go straight to the platform.
 * Steps end in that same last branch, so a list cannot contain a timer, a home entity or another
 * list. Failures travel back as a Resultat holding a translated message, and an empty Resultat
 * means success.
 */
#include "actions/actions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>
#include <type_traits>

#include "etat/etat.h"
#include "langue/langue.h"
#include "maison/maison.h"
#include "actions/minuteur.h"
#include "platform/plateforme.h"
#include "reglages/touches_clavier.h"
#include "base/utf8.h"

namespace {

// In tenths of a second, so one step waits 10 seconds at most.
constexpr uint32_t PAUSE_MAX_DIXIEMES = 100;

Resultat clavier_bloque(Plateforme& pf) { return echec(traduire(pf.message_clavier_bloque())); }

// Posts the press, then the release. A post that is not done ends the call, so a refused press is
// not followed by a release.
Resultat touche_media(Plateforme& pf, ToucheMedia touche) {
  if (!pf.acces_clavier()) return clavier_bloque(pf);
  for (bool enfoncee : {true, false}) {
    if (pf.poster_media({touche, enfoncee}) != Poste::fait) return clavier_bloque(pf);
  }
  return {};
}

// The character as the message shows it: itself, or its code for an invisible control.
std::string nommer_caractere(char32_t c) {
  // The ranges are the C0 controls, then DEL with the C1 controls; a tab, 0x09, is shown as
  // U+0009.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return code;
  }
  std::string s;
  ecrire_point(s, c);
  return s;
}

Resultat taper(Plateforme& pf, const std::string& texte) {
  if (!pf.acces_clavier()) return clavier_bloque(pf);
  const TexteTape t = pf.taper_texte(texte);
  // Only inexistante has a character to name; refuse leaves the switch and gets the same message
  // as a missing keyboard permission.
  switch (t.poste) {
    case Poste::fait:
      return {};
    case Poste::inexistante:
      return echec(traduire_avec("This keyboard layout cannot type “{}”.", nommer_caractere(t.caractere)));
    case Poste::refuse:
      break;
  }
  return clavier_bloque(pf);
}

// The kinds that need only the platform: what a step may be, besides the key kinds.
Resultat action_simple(Plateforme& pf, const Action& action) {
  // get_if gives null unless the variant holds that type, so at most one of these branches runs
  // and any other kind reaches the error at the end.
  if (const auto* r = std::get_if<Raccourci>(&action)) return envoyer_raccourci(pf, r->code, r->modificateurs);
  if (const auto* a = std::get_if<Application>(&action)) return ouvrir_application(pf, a->chemin);
  if (const auto* s = std::get_if<Son>(&action)) return commande_son(pf, s->commande);
  if (const auto* a = std::get_if<Adresse>(&action)) return ouvrir_adresse(pf, a->adresse);
  if (const auto* t = std::get_if<Texte>(&action)) return taper(pf, t->texte);
  // A file edited by hand may hold what the settings page refuses.
  return echec(traduire("A step is a shortcut, an app, a sound, an address or a text."));
}

}  // namespace

// A zero or negative duration returns at once.
void attendre_vraiment(std::chrono::milliseconds duree) {
  if (duree.count() > 0) std::this_thread::sleep_for(duree);
}

// Only timers look at long_appui; for every other kind a long press acts like a short one.
Resultat appuyer(Partage& p, const Touche& touche, bool long_appui, const Maison& maison,
                 const Attente& attendre) {
  Plateforme& pf = p.plateforme;
  return std::visit(
      [&](const auto& a) -> Resultat {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Minuteur>) {
          return appuyer_minuteur(p, touche.id, a.secondes, long_appui);
        } else if constexpr (std::is_same_v<A, ActionMaison>) {
          return appuyer_maison(p, maison, a.entite);
        } else if constexpr (std::is_same_v<A, Plusieurs>) {
          return executer_etapes(pf, a, attendre);
        } else {
          // Passes the whole variant, not the unpacked value, because action_simple does its own
          // type tests.
          return action_simple(pf, touche.action);
        }
      },
      touche.action);
}

// Steps already carried out are not undone when a later one fails. An empty list succeeds without
// doing anything.
Resultat executer_etapes(Plateforme& pf, const Plusieurs& liste, const Attente& attendre) {
  for (std::size_t i = 0; i < liste.etapes.size(); ++i) {
    const EtapeAction& e = liste.etapes[i];
    // Bounded here too: a file edited by hand is not validated, and a request must not hang.
    const uint32_t dixiemes = std::min<uint32_t>(e.pause, PAUSE_MAX_DIXIEMES);
    // A pause of 5 waits 500 ms, and one of 250 is cut to 100 and waits 10000 ms. With no pause,
    // attendre is not called at all.
    if (dixiemes > 0) attendre(std::chrono::milliseconds(std::chrono::milliseconds::rep{dixiemes} * 100));
    // The message counts from 1, so a failure at index 0 is reported as step 1.
    if (auto r = action_simple(pf, e.action); !r) return echec(message_etape(i + 1, r.erreur()));
  }
  return {};
}

Resultat ouvrir_adresse(Plateforme& pf, const std::string& adresse) {
  if (!pf.ouvrir_adresse(adresse)) return echec(traduire("This address does not open."));
  return {};
}

Resultat envoyer_raccourci(Plateforme& pf, std::string_view nom, const Modificateurs& m) {
  // The permission comes first, so a blocked keyboard is reported even for an unknown name.
  if (!pf.acces_clavier()) return clavier_bloque(pf);
  if (!chercher_touche_clavier(nom)) return echec(traduire(pf.message_touche_absente()));
  EvenementTouche e;
  e.touche = std::string(nom);
  e.modificateurs = {m.ctrl, m.alt, m.maj, m.meta};
  // The same event is posted twice, so the release carries the same key and modifiers as the
  // press.
  for (bool enfoncee : {true, false}) {
    e.enfoncee = enfoncee;
    switch (pf.poster_touche(e)) {
      case Poste::fait:
        break;
      case Poste::inexistante:
        return echec(traduire(pf.message_touche_absente()));
      case Poste::refuse:
        return clavier_bloque(pf);
    }
  }
  return {};
}

Resultat commande_son(Plateforme& pf, CommandeSon c) {
  switch (c) {
    case CommandeSon::plus:
    case CommandeSon::moins:
    case CommandeSon::muet: {
      // Mute is a toggle, while louder and quieter share one call with a signed step.
      const bool fait = c == CommandeSon::muet ? pf.basculer_muet() : pf.regler_volume(c == CommandeSon::plus ? 6 : -6);
      if (!fait) return echec(traduire(pf.message_volume()));
      return {};
    }
    case CommandeSon::lecture:
      return touche_media(pf, ToucheMedia::lecture);
    case CommandeSon::suivant:
      return touche_media(pf, ToucheMedia::suivant);
    case CommandeSon::precedent:
      return touche_media(pf, ToucheMedia::precedent);
  }
  return {};
}

Resultat ouvrir_application(Plateforme& pf, const std::string& chemin) {
  if (!pf.ouvrir_application(chemin)) return echec(traduire("This app does not open."));
  return {};
}

void chercher_applications(Plateforme& pf, const std::filesystem::path& dossier, std::vector<Appli>& liste,
                           bool sous_dossiers) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dossier, ec);
  // A folder that cannot be opened adds nothing to the list and reports no error.
  if (ec) return;
  std::string base = dossier.string();
  if (base.empty() || base.back() != '/') base += '/';
  // Failures while advancing go to ec instead of being thrown, and the entries found so far are
  // kept.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string nom = it->path().filename().string();
    const std::string chemin = base + nom;
    // An entry recognised as an app is not searched further, even if it is itself a folder or its
    // name was rejected as text.
    if (auto appli = pf.nom_application(chemin, nom)) {
      // The list travels as JSON and the path comes back to open the app: both must be text.
      if (utf8_valide(*appli) && utf8_valide(chemin)) liste.push_back({std::move(*appli), chemin});
      continue;
    }
    std::error_code ec_dossier;
    // The false passed down stops the search one level below the starting folder. An entry whose
    // status cannot be read counts as not being a folder.
    if (sous_dossiers && std::filesystem::is_directory(chemin, ec_dossier))
      chercher_applications(pf, chemin, liste, false);
  }
}
