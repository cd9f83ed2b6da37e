// The real binary in tray mode on a private session bus with a test StatusNotifierWatcher:
// the item and its menu as a tray reads them, the icon at every side and in the form the
// desktop asks for (the watcher plays the settings portal too), the language switch, opening
// (through a page that forwards to the settings address) from the menu or a click on the
// item, quitting from the menu, and every way of having no tray.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "aides/aides.h"
#include "aides/bus_prive.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct LibererVariant {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, LibererVariant>;

// GVariant's own text form, with types where they are not plain to see.
std::string imprimer(GVariant* v) {
  gchar* t = g_variant_print(v, TRUE);
  std::string r = t;
  g_free(t);
  return r;
}

// A tray's side of the bus: calls to the item, and the menu's LayoutUpdated signals.
class Plateau {
 public:
  explicit Plateau(const std::string& adresse) : contexte_(g_main_context_new()) {
    g_main_context_push_thread_default(contexte_);
    bus_ = g_dbus_connection_new_for_address_sync(
        adresse.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Plateau() {
    if (abonnement_) g_dbus_connection_signal_unsubscribe(bus_, abonnement_);
    if (abonnement_icones_) g_dbus_connection_signal_unsubscribe(bus_, abonnement_icones_);
    if (bus_) g_object_unref(bus_);
    g_main_context_pop_thread_default(contexte_);
    g_main_context_unref(contexte_);
  }
  bool connecte() const { return bus_ != nullptr; }

  // The reply, or none with the D-Bus error's message in `erreur`.
  Variant appeler(const std::string& service, const char* chemin, const char* interface, const char* methode,
                  GVariant* parametres, std::string* erreur = nullptr) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, service.c_str(), chemin, interface, methode, parametres,
                                              nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &e);
    if (!r && erreur) *erreur = e->message;
    g_clear_error(&e);
    return Variant(r);
  }
  Variant propriete(const std::string& service, const char* nom) {
    auto r = appeler(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", nom));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r.get(), "(v)", &v);
    return Variant(v);
  }
  std::string texte(const std::string& service, const char* nom) {
    auto v = propriete(service, nom);
    if (!v) return "(none)";
    return g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH)
               ? g_variant_get_string(v.get(), nullptr)
               : imprimer(v.get());
  }
  // The menu as (id, label) pairs; a separator's label is "-".
  std::vector<std::pair<int, std::string>> menu(const std::string& service) {
    std::vector<std::pair<int, std::string>> r;
    auto rep = appeler(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!rep) return r;
    Variant racine(g_variant_get_child_value(rep.get(), 1));
    Variant enfants(g_variant_get_child_value(racine.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(enfants.get()); ++i) {
      Variant v(g_variant_get_child_value(enfants.get(), i));
      Variant e(g_variant_get_variant(v.get()));
      gint32 id = 0;
      g_variant_get_child(e.get(), 0, "i", &id);
      Variant props(g_variant_get_child_value(e.get(), 1));
      const gchar* texte = nullptr;
      if (g_variant_lookup(props.get(), "label", "&s", &texte))
        r.emplace_back(id, texte);
      else if (g_variant_lookup(props.get(), "type", "&s", &texte) && std::string(texte) == "separator")
        r.emplace_back(id, "-");
    }
    return r;
  }
  bool cliquer(const std::string& service, int id, std::string* erreur = nullptr) {
    return appeler(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), erreur) != nullptr;
  }

  void suivre_mises_en_page(const std::string& service) {
    abonnement_ = g_dbus_connection_signal_subscribe(
        bus_, service.c_str(), "com.canonical.dbusmenu", "LayoutUpdated", "/MenuBar", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer moi) {
          ++static_cast<Plateau*>(moi)->mises_en_page_;
        },
        this, nullptr);
    // The match rule is in place once the bus has answered something after it.
    appeler("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
  }
  void suivre_nouvelles_icones(const std::string& service) {
    abonnement_icones_ = g_dbus_connection_signal_subscribe(
        bus_, service.c_str(), "org.kde.StatusNotifierItem", "NewIcon", "/StatusNotifierItem", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer moi) {
          ++static_cast<Plateau*>(moi)->nouvelles_icones_;
        },
        this, nullptr);
    appeler("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
  }
  // Serves the signals that came, until `n` NewIcon were seen or the time is up.
  int attendre_nouvelles_icones(int n, std::chrono::milliseconds limite) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (nouvelles_icones_ < n && std::chrono::steady_clock::now() < fin) {
      while (g_main_context_iteration(contexte_, FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
    return nouvelles_icones_;
  }
  // Serves the signals that came, until `n` LayoutUpdated were seen or the time is up.
  int attendre_mises_en_page(int n, std::chrono::milliseconds limite) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (mises_en_page_ < n && std::chrono::steady_clock::now() < fin) {
      while (g_main_context_iteration(contexte_, FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
    return mises_en_page_;
  }

 private:
  GMainContext* contexte_;
  GDBusConnection* bus_ = nullptr;
  guint abonnement_ = 0;
  int mises_en_page_ = 0;
  guint abonnement_icones_ = 0;
  int nouvelles_icones_ = 0;
};

std::string commande(const std::string& ligne) {
  std::string sortie;
  FILE* f = popen(ligne.c_str(), "r");
  if (!f) return sortie;
  char b[4096];
  for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) sortie.append(b, n);
  pclose(f);
  return sortie;
}

ReponseTest reglages(const ProgrammeBarre& q, const std::string& cle, const std::string& chemin = "",
                     const std::string& corps = "") {
  return http(corps.empty() ? "GET" : "POST", q.base() + "/api/reglages" + chemin,
              {"X-Admin: " + cle, "Content-Type: application/json"}, corps);
}

std::string cle_de(const std::string& adresse) {
  const auto i = adresse.find("#cle=");
  return i == std::string::npos ? std::string() : adresse.substr(i + 5);
}

// One pixmap of IconPixmap: its side and its pixels as ARGB words.
struct Pixmap {
  int cote = 0;
  std::vector<uint32_t> argb;
  uint32_t operator()(int x, int y) const { return argb[static_cast<size_t>(y) * cote + x]; }
};

std::vector<Pixmap> pixmaps_de(Plateau& plateau, const std::string& service) {
  std::vector<Pixmap> r;
  auto tous = plateau.propriete(service, "IconPixmap");
  if (!tous) return r;
  for (gsize i = 0; i < g_variant_n_children(tous.get()); ++i) {
    Variant pixmap(g_variant_get_child_value(tous.get(), i));
    gint32 largeur = 0, hauteur = 0;
    g_variant_get_child(pixmap.get(), 0, "i", &largeur);
    g_variant_get_child(pixmap.get(), 1, "i", &hauteur);
    Variant octets(g_variant_get_child_value(pixmap.get(), 2));
    gsize n = 0;
    const auto* px = static_cast<const uint8_t*>(g_variant_get_fixed_array(octets.get(), &n, 1));
    EXPECT_EQ(largeur, hauteur);
    EXPECT_EQ(n, static_cast<gsize>(largeur) * hauteur * 4) << largeur;
    if (largeur != hauteur || n != static_cast<gsize>(largeur) * hauteur * 4) continue;
    Pixmap p{largeur, {}};
    // Bytes in network order: A, R, G, B.
    for (gsize j = 0; j < n; j += 4)
      p.argb.push_back((uint32_t{px[j]} << 24) | (uint32_t{px[j + 1]} << 16) | (uint32_t{px[j + 2]} << 8) | px[j + 3]);
    r.push_back(std::move(p));
  }
  return r;
}

std::vector<int> cotes(const std::vector<Pixmap>& v) {
  std::vector<int> r;
  for (const auto& p : v) r.push_back(p.cote);
  return r;
}

// The clear areas, as a person sees them (opacity under one half), 4-connected: the
// surroundings and the six holes of the keypad when every hole stands apart.
int zones_claires(const Pixmap& p) {
  std::vector<bool> vu(p.argb.size(), false);
  auto clair = [&p](int x, int y) { return (p(x, y) >> 24) < 0x80; };
  int zones = 0;
  for (int y0 = 0; y0 < p.cote; ++y0) {
    for (int x0 = 0; x0 < p.cote; ++x0) {
      if (vu[y0 * p.cote + x0] || !clair(x0, y0)) continue;
      ++zones;
      std::vector<std::pair<int, int>> pile = {{x0, y0}};
      vu[y0 * p.cote + x0] = true;
      while (!pile.empty()) {
        const auto [x, y] = pile.back();
        pile.pop_back();
        for (const auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int a = x + dx, b = y + dy;
          if (a < 0 || b < 0 || a >= p.cote || b >= p.cote || vu[b * p.cote + a] || !clair(a, b)) continue;
          vu[b * p.cote + a] = true;
          pile.emplace_back(a, b);
        }
      }
    }
  }
  return zones;
}

// The distinct colours of the pixels with any ink, opacity included.
std::set<uint32_t> encres(const Pixmap& p) {
  std::set<uint32_t> r;
  for (uint32_t c : p.argb)
    if (c >> 24) r.insert(c);
  return r;
}

const std::vector<int> COTES = {16, 22, 24, 32, 44, 48};

const std::vector<std::pair<int, std::string>> MENU_ANGLAIS = {
    {1, "Open settings…"}, {2, "-"}, {3, "Quit Quillmarsh"}};

}  // namespace

TEST(BarreReelle, TheTrayShowsTheIconAndAMenuThatOpensChangesLanguageAndQuits) {
  BusPrive bus;
  Veilleur veilleur(QM_VEILLEUR, bus);
  ASSERT_TRUE(veilleur.pret());
  DossierTemporaire d;
  ProgrammeBarre q(bus.adresse(), d / "donnees", {"QUILLMARSH_LANGUE=en"});

  const auto service = veilleur.inscription(20s);
  ASSERT_TRUE(service);
  EXPECT_EQ(*service, "org.kde.StatusNotifierItem-" + std::to_string(q.enfant().pid()) + "-1");

  // First start: the settings page opens at once, at this run's address.
  ASSERT_TRUE(q.attendre_ouvertes(1, 10s));
  const std::string adresse = q.ouvertes()[0];
  EXPECT_TRUE(std::regex_match(adresse, std::regex("http://127\\.0\\.0\\.1:" + std::to_string(q.port()) +
                                                   "/reglages#cle=[A-Za-z0-9_-]{32}")))
      << adresse;
  const std::string cle = cle_de(adresse);
  // xdg-open was given a page that forwards there, not the address with its key.
  EXPECT_EQ(q.arguments()[0].find(cle), std::string::npos) << q.arguments()[0];

  Plateau plateau(bus.adresse());
  ASSERT_TRUE(plateau.connecte());
  EXPECT_EQ(plateau.texte(*service, "Category"), "ApplicationStatus");
  EXPECT_EQ(plateau.texte(*service, "Status"), "Active");
  EXPECT_EQ(plateau.texte(*service, "Title"), "Quillmarsh");
  EXPECT_EQ(plateau.texte(*service, "ItemIsMenu"), "true");
  EXPECT_EQ(plateau.texte(*service, "Menu"), "/MenuBar");
  EXPECT_EQ(plateau.texte(*service, "ToolTip"), "('', @a(iiay) [], 'Quillmarsh', '')");

  // The icon: an ARGB32 pixmap at every side a tray may want, none of them scaled; the
  // theme icon is not installed here, so it has no name.
  EXPECT_EQ(plateau.texte(*service, "IconName"), "");
  const auto pixmaps = pixmaps_de(plateau, *service);
  ASSERT_EQ(cotes(pixmaps), COTES);
  const Pixmap& argb = pixmaps[4];
  EXPECT_EQ(argb(12, 16), 0x00000000u);  // a top hole
  EXPECT_EQ(argb(30, 26), 0x00000000u);  // a bottom hole
  EXPECT_EQ(argb(12, 20), 0x33000000u);  // the row under a top hole
  EXPECT_EQ(argb(21, 23), 0x33000000u);  // the row over a bottom hole
  EXPECT_EQ(argb(6, 20), 0xff000000u);   // the body, opaque black
  EXPECT_EQ(argb(17, 21), 0xff000000u);
  EXPECT_EQ(argb(1, 1), 0x00000000u);    // outside the keypad

  // What a person without a tray library would use to look: gdbus itself.
  const std::string outil = "gdbus call --address '" + bus.adresse() + "' --dest " + *service +
                            " --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get"
                            " org.kde.StatusNotifierItem Id";
  EXPECT_EQ(commande(outil), "(<'quillmarsh'>,)\n");

  EXPECT_EQ(plateau.menu(*service), MENU_ANGLAIS);

  // The language switched in the settings page: the tray is told, and reads French next.
  plateau.suivre_mises_en_page(*service);
  ASSERT_EQ(reglages(q, cle, "/langue", R"({"langue":"fr"})").statut, 200);
  EXPECT_GE(plateau.attendre_mises_en_page(1, 10s), 1);
  EXPECT_EQ(plateau.menu(*service), (std::vector<std::pair<int, std::string>>{
                                        {1, "Ouvrir les réglages…"}, {2, "-"}, {3, "Quitter Quillmarsh"}}));

  // "Open settings…" opens the same address again.
  ASSERT_TRUE(plateau.cliquer(*service, 1));
  ASSERT_TRUE(q.attendre_ouvertes(2, 10s));
  EXPECT_EQ(q.ouvertes(), (std::vector<std::string>{adresse, adresse}));

  // A tablet waits in a long poll while the user quits.
  const json vue = json::parse(reglages(q, cle).corps);
  ReponseTest appairage = http("POST", q.base() + "/api/appairer", {"User-Agent: iPad"},
                               json{{"code", vue.at("code")}}.dump());
  ASSERT_EQ(appairage.statut, 200) << appairage.corps;
  const std::string jeton = json::parse(appairage.corps).at("jeton");
  ReponseTest etat = http("GET", q.base() + "/api/etat", {"X-Jeton: " + jeton});
  ASSERT_EQ(etat.statut, 200);
  const uint64_t version = json::parse(etat.corps).at("version");
  ReponseTest attente;
  std::thread tablette([&] {
    attente = http("GET", q.base() + "/api/etat?version=" + std::to_string(version), {"X-Jeton: " + jeton});
  });
  std::this_thread::sleep_for(300ms);  // most likely inside its 20 s wait by now

  ASSERT_TRUE(plateau.cliquer(*service, 3));
  // Well under the poll's 20 s: the process does not wait for the request.
  const auto statut = q.enfant().attendre_fin(10s);
  tablette.join();
  ASSERT_TRUE(statut.has_value());
  EXPECT_EQ(*statut, 0);
  EXPECT_EQ(attente.statut, 0);  // the connection went with the process
  EXPECT_TRUE(veilleur.enfant().attendre_ligne("retire " + *service, 10s).has_value());
  EXPECT_EQ(q.enfant().lignes(), std::vector<std::string>{});  // nothing on the console
  EXPECT_EQ(q.ouvertes().size(), 2u);
}

// What a tray may ask besides the layout; none of it opens anything.
TEST(BarreReelle, OtherMenuQuestions) {
  BusPrive bus;
  Veilleur veilleur(QM_VEILLEUR, bus);
  ASSERT_TRUE(veilleur.pret());
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");
  ProgrammeBarre q(bus.adresse(), d.chemin());
  const auto service = veilleur.inscription(20s);
  ASSERT_TRUE(service);
  Plateau plateau(bus.adresse());

  struct Cas {
    const char* methode;
    GVariant* parametres;
    std::string reponse;  // printed reply, or "erreur" for a D-Bus error
  };
  auto noms = [](std::vector<const char*> v) { return g_variant_new_strv(v.data(), static_cast<gssize>(v.size())); };
  auto ids = [](std::vector<int32_t> v) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, v.data(), v.size(), sizeof(int32_t));
  };
  const Cas cas[] = {
      {"GetLayout", g_variant_new("(ii@as)", 3, -1, noms({})),
       "(uint32 1, (3, {'label': <'Quit Quillmarsh'>, 'enabled': <true>, 'visible': <true>}, @av []))"},
      {"GetLayout", g_variant_new("(ii@as)", 0, 0, noms({"label"})), "(uint32 1, (0, @a{sv} {}, @av []))"},
      {"GetLayout", g_variant_new("(ii@as)", 7, -1, noms({})), "erreur"},
      {"GetGroupProperties", g_variant_new("(@ai@as)", ids({1, 3, 9}), noms({"label"})),
       "([(1, {'label': <'Open settings…'>}), (3, {'label': <'Quit Quillmarsh'>})],)"},
      {"GetProperty", g_variant_new("(is)", 2, "type"), "(<'separator'>,)"},
      {"GetProperty", g_variant_new("(is)", 1, "icon-name"), "erreur"},
      {"AboutToShow", g_variant_new("(i)", 0), "(false,)"},
      {"AboutToShowGroup", g_variant_new("(@ai)", ids({1, 42})), "(@ai [], [42])"},
      {"Event", g_variant_new("(isvu)", 42, "clicked", g_variant_new_int32(0), 0u), "erreur"},
      {"Event", g_variant_new("(isvu)", 1, "hovered", g_variant_new_int32(0), 0u), "()"},
      {"Event", g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u), "()"},  // the separator
      {"EventGroup",
       g_variant_new_parsed("([(42, 'clicked', <0>, uint32 0), (1, 'opened', <0>, uint32 0)],)"), "([42],)"},
  };
  for (const Cas& c : cas) {
    std::string erreur;
    auto r = plateau.appeler(*service, "/MenuBar", "com.canonical.dbusmenu", c.methode, c.parametres, &erreur);
    const std::string lu = r ? imprimer(r.get()) : "erreur";
    EXPECT_EQ(lu, c.reponse) << c.methode << " " << erreur;
  }
  auto version = plateau.appeler(*service, "/MenuBar", "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"));
  ASSERT_TRUE(version);
  EXPECT_EQ(imprimer(version.get()), "(<uint32 3>,)");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(q.ouvertes(), std::vector<std::string>{});
  EXPECT_EQ(q.enfant().lignes(), std::vector<std::string>{});
}

// ItemIsMenu asks a tray to show the menu on a click, but some send the click to the item:
// either click opens the settings page, as "Open settings…" does. Other calls open nothing.
TEST(BarreReelle, AClickOnTheItemOpensTheSettings) {
  BusPrive bus;
  Veilleur veilleur(QM_VEILLEUR, bus);
  ASSERT_TRUE(veilleur.pret());
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");
  ProgrammeBarre q(bus.adresse(), d.chemin());
  const auto service = veilleur.inscription(20s);
  ASSERT_TRUE(service);
  Plateau plateau(bus.adresse());
  EXPECT_EQ(plateau.texte(*service, "ItemIsMenu"), "true");

  auto appeler = [&](const char* methode, GVariant* parametres) {
    return plateau.appeler(*service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", methode, parametres) !=
           nullptr;
  };
  EXPECT_TRUE(appeler("Scroll", g_variant_new("(is)", 120, "vertical")));
  EXPECT_TRUE(appeler("ContextMenu", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(appeler("Activate", g_variant_new("(ii)", 10, 10)));
  ASSERT_TRUE(q.attendre_ouvertes(1, 10s));
  EXPECT_TRUE(appeler("SecondaryActivate", g_variant_new("(ii)", 0, 0)));
  ASSERT_TRUE(q.attendre_ouvertes(2, 10s));
  ASSERT_TRUE(plateau.cliquer(*service, 1));
  ASSERT_TRUE(q.attendre_ouvertes(3, 10s));
  std::this_thread::sleep_for(500ms);
  const auto ouvertes = q.ouvertes();
  ASSERT_EQ(ouvertes.size(), 3u);
  EXPECT_TRUE(std::regex_match(ouvertes[0], std::regex("http://127\\.0\\.0\\.1:" + std::to_string(q.port()) +
                                                       "/reglages#cle=[A-Za-z0-9_-]{32}")))
      << ouvertes[0];
  EXPECT_EQ(ouvertes, std::vector<std::string>(3, ouvertes[0]));
  EXPECT_EQ(q.enfant().lignes(), std::vector<std::string>{});
}

// Every side is drawn for itself: the six holes stand apart at 16 px as at 48, and up to
// 24 px a pixel is ink or nothing, so that a tray that shows it as it is has no grey.
TEST(BarreReelle, ThePixmapsAreSharpAtEverySide) {
  BusPrive bus;
  Veilleur veilleur(QM_VEILLEUR, bus);
  ASSERT_TRUE(veilleur.pret());
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");
  ProgrammeBarre q(bus.adresse(), d.chemin());
  const auto service = veilleur.inscription(20s);
  ASSERT_TRUE(service);
  Plateau plateau(bus.adresse());
  const auto pixmaps = pixmaps_de(plateau, *service);
  ASSERT_EQ(cotes(pixmaps), COTES);
  for (const Pixmap& p : pixmaps) {
    SCOPED_TRACE(p.cote);
    EXPECT_EQ(zones_claires(p), 7);
    const auto e = encres(p);
    if (p.cote <= 24) EXPECT_EQ(e, std::set<uint32_t>{0xff000000u});
    EXPECT_TRUE(e.count(0xff000000u));
    for (uint32_t c : e) EXPECT_EQ(c & 0xffffff, 0u) << std::hex << c;  // black, of any opacity
    // The ink covers the middle and keeps the keypad's proportions.
    int x0 = p.cote, x1 = -1, y0 = p.cote, y1 = -1;
    for (int y = 0; y < p.cote; ++y)
      for (int x = 0; x < p.cote; ++x)
        if (p(x, y) >> 24) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    const double largeur = x1 - x0 + 1, hauteur = y1 - y0 + 1;
    EXPECT_GE(largeur, 0.75 * p.cote);
    EXPECT_NEAR(hauteur / largeur, 28.0 / 36, 0.1);
    EXPECT_LE(std::abs((x0 + x1) - (p.cote - 1)), 1);
    EXPECT_LE(std::abs((y0 + y1) - (p.cote - 1)), 1);
  }
}

// The icon follows the desktop: the theme's symbolic icon by name where it is installed,
// and light pixmaps when the desktop asks for a dark style (the settings portal's
// color-scheme, and GTK's theme where the portal has no preference).
TEST(BarreReelle, TheIconFollowsTheDesktop) {
  struct Cas {
    const char* nom;
    std::vector<std::string> veilleur;  // its options
    const char* symbolique;             // where the theme icon is installed, under a data folder; "" none
    const char* gtk;                    // settings.ini of GTK 3; "" none
    std::vector<std::string> env;
    bool clair;  // the light pixmaps
  };
  const std::string NOM = "org.quillmarsh.Quillmarsh-symbolic";
  const Cas cas[] = {
      {"nothing said", {}, "", "", {}, false},
      {"the symbolic icon installed", {}, "icons/hicolor/symbolic/apps/", "", {}, false},
      {"installed as scalable", {}, "icons/hicolor/scalable/apps/", "", {}, false},
      {"elsewhere than hicolor", {}, "icons/Adwaita/symbolic/apps/", "", {}, false},
      {"the portal prefers dark", {"--portail=1"}, "", "", {}, true},
      {"the portal prefers light", {"--portail=2"}, "", "[Settings]\ngtk-theme-name=Adwaita-dark\n", {}, false},
      {"the portal has no preference", {"--portail=0"}, "", "[Settings]\ngtk-theme-name=Adwaita-dark\n", {}, true},
      {"a dark GTK theme", {}, "", "[Settings]\ngtk-theme-name=Arc-Dark\n", {}, true},
      {"GTK prefers dark", {}, "", "[Settings]\ngtk-application-prefer-dark-theme=true\n", {}, true},
      {"a light GTK theme", {}, "", "[Settings]\ngtk-theme-name=Adwaita\n", {}, false},
      {"GTK_THEME", {}, "", "[Settings]\ngtk-theme-name=Adwaita\n", {"GTK_THEME=Adwaita:dark"}, true},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    BusPrive bus;
    Veilleur veilleur(QM_VEILLEUR, bus, c.veilleur);
    ASSERT_TRUE(veilleur.pret());
    DossierTemporaire d;
    ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");
    std::vector<std::string> env = c.env;
    if (*c.symbolique) {
      std::filesystem::create_directories(d / "partage" / c.symbolique);
      ecrire_fichier(d / "partage" / c.symbolique / (NOM + ".svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
      env.push_back("XDG_DATA_DIRS=/nulle/part:" + (d / "partage").string());
    }
    if (*c.gtk) {
      std::filesystem::create_directories(d / "config" / "gtk-3.0");
      ecrire_fichier(d / "config" / "gtk-3.0" / "settings.ini", c.gtk);
      env.push_back("XDG_CONFIG_HOME=" + (d / "config").string());
    }
    ProgrammeBarre q(bus.adresse(), d / "donnees", env);
    ASSERT_TRUE(q.attendre_ouvertes(1, 20s));  // a first start: the page opens, nothing else says so
    const auto service = veilleur.inscription(20s);
    ASSERT_TRUE(service);
    Plateau plateau(bus.adresse());
    const bool installe = std::string(c.symbolique).find("hicolor") != std::string::npos;
    EXPECT_EQ(plateau.texte(*service, "IconName"), installe ? NOM : "");
    // The portal answers in its own time.
    const uint32_t attendu = c.clair ? 0xfff2f0eau : 0xff000000u;
    std::vector<Pixmap> pixmaps;
    for (int essai = 0; essai < 100; ++essai) {
      pixmaps = pixmaps_de(plateau, *service);
      if (pixmaps.size() == COTES.size() && encres(pixmaps[0]) == std::set<uint32_t>{attendu}) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(cotes(pixmaps), COTES);
    for (const Pixmap& p : pixmaps) {
      SCOPED_TRACE(p.cote);
      EXPECT_EQ(zones_claires(p), 7);
      for (uint32_t e : encres(p)) EXPECT_EQ(e & 0xffffff, attendu & 0xffffff) << std::hex << e;
      EXPECT_TRUE(encres(p).count(attendu));
    }
  }
}

// The desktop switches to a dark style while the program runs: the tray is told, and the
// light pixmaps come.
TEST(BarreReelle, TheIconFollowsAChangeOfStyle) {
  BusPrive bus;
  Veilleur veilleur(QM_VEILLEUR, bus, {"--portail=2,1"});
  ASSERT_TRUE(veilleur.pret());
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");
  ProgrammeBarre q(bus.adresse(), d.chemin());
  const auto service = veilleur.inscription(20s);
  ASSERT_TRUE(service);
  Plateau plateau(bus.adresse());
  plateau.suivre_nouvelles_icones(*service);
  ASSERT_TRUE(veilleur.enfant().attendre_ligne("portail change", 20s));
  EXPECT_EQ(plateau.attendre_nouvelles_icones(1, 10s), 1);
  std::vector<Pixmap> pixmaps;
  for (int essai = 0; essai < 100; ++essai) {
    pixmaps = pixmaps_de(plateau, *service);
    if (!pixmaps.empty() && encres(pixmaps[0]) == std::set<uint32_t>{0xfff2f0eau}) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(cotes(pixmaps), COTES);
  EXPECT_EQ(encres(pixmaps[0]), std::set<uint32_t>{0xfff2f0eau});
}

// Some trays read the item before they answer its registration: the program serves them
// while it waits, so the item counts as shown and a later start opens nothing.
TEST(BarreReelle, ATrayThatReadsTheItemBeforeAnswering) {
  BusPrive bus;
  Veilleur veilleur(QM_VEILLEUR, bus, {"--lire-avant"});
  ASSERT_TRUE(veilleur.pret());
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");
  ProgrammeBarre q(bus.adresse(), d.chemin());
  ASSERT_TRUE(veilleur.inscription(20s));
  ASSERT_TRUE(q.attendre_serveur(10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(q.ouvertes(), std::vector<std::string>{});
  EXPECT_EQ(q.enfant().lignes(), std::vector<std::string>{});
}

// Without a tray the settings page opens at once and the address is printed, and the
// tablets are served all the same.
TEST(BarreReelle, WithoutATray) {
  struct Cas {
    const char* nom;
    bool bus;
    std::optional<std::vector<std::string>> veilleur;  // its options; none: no watcher
    bool inscrit;  // the watcher still holds the item, for when a tray host comes
  };
  const Cas cas[] = {
      {"no session bus", false, std::nullopt, false},
      {"no StatusNotifierWatcher", true, std::nullopt, false},
      {"a watcher without a tray host", true, std::vector<std::string>{"--sans-hote"}, true},
      {"a watcher that refuses the item", true, std::vector<std::string>{"--refuser"}, false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    BusPrive bus;
    std::optional<Veilleur> veilleur;
    if (c.veilleur) {
      veilleur.emplace(QM_VEILLEUR, bus, *c.veilleur);
      ASSERT_TRUE(veilleur->pret());
    }
    DossierTemporaire d;
    ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");  // not a first start
    ProgrammeBarre q(c.bus ? bus.adresse() : "", d.chemin());
    const auto ligne = q.enfant().attendre_ligne("http", 20s);
    ASSERT_TRUE(ligne);
    EXPECT_TRUE(std::regex_match(*ligne, std::regex("http://127\\.0\\.0\\.1:" + std::to_string(q.port()) +
                                                    "/reglages#cle=[A-Za-z0-9_-]{32}")))
        << *ligne;
    ASSERT_TRUE(q.attendre_ouvertes(1, 10s));
    EXPECT_EQ(q.ouvertes(), std::vector<std::string>{*ligne});
    EXPECT_EQ(reglages(q, cle_de(*ligne)).statut, 200);
    EXPECT_EQ(http("GET", q.base() + "/api/etat").statut, 401);  // the tablet API answers
    if (veilleur) {
      EXPECT_EQ(veilleur->inscription(c.inscrit ? 10s : 500ms).has_value(), c.inscrit);
    }
    EXPECT_EQ(q.enfant().lignes(), std::vector<std::string>{*ligne});
  }
}

// The tray often starts after the programs of a session, and may restart.
TEST(BarreReelle, ATrayThatComesLaterOrRestarts) {
  BusPrive bus;
  DossierTemporaire d;
  ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");
  ProgrammeBarre q(bus.adresse(), d.chemin());
  const auto ligne = q.enfant().attendre_ligne("http", 20s);
  ASSERT_TRUE(ligne);
  ASSERT_TRUE(q.attendre_ouvertes(1, 10s));

  std::optional<std::string> service;
  {
    Veilleur premier(QM_VEILLEUR, bus);
    ASSERT_TRUE(premier.pret());
    service = premier.inscription(10s);
    ASSERT_TRUE(service);
    Plateau plateau(bus.adresse());
    EXPECT_EQ(plateau.menu(*service), MENU_ANGLAIS);
  }  // this tray goes away
  Veilleur second(QM_VEILLEUR, bus);
  ASSERT_TRUE(second.pret());
  EXPECT_EQ(second.inscription(10s), service);

  // Neither tray made the page open again, nor the address be printed again.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(q.ouvertes(), std::vector<std::string>{*ligne});
  EXPECT_EQ(q.enfant().lignes(), std::vector<std::string>{*ligne});
  ASSERT_TRUE(Plateau(bus.adresse()).cliquer(*service, 3));
  EXPECT_EQ(q.enfant().attendre_fin(10s), std::optional<int>(0));
}

// A start from the autostart entry gives a panel that comes up after it some time: the item
// goes to the tray, and no browser window opens at login. With no tray at all, the page
// and the address come after the wait all the same.
TEST(BarreReelle, AStartAtLoginWaitsForTheTray) {
  {
    SCOPED_TRACE("a tray that comes a second later");
    BusPrive bus;
    DossierTemporaire d;
    ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");
    ProgrammeBarre q(bus.adresse(), d.chemin(), {"QUILLMARSH_CONNEXION=1"});
    ASSERT_TRUE(q.attendre_serveur(10s));
    std::this_thread::sleep_for(1s);
    Veilleur veilleur(QM_VEILLEUR, bus);
    ASSERT_TRUE(veilleur.pret());
    const auto service = veilleur.inscription(10s);
    ASSERT_TRUE(service);
    EXPECT_EQ(Plateau(bus.adresse()).menu(*service), MENU_ANGLAIS);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(q.ouvertes(), std::vector<std::string>{});
    EXPECT_EQ(q.enfant().lignes(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("no tray ever");
    BusPrive bus;
    DossierTemporaire d;
    ecrire_fichier(d / "reglages.json", R"({"langue": "en"})");
    ProgrammeBarre q(bus.adresse(), d.chemin(), {"QUILLMARSH_CONNEXION=1"});
    const auto ligne = q.enfant().attendre_ligne("http", 30s);
    ASSERT_TRUE(ligne);
    ASSERT_TRUE(q.attendre_ouvertes(1, 10s));
    EXPECT_EQ(q.ouvertes(), std::vector<std::string>{*ligne});
  }
}
