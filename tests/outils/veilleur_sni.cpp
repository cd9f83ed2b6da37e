// A StatusNotifierWatcher for the tray tests, on the session bus the environment names.
// It prints one line per happening on standard output, so that a test can follow along:
//   "pret"              the watcher's name is ours
//   "inscrit SERVICE"   an item registered
//   "retire SERVICE"    an item's name left the bus
// Options: --sans-hote (no tray host is registered), --refuser (registrations fail),
// --lire-avant (an item's properties are read before its registration is answered, as some
// trays do: the item must serve D-Bus while it waits for the answer), --portail=A[,B] (the
// settings portal is there too and its color-scheme is A; with B, it changes to B a moment
// after the first read, printing "portail change").
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description before it runs a handler, so appel can
// unpack its argument without testing the type. Both methods take exactly one string, which is why
// that unpacking can come before the method name is looked at.
const char XML[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Read is the one method declared, so appel_portail never has to compare method names. A second
// method added here would reach the same handler and be answered as a Read.
const char XML_PORTAIL[] = R"xml(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)xml";

// One instance lives in main for the whole run and is handed to the callbacks as their user data.
// They are all dispatched by the main loop's thread, so the fields need no lock.
struct Veilleur {
  GDBusConnection* bus = nullptr;
  bool hote = true;
  bool refuser = false;
  bool lire_avant = false;
  // Empty means that no portal is exported. The first value answers the reads, and a second one,
  // if given, is what the timer announces.
  std::vector<guint32> schemas;  // the portal's color-scheme, then the one it changes to
  // Set when the timer is scheduled, not when it fires, so that reads arriving in between do not
  // schedule another.
  bool change = false;
  // The string is the entry as published, a bare bus name or a bus name followed by an object
  // path. The number is needed to cancel the watch when the entry goes.
  std::vector<std::pair<std::string, guint>> elements;  // service, name watch
};

// The flush matters because standard output is fully buffered on a pipe: without it a test waiting
// for a line would not see it until the buffer filled or the program ended.
void dire(const std::string& ligne) {
  std::printf("%s\n", ligne.c_str());
  std::fflush(stdout);
}

// Runs when a watched name has no owner. GDBus also calls it when the name had none to begin with,
// so registering a name nobody owns gives "inscrit" and then "retire".
void element_parti(GDBusConnection*, const gchar* nom, gpointer donnee) {
  auto* v = static_cast<Veilleur*>(donnee);
  // The slash is part of the prefix so that one connection is not taken for another: ":1.5"
  // matches ":1.5" and ":1.5/Item", but not ":1.50/Item".
  auto it = std::find_if(v->elements.begin(), v->elements.end(), [nom](const auto& e) {
    return e.first == nom || e.first.rfind(std::string(nom) + "/", 0) == 0;
  });
  if (it == v->elements.end()) return;
  // Copied before the erase, which destroys the string that the signal and the printed line still
  // need.
  const std::string service = it->first;
  g_bus_unwatch_name(it->second);
  v->elements.erase(it);
  g_dbus_connection_emit_signal(v->bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                "StatusNotifierItemUnregistered", g_variant_new("(s)", service.c_str()), nullptr);
  dire("retire " + service);
}

// Answers the invocation exactly once on either path, so a caller must not answer it again. An
// entry that is already listed gets a plain success, with no second watch, signal or line.
void inscrire(Veilleur* v, GDBusMethodInvocation* inv, const std::string& nom, const std::string& entree) {
  for (const auto& e : v->elements) {
    if (e.first == entree) {
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
  }
  // GDBus delivers the callback later, through the main loop, so the entry is in the list before
  // element_parti can look for it, even when the name has no owner.
  const guint veille = g_bus_watch_name_on_connection(v->bus, nom.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                      nullptr, element_parti, v, nullptr);
  v->elements.emplace_back(entree, veille);
  g_dbus_method_invocation_return_value(inv, nullptr);
  g_dbus_connection_emit_signal(v->bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                "StatusNotifierItemRegistered", g_variant_new("(s)", entree.c_str()), nullptr);
  dire("inscrit " + entree);
}

// A host registration is handled before the refusal test, so --refuser affects items only. The
// string read with "&s" is borrowed from the parameters, hence the copies made before anything
// asynchronous starts.
void appel(GDBusConnection*, const gchar* expediteur, const gchar*, const gchar*, const gchar* methode,
           GVariant* parametres, GDBusMethodInvocation* inv, gpointer donnee) {
  auto* v = static_cast<Veilleur*>(donnee);
  const gchar* service = nullptr;
  g_variant_get(parametres, "(&s)", &service);
  if (std::strcmp(methode, "RegisterStatusNotifierHost") == 0) {
    v->hote = true;
    g_dbus_method_invocation_return_value(inv, nullptr);
    g_dbus_connection_emit_signal(v->bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
    return;
  }
  if (v->refuser) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.AccessDenied", "refused");
    return;
  }
  // A service is a bus name, or an object path on the caller's connection.
  const std::string nom = service[0] == '/' ? std::string(expediteur) : std::string(service);
  // With the sender ":1.42", the argument "/Item" gives the name ":1.42" and the entry
  // ":1.42/Item". The argument "org.example.Item" is used unchanged for both.
  const std::string entree = service[0] == '/' ? nom + service : nom;
  if (!v->lire_avant) return inscrire(v, inv, nom, entree);
  // Holds what the answer needs after appel has returned. The strings are owned copies, and the
  // invocation stays pending until inscrire or the error branch answers it.
  struct Attente {
    Veilleur* v;
    GDBusMethodInvocation* inv;
    std::string nom, entree;
  };
  // An item that gave only a bus name is looked for at the conventional StatusNotifierItem path.
  const std::string chemin = service[0] == '/' ? std::string(service) : std::string("/StatusNotifierItem");
  // The call is asynchronous, so the loop keeps running while the item replies. After 10000 ms
  // without a reply it ends as a failure, and the registration is refused.
  g_dbus_connection_call(
      v->bus, nom.c_str(), chemin.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", "org.kde.StatusNotifierItem"), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer donnee) {
        auto* a = static_cast<Attente*>(donnee);
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        // Only the success of the read counts: the properties are dropped unread. This callback
        // runs once whatever the outcome, which is why it can free the Attente at its end.
        if (r) {
          g_variant_unref(r);
          inscrire(a->v, a->inv, a->nom, a->entree);
        } else {
          g_dbus_method_invocation_return_dbus_error(a->inv, "org.freedesktop.DBus.Error.Failed", "no item");
        }
        delete a;
      },
      new Attente{v, inv, nom, entree});
}

// The values returned are new floating variants, which GDBus takes over. A null return must come
// with the error set, as the last branch does.
GVariant* propriete(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom, GError** erreur,
                    gpointer donnee) {
  auto* v = static_cast<Veilleur*>(donnee);
  if (std::strcmp(nom, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& e : v->elements) g_variant_builder_add(&b, "s", e.first.c_str());
    return g_variant_builder_end(&b);
  }
  if (std::strcmp(nom, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(v->hote);
  if (std::strcmp(nom, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  g_set_error(erreur, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", nom);
  return nullptr;
}

// Every read of the color scheme gets the first value, also after the change was announced. Taking
// front() is sound because the portal is registered only when the list has a value.
void appel_portail(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parametres,
                   GDBusMethodInvocation* inv, gpointer donnee) {
  auto* v = static_cast<Veilleur*>(donnee);
  const gchar* espace = nullptr;
  const gchar* cle = nullptr;
  g_variant_get(parametres, "(&s&s)", &espace, &cle);
  if (std::strcmp(espace, "org.freedesktop.appearance") != 0 || std::strcmp(cle, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound", "no such setting");
    return;
  }
  // Wrapped twice, as the portals of this era answer.
  g_dbus_method_invocation_return_value(
      inv, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(v->schemas.front()))));
  // With --portail=1 nothing further happens; with --portail=1,2 the first successful read starts
  // the timer that announces 2.
  if (v->schemas.size() < 2 || v->change) return;
  v->change = true;
  g_timeout_add(
      300,
      [](gpointer donnee) {
        auto* v = static_cast<Veilleur*>(donnee);
        g_dbus_connection_emit_signal(v->bus, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                    g_variant_new_uint32(v->schemas[1])),
                                      nullptr);
        // The signal is pushed out to the bus before the line is printed, so a test that reads the
        // line knows the signal has left this process.
        g_dbus_connection_flush_sync(v->bus, nullptr, nullptr);
        dire("portail change");
        return G_SOURCE_REMOVE;
      },
      v);
}

}  // namespace

int main(int argc, char** argv) {
  Veilleur v;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sans-hote") == 0) v.hote = false;
    if (std::strcmp(argv[i], "--refuser") == 0) v.refuser = true;
    if (std::strcmp(argv[i], "--lire-avant") == 0) v.lire_avant = true;
    if (std::strncmp(argv[i], "--portail=", 10) == 0) {
      // For "1,2" the first pass stores 1 and steps over the comma, and the second stores 2 and
      // reaches the end. Nothing after the equals sign leaves the list empty, so no portal
      // appears.
      for (const char* c = argv[i] + 10; *c;) {
        char* fin = nullptr;
        v.schemas.push_back(static_cast<guint32>(std::strtoul(c, &fin, 10)));
        c = *fin == ',' ? fin + 1 : fin;
        // Guards against an endless loop: on text that strtoul cannot read, the position would
        // never advance.
        if (fin == c && *c) break;
      }
    }
  }
  GError* erreur = nullptr;
  v.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erreur);
  if (!v.bus) {
    std::fprintf(stderr, "veilleur_sni: %s\n", erreur->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
  static const GDBusInterfaceVTable table = {appel, propriete, nullptr, {}};
  // Exported before the name is requested, so that a client which sees the name appear can call
  // the object at once.
  g_dbus_connection_register_object(v.bus, "/StatusNotifierWatcher", info->interfaces[0], &table, &v, nullptr,
                                    nullptr);
  if (!v.schemas.empty()) {
    GDBusNodeInfo* portail = g_dbus_node_info_new_for_xml(XML_PORTAIL, nullptr);
    static const GDBusInterfaceVTable table_portail = {appel_portail, nullptr, nullptr, {}};
    g_dbus_connection_register_object(v.bus, "/org/freedesktop/portal/desktop", portail->interfaces[0],
                                      &table_portail, &v, nullptr, nullptr);
    // Asked before the watcher's name: an item that sees the watcher finds the portal there.
    g_bus_own_name_on_connection(v.bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                 nullptr, nullptr, nullptr);
  }
  GMainLoop* boucle = g_main_loop_new(nullptr, FALSE);
  // Queued behind a watcher that is going away (a tray that restarts): ready once it is gone.
  g_bus_own_name_on_connection(
      v.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) { dire("pret"); },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "veilleur_sni: the name was lost\n");
        std::exit(1);
      },
      nullptr, nullptr);
  // Nothing quits this loop, so the local state that the callbacks point to stays alive as long as
  // they can run.
  g_main_loop_run(boucle);
  return 0;
}
