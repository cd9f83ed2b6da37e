// What the tray costs: resident memory and CPU time of the real program idling in tray mode
// on a private session bus with the test watcher, beside the same program headless; and how
// long Quit from the menu takes to end the process.
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aides/aides.h"
#include "aides/bus_prive.h"
#include "processus.h"

namespace {

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

// Only the difference between two ms_cpu readings around the 10 s sleep is reported, so start-up
// work stays out. The percentage is of one core: ms / (1000 * s) * 100 reduces to ms / (10 * s),
// so 25 ms prints 0.250 %.
void mesurer(const char* nom, pid_t pid, const std::string& base) {
  http("GET", base + "/");  // one request, so the server is fully warmed up
  // Lets the work set off by that request settle before the first CPU reading.
  std::this_thread::sleep_for(1s);
  const double avant = ms_cpu(pid);
  const int secondes = 10;
  std::this_thread::sleep_for(std::chrono::seconds(secondes));
  const double ms = ms_cpu(pid) - avant;
  std::printf("%s: RSS%s, peak%s, threads%s, anonymous memory%s\n", nom, champ_proc(pid, "status", "VmRSS").c_str(),
              champ_proc(pid, "status", "VmHWM").c_str(), champ_proc(pid, "status", "Threads").c_str(),
              champ_proc(pid, "smaps_rollup", "Pss_Anon").c_str());
  std::printf("%s: %.1f ms of CPU over %d s (%.3f %%)\n", nom, ms, secondes, ms / (10.0 * secondes));
}

// Opens a separate connection to the private bus, whose reference the caller must release. The
// message-bus flag makes GLib send the Hello a bus requires before it routes calls. Null on
// failure, with the error dropped.
GDBusConnection* connexion(const std::string& adresse) {
  return g_dbus_connection_new_for_address_sync(
      adresse.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

bool appeler(GDBusConnection* c, const std::string& service, const char* methode, GVariant* parametres) {
  // A floating parametres is consumed here, so callers must not unref it. The wait is capped at
  // 10000 ms; an error or a timeout gives a null reply, returned as false.
  GVariant* r = g_dbus_connection_call_sync(c, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", methode,
                                            parametres, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (r) g_variant_unref(r);
  return r != nullptr;
}

// Sorts a copy, so the caller's samples keep their order. An even count gives the upper middle:
// 100 samples return v[50], the 51st smallest.
double mediane(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  BusPrive bus;
  Veilleur veilleur(QM_VEILLEUR, bus);
  if (!veilleur.pret()) {
    std::puts("bench_barre: the test watcher did not start");
    return 1;
  }
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");

  {
    ProgrammeBarre q(bus.adresse(), d.chemin());
    const auto service = veilleur.inscription(20s);
    if (!service) {
      std::puts("bench_barre: the item was not registered");
      return 1;
    }
    mesurer("tray", q.enfant().pid(), q.base());
  }
  {
    Programme q({"QUILLMARSH_PORT=" + std::to_string(port_libre()), "QUILLMARSH_DOSSIER=" + d.chemin().string()});
    if (q.port() == 0) {
      std::puts("bench_barre: the headless program did not start");
      return 1;
    }
    mesurer("headless", q.pid(), q.base());
  }

  // A tray opening the menu (GetLayout), and Quit: from the click to the end of the process.
  std::vector<double> menus, quitter;
  // Quit ends the program, so each round starts a new one: at most 5 quit times and 100 layout
  // times.
  for (int i = 0; i < 5; ++i) {
    ProgrammeBarre q(bus.adresse(), d.chemin());
    const auto service = veilleur.inscription(20s);
    if (!service) break;
    GDBusConnection* c = connexion(bus.adresse());
    for (int k = 0; k < 20; ++k) {
      const auto t0 = Horloge::now();
      // Item 0 is the menu's root, -1 asks for every depth, and the empty array for all
      // properties.
      appeler(c, *service, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
      menus.push_back(std::chrono::duration<double, std::milli>(Horloge::now() - t0).count());
    }
    const auto t0 = Horloge::now();
    // 3 is the item's id and must stay that of Quit in the program's menu. The clock already runs,
    // so the call itself is included.
    appeler(c, *service, "Event", g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u));
    const auto fin = q.enfant().attendre_fin(10s);
    if (fin) quitter.push_back(std::chrono::duration<double, std::milli>(Horloge::now() - t0).count());
    g_object_unref(c);
  }
  std::printf("menu layout read by a tray: median %.2f ms over %zu\n", mediane(menus), menus.size());
  std::printf("Quit clicked to process ended: median %.1f ms over %zu runs\n", mediane(quitter), quitter.size());
  return 0;
}
