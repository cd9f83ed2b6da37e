// The settings page's app list on this machine's real apps: without icons, with each app's
// icon looked up on its own (the themes read again for every app), and with one lookup for the
// whole list (what the program does), the icon files read and checked in both. Linux only:
// the Mac draws icons through the workspace, once per bundle version.
#ifdef __linux__
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/icones_linux.h"
#include "platform/linux/plateforme_linux.h"
#include "reglages/images.h"

namespace {

namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

constexpr int TOURS = 15;

double ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The app entries as the list finds them: each folder and its immediate subfolders.
std::vector<fs::path> entrees(const std::vector<fs::path>& dossiers) {
  std::vector<fs::path> r;
  auto parcourir = [&r](const fs::path& d, bool sous, auto& soi) -> void {
    std::error_code ec;
    for (fs::directory_iterator it(d, ec), fin; !ec && it != fin; it.increment(ec)) {
      const std::string nom = it->path().filename().string();
      if (nom_entree_bureau(it->path(), nom)) r.push_back(it->path());
      else if (sous && it->is_directory(ec)) soi(it->path(), false, soi);
    }
  };
  for (const auto& d : dossiers) parcourir(d, true, parcourir);
  return r;
}

// Reads and checks each icon file once; returns how many are shown.
std::size_t lire(const std::vector<std::optional<fs::path>>& fichiers) {
  std::map<fs::path, bool> lus;
  std::size_t montrees = 0;
  for (const auto& f : fichiers) {
    if (!f) continue;
    auto [it, nouveau] = lus.try_emplace(*f, false);
    if (nouveau) it->second = lire_icone(*f).has_value();
    if (it->second) ++montrees;
  }
  return montrees;
}

double mediane(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const LireVariable env = environnement_du_processus();
  const auto dossiers = dossiers_applications_linux(env);
  std::vector<double> sans, une_par_appli, une_par_liste, themes_seuls;
  std::size_t applis = 0, montrees = 0;
  for (int tour = 0; tour < TOURS; ++tour) {
    auto debut = Horloge::now();
    applis = entrees(dossiers).size();
    sans.push_back(ms(Horloge::now() - debut));

    debut = Horloge::now();
    {
      const auto liste = entrees(dossiers);
      std::vector<std::optional<fs::path>> fichiers;
      for (const auto& e : liste) fichiers.push_back(icone_application(e, reglages_icones(env)));
      lire(fichiers);
    }
    une_par_appli.push_back(ms(Horloge::now() - debut));

    debut = Horloge::now();
    {
      const auto liste = entrees(dossiers);
      const ThemesIcones themes(reglages_icones(env));
      std::vector<std::optional<fs::path>> fichiers;
      for (const auto& e : liste) fichiers.push_back(themes.icone_application(e));
      montrees = lire(fichiers);
    }
    une_par_liste.push_back(ms(Horloge::now() - debut));

    debut = Horloge::now();
    { const ThemesIcones themes(reglages_icones(env)); }
    themes_seuls.push_back(ms(Horloge::now() - debut));
  }
  std::printf("app list of %zu apps (%zu with an icon shown), median of %d rounds:\n", applis, montrees, TOURS);
  std::printf("  without icons                    %8.2f ms\n", mediane(sans));
  std::printf("  icons, themes read for each app  %8.2f ms\n", mediane(une_par_appli));
  std::printf("  icons, themes read once per list %8.2f ms\n", mediane(une_par_liste));
  std::printf("  of which reading the themes      %8.2f ms\n", mediane(themes_seuls));
  return 0;
}
#else
#include <cstdio>
int main() {
  std::puts("bench_icones: the icon theme lookup is Linux's");
  return 0;
}
#endif
