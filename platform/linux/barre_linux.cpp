/*
 * Shows the program as an icon with a menu in the desktop's tray, over D-Bus, and runs the
 * program's main loop on GLib's default context. Menu entries and icons are given first;
 * creer_element then connects, exports an item object and a menu object, and registers the item
 * with the tray's watcher through a chain of asynchronous replies. The tray pulls titles, pixels
 * and layout from those objects, and signals tell it when to read again. Posted events take
 * another path: a mutex-guarded queue, emptied by a custom GSource once executer runs. Apart from
 * that queue and its flags, the state belongs to the thread that iterates the context.
 */
#include "platform/linux/barre_linux.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/plateforme_linux.h"

namespace {

// Serves both as the bus name to watch and as the interface to call; the calls themselves go to
// the owner's unique name.
constexpr const char* VEILLEUR = "org.kde.StatusNotifierWatcher";
constexpr const char* CHEMIN_VEILLEUR = "/StatusNotifierWatcher";
constexpr const char* ELEMENT = "org.kde.StatusNotifierItem";
constexpr const char* CHEMIN_ELEMENT = "/StatusNotifierItem";
constexpr const char* MENU = "com.canonical.dbusmenu";
constexpr const char* CHEMIN_MENU = "/MenuBar";
constexpr const char* BUS = "org.freedesktop.DBus";
constexpr const char* CHEMIN_BUS = "/org/freedesktop/DBus";
// A tray that has not answered by then counts as absent.
constexpr int DELAI_MS = 5000;
// How long a start marked by the autostart entry waits for a tray.
constexpr guint ATTENTE_CONNEXION_MS = 10000;
// The desktop's style, from the settings portal.
constexpr const char* PORTAIL = "org.freedesktop.portal.Desktop";
constexpr const char* CHEMIN_PORTAIL = "/org/freedesktop/portal/desktop";
constexpr const char* REGLAGES_PORTAIL = "org.freedesktop.portal.Settings";
constexpr const char* APPARENCE = "org.freedesktop.appearance";

// exporter parses this text, and GDBus checks incoming calls against it before a handler runs.
// That is why the handlers unpack their arguments with fixed format strings and no type test: a
// signature changed here must be changed in the handler as well.
const char INTERFACES[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ia(s))"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// dbusmenu reads "_" as the mark of an access key.
std::string etiquette(const std::string& titre) {
  std::string r;
  for (char c : titre) {
    // Doubling keeps the character visible: "a_b" goes out as "a__b".
    if (c == '_') r += '_';
    r += c;
  }
  return r;
}

// The "&s" format borrows each string from the variant and emplace_back copies it, so the result
// stays valid after the caller releases the variant.
std::vector<std::string> textes(GVariant* as) {
  std::vector<std::string> r;
  GVariantIter it;
  g_variant_iter_init(&it, as);
  const gchar* s;
  while (g_variant_iter_next(&it, "&s", &s)) r.emplace_back(s);
  return r;
}

// Copies the values out, so the variant may be released afterwards. An empty array gives n = 0 and
// an empty vector.
std::vector<int32_t> entiers(GVariant* ai) {
  gsize n = 0;
  const auto* v = static_cast<const int32_t*>(g_variant_get_fixed_array(ai, &n, sizeof(int32_t)));
  return std::vector<int32_t>(v, v + n);
}

// The result is a floating reference, taken over by the tuple or the property reply it is put in.
GVariant* pixmaps_vides() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The bounds are tested before the product, which therefore stays at or below 4096 * 4096 * 4 =
// 67108864 bytes. A 22 x 22 icon must hold exactly 1936 bytes. pixmaps relies on this check when
// it reads four bytes at a time.
bool valable(const IconeRvba& icone) {
  return icone.largeur > 0 && icone.hauteur > 0 && icone.largeur <= 4096 && icone.hauteur <= 4096 &&
         icone.pixels.size() == static_cast<size_t>(icone.largeur) * icone.hauteur * 4;
}

// Trays want ARGB32 in network byte order, one pixmap per side.
GVariant* pixmaps(const std::vector<IconeRvba>& icones) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const IconeRvba& icone : icones) {
    std::vector<uint8_t> argb(icone.pixels.size());
    // Moves alpha from last to first: the bytes 10 20 30 FF become FF 10 20 30. The size must be a
    // multiple of four, or the reads at i + 3 would run past the end.
    for (size_t i = 0; i < argb.size(); i += 4) {
      argb[i] = icone.pixels[i + 3];
      argb[i + 1] = icone.pixels[i];
      argb[i + 2] = icone.pixels[i + 1];
      argb[i + 3] = icone.pixels[i + 2];
    }
    // g_variant_new_fixed_array copies the bytes, so argb can go at the end of each turn.
    g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(icone.largeur), static_cast<gint32>(icone.hauteur),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  // Sinking the floating reference makes the caller a real owner: the members keep the value
  // across many property reads and the destructor releases it.
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

bool fichier(const std::string& chemin) { return g_file_test(chemin.c_str(), G_FILE_TEST_IS_REGULAR); }

// The theme icon is named only where a tray can find it: in hicolor under one of the XDG
// data folders (the user's first).
bool icone_installee(const std::string& nom) {
  // For a name "x" the first path tried is icons/hicolor/symbolic/apps/x.svg under the user's data
  // folder, then the scalable one, then the same two under each system folder.
  std::vector<std::string> dossiers = {g_get_user_data_dir()};
  for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) dossiers.emplace_back(*d);
  for (const auto& d : dossiers) {
    for (const char* sous : {"symbolic", "scalable"}) {
      if (fichier(d + "/icons/hicolor/" + sous + "/apps/" + nom + ".svg")) return true;
    }
  }
  return false;
}

// Works on its own copy of the name, in ASCII lower case whatever the locale: "Adwaita-dark" and
// "Adwaita:Dark" both match. The length test comes first because size() - 4 would wrap around on a
// shorter name.
bool finit_par_dark(std::string theme) {
  for (auto& c : theme) c = static_cast<char>(g_ascii_tolower(c));
  return theme.size() >= 4 && theme.compare(theme.size() - 4, 4, "dark") == 0;
}

// GTK's own choice, for desktops whose portal has no preference to give: GTK_THEME, then the
// first settings.ini that says (the user's, then the system's), for GTK 3 and 4.
bool gtk_sombre() {
  // A non-empty variable settles the question either way: a light theme named here returns false
  // without any file being read.
  if (const char* t = std::getenv("GTK_THEME"); t && *t) return finit_par_dark(t);
  std::vector<std::string> dossiers = {g_get_user_config_dir()};
  for (const gchar* const* d = g_get_system_config_dirs(); *d; ++d) dossiers.emplace_back(*d);
  for (const auto& d : dossiers) {
    for (const char* version : {"gtk-4.0", "gtk-3.0"}) {
      GKeyFile* f = g_key_file_new();
      const std::string chemin = d + "/" + version + "/settings.ini";
      bool lu = g_key_file_load_from_file(f, chemin.c_str(), G_KEY_FILE_NONE, nullptr);
      // Stays empty while the file gives no opinion, which is different from an opinion for light:
      // only the former lets the search go on to the next file.
      std::optional<bool> sombre;
      if (lu) {
        GError* e = nullptr;
        const gboolean prefere = g_key_file_get_boolean(f, "Settings", "gtk-application-prefer-dark-theme", &e);
        // Only a true value decides here. A missing or malformed key, or an explicit false, leaves
        // the decision to the theme name below.
        if (!e && prefere) sombre = true;
        g_clear_error(&e);
        if (!sombre) {
          if (gchar* theme = g_key_file_get_string(f, "Settings", "gtk-theme-name", nullptr)) {
            sombre = finit_par_dark(theme);
            g_free(theme);
          }
        }
      }
      g_key_file_free(f);
      // The first file with an opinion ends the search, so a light theme in the user's gtk-4.0
      // file hides a dark one in gtk-3.0.
      if (sombre) return *sombre;
    }
  }
  return false;
}

// The portal's color-scheme: 1 prefers dark, 2 prefers light, 0 no preference. Some portals
// wrap the value in one variant more than they should.
std::optional<uint32_t> schema(GVariant* v) {
  // The loop holds exactly one reference at a time: it takes the inner value, then drops the outer
  // one. A uint32 1 wrapped in two variants comes out as 1. A value that is not a uint32 in the
  // end gives nullopt, which sombre() treats as no answer.
  GVariant* courant = g_variant_ref(v);
  while (g_variant_is_of_type(courant, G_VARIANT_TYPE_VARIANT)) {
    GVariant* dedans = g_variant_get_variant(courant);
    g_variant_unref(courant);
    courant = dedans;
  }
  std::optional<uint32_t> r;
  if (g_variant_is_of_type(courant, G_VARIANT_TYPE_UINT32)) r = g_variant_get_uint32(courant);
  g_variant_unref(courant);
  return r;
}

class BarreLinux;

// Delivers the posted events, one per dispatch, only while the loop runs and no event is
// being handled: a wait for the tray inside a handler serves D-Bus but holds them back.
struct SourceEvenements {
  // Must stay the first member: GLib allocates the whole struct but handles it as a GSource, and
  // the callbacks cast that pointer back.
  GSource base;
  BarreLinux* barre;
};

// GLib and D-Bus callbacks receive the raw address of this object. It must therefore stay in place
// while they are registered, and retirer_element and the destructor have to undo each
// registration.
class BarreLinux final : public Barre {
 public:
  BarreLinux();
  ~BarreLinux() override;
  BarreLinux(const BarreLinux&) = delete;
  BarreLinux& operator=(const BarreLinux&) = delete;

  std::optional<std::string> ajouter_entree(const std::string& titre) override;
  bool ajouter_separateur() override;
  // Replaces the previous handler. It is called with the string that ajouter_entree returned for
  // the entry.
  void sur_choix(std::function<void(const std::string&)> gestionnaire) override { choix_ = std::move(gestionnaire); }
  void poster(std::optional<std::string> identifiant) override;
  int executer(const std::function<void(const EvenementBarre&)>& traiter) override;
  // Only stored here; creer_element reads the set, so it has to be given before that call.
  void proposer_icones(const JeuIcones& jeu) override { jeu_ = jeu; }
  CreationElement creer_element(const IconeRvba& icone, const std::string& infobulle) override;
  void titrer(const std::string& identifiant, const std::string& titre) override;
  void retirer_element() override;
  void terminer(int statut) override;

  bool pret();
  void distribuer();
  // Whether the desktop asks for a dark style: the portal's word when it has one, else GTK's.
  bool sombre() const { return schema_ && *schema_ != 0 ? *schema_ == 1 : gtk_sombre_; }

 private:
  // One line of the menu. Its id is the number the tray uses on D-Bus, and its decimal form is the
  // identifier the rest of the program sees.
  struct Entree {
    int32_t id;
    std::string titre;
    bool separateur;
  };
  // Pending asynchronous replies hold this, so that none reaches a destroyed toolkit.
  struct Vie {
    // Set to null by the destructor; each reply callback tests it before calling back into the
    // object.
    BarreLinux* barre;
  };

  bool connecter();
  bool exporter();
  void suivre();
  void fin_inscription(GVariant* reponse);
  void fin_hote(GVariant* reponse);
  void annoncer();
  void suivre_style();
  void style_du_portail(GVariant* valeur);
  void activer();

  static void appel_element(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
                            GVariant*, GDBusMethodInvocation* inv, gpointer);
  static GVariant* propriete_element(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* nom, GError** erreur, gpointer moi);
  static void appel_menu(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
                         GVariant* parametres, GDBusMethodInvocation* inv, gpointer moi);
  static GVariant* propriete_menu(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* nom, GError** erreur, gpointer);

  // The pointer leads into entrees_ and is valid only until an entry is added.
  const Entree* entree(int32_t id) const;
  // Id 0 is the menu's root, which exists without an Entree.
  bool connu(int32_t id) const { return id == 0 || entree(id); }
  GVariant* proprietes(int32_t id, const std::vector<std::string>& noms) const;
  GVariant* disposition(int32_t id, int32_t profondeur, const std::vector<std::string>& noms) const;
  void choisir(int32_t id);

  GMainContext* contexte_;
  GMainLoop* boucle_;
  GSource* source_;
  std::shared_ptr<Vie> vie_;

  std::mutex m_;
  std::deque<EvenementBarre> file_;  // guarded by m_
  bool en_marche_ = false;            // guarded by m_
  bool fini_ = false;                 // guarded by m_

  // Main thread only, below.
  const std::function<void(const EvenementBarre&)>* traiter_ = nullptr;
  // True while a handler runs, so that pret() holds back the events still queued.
  bool en_traitement_ = false;
  int statut_ = 0;
  std::function<void(const std::string&)> choix_;
  std::vector<Entree> entrees_;
  // Starts at 1 because 0 denotes the root.
  int32_t prochain_id_ = 1;
  // Goes up by one at each title change and is sent with the layout, so that a tray can tell its
  // copy is out of date.
  uint32_t revision_ = 1;
  // Ids whose new title has not been announced yet, each listed once.
  std::vector<int32_t> retitres_;
  // Id of the pending idle source that will run annoncer, 0 when there is none.
  guint annonce_ = 0;

  JeuIcones jeu_;
  GVariant* pixmap_ = nullptr;        // for a light bar
  GVariant* pixmap_clair_ = nullptr;  // for a dark one
  std::string nom_icone_;             // empty when the theme icon is not installed
  // Read once, in creer_element; later changes to the GTK files are not followed.
  bool gtk_sombre_ = false;
  std::optional<uint32_t> schema_;    // the portal's, once it said
  guint abonnement_style_ = 0;
  std::string infobulle_;
  GDBusNodeInfo* info_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string nom_;
  // These registration ids are 0 when nothing is registered, and other methods test them to know
  // whether signals may still be sent.
  guint objet_element_ = 0;
  guint objet_menu_ = 0;
  guint veille_ = 0;
  bool veille_connue_ = false;    // the watch has told once whether a watcher is there
  std::string veilleur_;          // the watcher's current unique name, empty when none
  std::string tente_aupres_;      // the watcher last asked to show the item
  std::string inscrit_aupres_;    // the watcher that accepted it
  bool hote_ = false;             // that watcher has a tray host
  bool en_cours_ = false;         // a registration is on its way
};

// The delay of -1 sets no time limit on the poll. The loop can thus sleep until something wakes
// it, which is why poster and activer call g_main_context_wakeup.
gboolean preparer(GSource* s, gint* delai) {
  *delai = -1;
  return reinterpret_cast<SourceEvenements*>(s)->barre->pret();
}
// Asked again after the poll, since an event may have been posted while the loop slept.
gboolean verifier(GSource* s) { return reinterpret_cast<SourceEvenements*>(s)->barre->pret(); }
gboolean expedier(GSource* s, GSourceFunc, gpointer) {
  reinterpret_cast<SourceEvenements*>(s)->barre->distribuer();
  // Keeps the source attached; the next event waits for the next turn of the loop, so D-Bus
  // traffic gets its share between two events.
  return G_SOURCE_CONTINUE;
}
GSourceFuncs FONCTIONS_SOURCE = {preparer, verifier, expedier, nullptr, nullptr, nullptr};

// The source is attached at once, but pret() stays false until executer, so events posted before
// then simply wait in the queue.
BarreLinux::BarreLinux()
    : contexte_(g_main_context_ref(g_main_context_default())),
      boucle_(g_main_loop_new(contexte_, FALSE)),
      source_(g_source_new(&FONCTIONS_SOURCE, sizeof(SourceEvenements))),
      vie_(std::make_shared<Vie>(Vie{this})) {
  // Must be set before the source is attached, since preparer and verifier follow this pointer.
  reinterpret_cast<SourceEvenements*>(source_)->barre = this;
  g_source_attach(source_, contexte_);
}

BarreLinux::~BarreLinux() {
  // Comes first, so that replies still on their way find null instead of a destroyed object.
  vie_->barre = nullptr;
  // Needs bus_, hence its place before the connection is released.
  retirer_element();
  if (annonce_) g_source_remove(annonce_);
  if (bus_) g_object_unref(bus_);
  if (info_) g_dbus_node_info_unref(info_);
  if (pixmap_) g_variant_unref(pixmap_);
  if (pixmap_clair_) g_variant_unref(pixmap_clair_);
  // The default context outlives this object: without this call it would go on calling preparer
  // with a dangling pointer.
  g_source_destroy(source_);
  g_source_unref(source_);
  g_main_loop_unref(boucle_);
  g_main_context_unref(contexte_);
}

// Separators draw on the same counter: an entry, a separator and an entry get 1, 2 and 3, and the
// caller receives "1" and "3".
std::optional<std::string> BarreLinux::ajouter_entree(const std::string& titre) {
  entrees_.push_back({prochain_id_++, titre, false});
  return std::to_string(entrees_.back().id);
}

bool BarreLinux::ajouter_separateur() {
  entrees_.push_back({prochain_id_++, {}, true});
  return true;
}

// May be called from another thread: the queue is changed under the lock, and the wake-up makes a
// sleeping loop ask pret() again.
void BarreLinux::poster(std::optional<std::string> identifiant) {
  {
    std::lock_guard l(m_);
    file_.push_back({EvenementBarre::Type::utilisateur, std::move(identifiant)});
  }
  g_main_context_wakeup(contexte_);
}

// All four conditions must hold: executer is running, terminer has not been called, no handler is
// active and the queue has something in it.
bool BarreLinux::pret() {
  std::lock_guard l(m_);
  return en_marche_ && !fini_ && !en_traitement_ && !file_.empty();
}

void BarreLinux::distribuer() {
  EvenementBarre e;
  {
    std::lock_guard l(m_);
    // Checked again under the lock, because the answer given by pret() dates from before the lock
    // was released.
    if (!en_marche_ || fini_ || file_.empty()) return;
    e = std::move(file_.front());
    file_.pop_front();
  }
  // The handler runs with the mutex released. It may call poster or terminer, which take the same
  // non-recursive mutex and would otherwise deadlock.
  en_traitement_ = true;
  (*traiter_)(e);
  en_traitement_ = false;
}

int BarreLinux::executer(const std::function<void(const EvenementBarre&)>& traiter) {
  // Only the address is kept, so the caller's function has to live until executer returns; it
  // does, since the call blocks.
  traiter_ = &traiter;
  {
    std::lock_guard l(m_);
    // Put in front, so that the start event is handled before anything posted earlier.
    file_.push_front({EvenementBarre::Type::demarrage, std::nullopt});
    en_marche_ = true;
  }
  g_main_loop_run(boucle_);
  {
    std::lock_guard l(m_);
    // Lowered before traiter_ is reset: the source is still attached, and distribuer would call
    // through a null pointer if it were let through.
    en_marche_ = false;
  }
  traiter_ = nullptr;
  return statut_;
}

void BarreLinux::terminer(int statut) {
  // Written without the lock, so this belongs on the loop's thread. executer returns the value
  // once the loop has stopped.
  statut_ = statut;
  {
    std::lock_guard l(m_);
    // Events still in the queue are not delivered after this, even if the loop turns once more.
    fini_ = true;
  }
  g_main_loop_quit(boucle_);
}

// Blocks until the session bus is reached, and returns false when there is no address or no
// connection. The message-bus flag has GLib carry out the Hello exchange, which gives the
// connection its unique name.
bool BarreLinux::connecter() {
  GError* erreur = nullptr;
  gchar* adresse = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &erreur);
  if (!adresse) {
    g_clear_error(&erreur);
    return false;
  }
  // A connection of our own rather than GLib's shared one, which ends the process when the
  // bus goes away: the tablets are still served without a tray.
  bus_ = g_dbus_connection_new_for_address_sync(
      adresse,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &erreur);
  g_free(adresse);
  g_clear_error(&erreur);
  return bus_ != nullptr;
}

// Registers both objects before asking for the name, so that a tray which reacts to the name finds
// them in place. After a failure some of them may remain registered; retirer_element takes back
// whatever was obtained.
bool BarreLinux::exporter() {
  info_ = g_dbus_node_info_new_for_xml(INTERFACES, nullptr);
  if (!info_) return false;
  // The null third callback is the property setter: the interfaces declare read access only.
  static const GDBusInterfaceVTable element = {appel_element, propriete_element, nullptr, {}};
  static const GDBusInterfaceVTable menu = {appel_menu, propriete_menu, nullptr, {}};
  objet_element_ = g_dbus_connection_register_object(
      bus_, CHEMIN_ELEMENT, g_dbus_node_info_lookup_interface(info_, ELEMENT), &element, this, nullptr, nullptr);
  objet_menu_ = g_dbus_connection_register_object(
      bus_, CHEMIN_MENU, g_dbus_node_info_lookup_interface(info_, MENU), &menu, this, nullptr, nullptr);
  if (!objet_element_ || !objet_menu_) return false;

  // The well-known name trays expect of an item; ours alone, since it carries our pid.
  nom_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  GVariant* r = g_dbus_connection_call_sync(bus_, BUS, CHEMIN_BUS, BUS, "RequestName",
                                            g_variant_new("(su)", nom_.c_str(), 4u /* do not queue */),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, DELAI_MS,
                                            nullptr, nullptr);
  // Null covers a refusal by the bus, a timeout and a reply of another type.
  if (!r) return false;
  guint32 reponse = 0;
  g_variant_get(r, "(u)", &reponse);
  g_variant_unref(r);
  return reponse == 1;  // primary owner
}

// Bad pixels are refused before anything is touched. Where only the tray is lacking, the result is
// `impossible` but the watch goes on: a tray that appears later still gets the item, until
// retirer_element is called.
CreationElement BarreLinux::creer_element(const IconeRvba& icone, const std::string& infobulle) {
  if (!valable(icone)) return CreationElement::pixels_refuses;
  // Every side offered, so that the tray scales none; without them, the one icon.
  auto tous_valables = [](const std::vector<IconeRvba>& v) { return std::all_of(v.begin(), v.end(), valable); };
  // The set is used whole or not at all: one bad icon, or lists of different lengths, brings back
  // the single icon for both styles.
  const bool jeu = !jeu_.sombres.empty() && jeu_.sombres.size() == jeu_.claires.size() &&
                   tous_valables(jeu_.sombres) && tous_valables(jeu_.claires);
  pixmap_ = pixmaps(jeu ? jeu_.sombres : std::vector<IconeRvba>{icone});
  // Without a set both members share one value, and the extra reference lets the destructor
  // release each of them separately.
  pixmap_clair_ = jeu ? pixmaps(jeu_.claires) : g_variant_ref(pixmap_);
  if (!jeu_.nom.empty() && icone_installee(jeu_.nom)) nom_icone_ = jeu_.nom;
  gtk_sombre_ = gtk_sombre();
  infobulle_ = infobulle;

  if (!connecter() || !exporter()) return CreationElement::impossible;
  suivre_style();

  auto apparu = [](GDBusConnection*, const gchar*, const gchar* proprietaire, gpointer moi) {
    auto* b = static_cast<BarreLinux*>(moi);
    b->veille_connue_ = true;
    // The owner is a unique name such as ":1.42". A restarted watcher gets another one, which is
    // how suivre recognises it as new.
    b->veilleur_ = proprietaire;
    b->suivre();
  };
  // Forgets the registration but keeps tente_aupres_: the next watcher has a different unique
  // name, so the old one does not block it.
  auto disparu = [](GDBusConnection*, const gchar*, gpointer moi) {
    auto* b = static_cast<BarreLinux*>(moi);
    b->veille_connue_ = true;
    b->veilleur_.clear();
    b->inscrit_aupres_.clear();
    b->hote_ = false;
  };
  // GLib calls one of the two callbacks with the initial state even if nothing changes afterwards,
  // so veille_connue_ becomes true and the wait below can end.
  veille_ = g_bus_watch_name_on_connection(bus_, VEILLEUR, G_BUS_NAME_WATCHER_FLAGS_NONE, apparu, disparu,
                                           this, nullptr);
  // The first answer decides what the shell does at start. Waiting runs the loop, so a tray
  // that reads our properties before it answers is served.
  while (!veille_connue_ || en_cours_) g_main_context_iteration(contexte_, TRUE);
  // Both parts are needed: a watcher can accept the item while no host is there to draw it.
  auto montre = [this] { return !inscrit_aupres_.empty() && hote_; };
  // A start at login: the panel often comes up after the session's programs, so give it
  // some time before the settings page stands in for it.
  if (!montre() && std::getenv("QUILLMARSH_CONNEXION")) {
    // Once the time is up, the loop below still waits for a registration in progress: a watcher
    // that appears after 9900 ms gets to answer, instead of being counted absent at 10000.
    bool echu = false;
    GSource* minuterie = g_timeout_source_new(ATTENTE_CONNEXION_MS);
    g_source_set_callback(
        minuterie, [](gpointer e) { return *static_cast<bool*>(e) = true, G_SOURCE_REMOVE; }, &echu, nullptr);
    g_source_attach(minuterie, contexte_);
    while (en_cours_ || (!montre() && !echu)) g_main_context_iteration(contexte_, TRUE);
    // The callback writes to the local variable echu, so the timer must be gone before this block
    // ends, whether or not it has fired.
    g_source_destroy(minuterie);
    g_source_unref(minuterie);
  }
  return montre() ? CreationElement::faite : CreationElement::impossible;
}

// Registers the item with the watcher now there, once per watcher: a tray that restarts
// comes back as a new one and gets the item again.
void BarreLinux::suivre() {
  // The last test also covers a watcher that refused: it is not asked again. While en_cours_ is
  // set the call is dropped, and the reply handlers call suivre again to make up for it.
  if (!bus_ || en_cours_ || veilleur_.empty() || veilleur_ == tente_aupres_) return;
  tente_aupres_ = veilleur_;
  en_cours_ = true;
  // Sent to the unique name rather than the well-known one, so that the answer comes from the very
  // watcher noted in tente_aupres_.
  g_dbus_connection_call(
      bus_, tente_aupres_.c_str(), CHEMIN_VEILLEUR, VEILLEUR, "RegisterStatusNotifierItem",
      g_variant_new("(s)", nom_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, DELAI_MS, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer donnee) {
        // Takes back the heap copy of the shared pointer made for this call and frees it on
        // return, even when the object is gone.
        std::unique_ptr<std::shared_ptr<Vie>> vie(static_cast<std::shared_ptr<Vie>*>(donnee));
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        if ((*vie)->barre) (*vie)->barre->fin_inscription(r);
        if (r) g_variant_unref(r);
      },
      new std::shared_ptr<Vie>(vie_));
}

void BarreLinux::fin_inscription(GVariant* reponse) {
  // Null stands for an error or a timeout. If ":1.55" replaced ":1.40" during the call, the
  // attempt made by the watch was dropped; calling suivre here registers with ":1.55".
  if (!reponse) {
    en_cours_ = false;
    suivre();
    return;
  }
  // en_cours_ stays set here: the registration is complete only when fin_hote knows whether there
  // is a host.
  inscrit_aupres_ = tente_aupres_;
  g_dbus_connection_call(
      bus_, inscrit_aupres_.c_str(), CHEMIN_VEILLEUR, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", VEILLEUR, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, DELAI_MS, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer donnee) {
        std::unique_ptr<std::shared_ptr<Vie>> vie(static_cast<std::shared_ptr<Vie>*>(donnee));
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        if ((*vie)->barre) (*vie)->barre->fin_hote(r);
        if (r) g_variant_unref(r);
      },
      new std::shared_ptr<Vie>(vie_));
}

// The portal answers when it is there (it may be started for us); until it does, and where
// it has no preference, GTK's theme decides. Its changes are followed.
void BarreLinux::suivre_style() {
  // The null sender accepts the signal from any connection; the namespace given as first argument
  // lets only the appearance settings through.
  abonnement_style_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, REGLAGES_PORTAIL, "SettingChanged", CHEMIN_PORTAIL, APPARENCE, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parametres,
         gpointer moi) {
        // Anyone on the bus may send this signal: its shape is checked before it is read.
        if (!g_variant_is_of_type(parametres, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* espace = nullptr;
        const gchar* cle = nullptr;
        GVariant* valeur = nullptr;
        // The two strings are borrowed from the signal's arguments, while "v" hands over a
        // reference that has to be released below.
        g_variant_get(parametres, "(&s&sv)", &espace, &cle, &valeur);
        if (std::strcmp(espace, APPARENCE) == 0 && std::strcmp(cle, "color-scheme") == 0)
          static_cast<BarreLinux*>(moi)->style_du_portail(valeur);
        g_variant_unref(valeur);
      },
      this, nullptr);
  g_dbus_connection_call(
      bus_, PORTAIL, CHEMIN_PORTAIL, REGLAGES_PORTAIL, "Read", g_variant_new("(ss)", APPARENCE, "color-scheme"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, DELAI_MS, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer donnee) {
        std::unique_ptr<std::shared_ptr<Vie>> vie(static_cast<std::shared_ptr<Vie>*>(donnee));
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        // No portal or no such setting: schema_ stays as it was and GTK's choice applies until a
        // signal says otherwise.
        if (!r) return;
        GVariant* v = g_variant_get_child_value(r, 0);
        if ((*vie)->barre) (*vie)->barre->style_du_portail(v);
        g_variant_unref(v);
        g_variant_unref(r);
      },
      new std::shared_ptr<Vie>(vie_));
}

void BarreLinux::style_du_portail(GVariant* valeur) {
  const bool avant = sombre();
  schema_ = schema(valeur);
  // The signal depends on the resulting style, not on the raw value. With a light GTK theme, going
  // from no answer to 0 sends nothing, while going from 0 to 1 sends NewIcon and the tray reads
  // the pixmap again.
  if (sombre() != avant && objet_element_)
    g_dbus_connection_emit_signal(bus_, nullptr, CHEMIN_ELEMENT, ELEMENT, "NewIcon", nullptr, nullptr);
}

// A click on the item itself, from a tray that does not show the menu for it.
void BarreLinux::activer() {
  {
    std::lock_guard l(m_);
    // The click goes through the queue, so its handler is run by distribuer, after the D-Bus
    // callback has returned.
    file_.push_back({EvenementBarre::Type::reouverture, std::nullopt});
  }
  g_main_context_wakeup(contexte_);
}

void BarreLinux::fin_hote(GVariant* reponse) {
  hote_ = false;
  if (reponse) {
    GVariant* v = nullptr;
    g_variant_get(reponse, "(v)", &v);
    // The type is checked because the reply's signature only promises a variant, which may hold
    // anything.
    hote_ = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
    g_variant_unref(v);
  }
  en_cours_ = false;
  // Returns at once if the watcher is still the same; otherwise it registers with the one that
  // appeared during the two calls.
  suivre();
}

// Can be called again, and the destructor does so: each id is reset once it is given up. The
// connection itself stays open until the destructor.
void BarreLinux::retirer_element() {
  if (!bus_) return;
  if (veille_) g_bus_unwatch_name(veille_);
  veille_ = 0;
  if (abonnement_style_) g_dbus_connection_signal_unsubscribe(bus_, abonnement_style_);
  abonnement_style_ = 0;
  if (objet_element_) g_dbus_connection_unregister_object(bus_, objet_element_);
  if (objet_menu_) g_dbus_connection_unregister_object(bus_, objet_menu_);
  // The zeros also silence titrer, annoncer and style_du_portail, which test these ids before
  // sending a signal.
  objet_element_ = objet_menu_ = 0;
  if (!nom_.empty()) {
    // Trays drop an item when its name goes; the process may end right after, so send now.
    g_dbus_connection_call(bus_, BUS, CHEMIN_BUS, BUS, "ReleaseName", g_variant_new("(s)", nom_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    // An empty name marks it as released, so that a second call does not release it again.
    nom_.clear();
  }
}

const BarreLinux::Entree* BarreLinux::entree(int32_t id) const {
  auto it = std::find_if(entrees_.begin(), entrees_.end(), [id](const Entree& e) { return e.id == id; });
  return it == entrees_.end() ? nullptr : &*it;
}

void BarreLinux::titrer(const std::string& identifiant, const std::string& titre) {
  for (auto& e : entrees_) {
    // The entry's id is turned into text rather than the argument into a number, so a malformed
    // identifier matches nothing. An unchanged title is skipped too and costs no signal.
    if (e.separateur || std::to_string(e.id) != identifiant || e.titre == titre) continue;
    e.titre = titre;
    ++revision_;
    // An entry retitled twice before the announcement is listed once; annoncer reads the title it
    // has by then.
    if (std::find(retitres_.begin(), retitres_.end(), e.id) == retitres_.end()) retitres_.push_back(e.id);
    // Both items are retitled by one event: tell the tray once, after it.
    if (!annonce_ && objet_menu_) {
      annonce_ = g_idle_add(
          [](gpointer moi) {
            static_cast<BarreLinux*>(moi)->annoncer();
            return G_SOURCE_REMOVE;
          },
          this);
    }
  }
}

void BarreLinux::annoncer() {
  // Reset before the early return too: the idle source removes itself afterwards, and the
  // destructor must not try to remove it again.
  annonce_ = 0;
  if (!objet_menu_) return;
  GVariantBuilder changes;
  g_variant_builder_init(&changes, G_VARIANT_TYPE("a(ia{sv})"));
  // Only the label is sent, since it is the one property that titrer can change.
  for (int32_t id : retitres_) g_variant_builder_add(&changes, "(i@a{sv})", id, proprietes(id, {"label"}));
  retitres_.clear();
  g_dbus_connection_emit_signal(bus_, nullptr, CHEMIN_MENU, MENU, "ItemsPropertiesUpdated",
                                g_variant_new("(a(ia{sv})@a(ia(s)))", &changes,
                                              g_variant_new_array(G_VARIANT_TYPE("(ia(s))"), nullptr, 0)),
                                nullptr);
  // Parent 0 refers to the whole menu. Two entries retitled in one event take the revision from 1
  // to 3, but the tray gets this signal once, with 3.
  g_dbus_connection_emit_signal(bus_, nullptr, CHEMIN_MENU, MENU, "LayoutUpdated",
                                g_variant_new("(ui)", revision_, 0), nullptr);
}

// An empty list of names asks for all properties. An unknown id gives an empty dictionary, so
// callers check connu first. The result is floating and is taken over by the value it is placed
// in.
GVariant* BarreLinux::proprietes(int32_t id, const std::vector<std::string>& noms) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  auto voulu = [&noms](const char* nom) {
    return noms.empty() || std::find(noms.begin(), noms.end(), nom) != noms.end();
  };
  if (id == 0) {
    if (voulu("children-display")) g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (const Entree* e = entree(id); e && e->separateur) {
    if (voulu("type")) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else if (e) {
    if (voulu("label")) g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(etiquette(e->titre).c_str()));
    if (voulu("enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    if (voulu("visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&b);
}

GVariant* BarreLinux::disposition(int32_t id, int32_t profondeur, const std::vector<std::string>& noms) const {
  GVariantBuilder enfants;
  g_variant_builder_init(&enfants, G_VARIANT_TYPE("av"));
  // The menu has a single level, so only the root has children. Depth 0 gives the root alone, 1
  // adds the entries, and -1, the request for everything, does the same because it is not 0.
  if (id == 0 && profondeur != 0) {
    for (const auto& e : entrees_) g_variant_builder_add(&enfants, "v", disposition(e.id, profondeur - 1, noms));
  }
  // The "av" format ends the builder and takes its contents, so enfants needs no clearing.
  return g_variant_new("(i@a{sv}av)", id, proprietes(id, noms), &enfants);
}

void BarreLinux::choisir(int32_t id) {
  const Entree* e = entree(id);
  // Clicks on the root, on a separator or before a handler is set do nothing. The handler is
  // called directly from the D-Bus callback, not through the queue, so it can also run while
  // creer_element is waiting.
  if (e && !e->separateur && choix_) choix_(std::to_string(id));
}

void BarreLinux::appel_element(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
                               GVariant*, GDBusMethodInvocation* inv, gpointer moi) {
  // Each call must be answered exactly once. An empty reply suits every method of this interface,
  // as none has an output, and sending it first spares the tray the wait.
  g_dbus_method_invocation_return_value(inv, nullptr);
  // ItemIsMenu asks a click to show the menu; a tray that sends the click to us instead
  // gets the settings page, as "Open settings…" would.
  if (std::strcmp(methode, "Activate") == 0 || std::strcmp(methode, "SecondaryActivate") == 0)
    static_cast<BarreLinux*>(moi)->activer();
}

GVariant* BarreLinux::propriete_element(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* nom, GError** erreur, gpointer moi) {
  const auto* b = static_cast<BarreLinux*>(moi);
  const std::string n = nom;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string("quillmarsh");
  if (n == "Title") return g_variant_new_string(b->infobulle_.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") {
    // GDBus consumes the reference it receives; returning the member without an extra one would
    // free the pixels after the first read. A dark desktop gets the light icon.
    return g_variant_ref(b->sombre() ? b->pixmap_clair_ : b->pixmap_);
  }
  // An empty name leaves the tray with the pixels of IconPixmap.
  if (n == "IconName") return g_variant_new_string(b->nom_icone_.c_str());
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps_vides();
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps_vides(), b->infobulle_.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (n == "Menu") return g_variant_new_object_path(CHEMIN_MENU);
  if (n == "IconThemePath" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  // GDBus requires an error to be set whenever the getter returns null.
  g_set_error(erreur, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", nom);
  return nullptr;
}

GVariant* BarreLinux::propriete_menu(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* nom, GError** erreur, gpointer) {
  const std::string n = nom;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(erreur, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", nom);
  return nullptr;
}

// Each branch sends one reply or one error and then leaves the invocation alone, since replying
// gives it up. The clicks are acted on after the reply, so a slow handler does not keep the tray
// waiting.
void BarreLinux::appel_menu(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
                            GVariant* parametres, GDBusMethodInvocation* inv, gpointer moi) {
  auto* b = static_cast<BarreLinux*>(moi);
  const std::string m = methode;
  // Returns void, which lets a branch answer with the error and leave in a single return
  // statement.
  auto inconnu = [inv](int32_t id) {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No menu item %d", id);
  };

  if (m == "GetLayout") {
    gint32 parent = 0, profondeur = -1;
    GVariant* noms = nullptr;
    g_variant_get(parametres, "(ii@as)", &parent, &profondeur, &noms);
    const auto liste = textes(noms);
    g_variant_unref(noms);
    if (!b->connu(parent)) return inconnu(parent);
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(u@(ia{sv}av))", b->revision_, b->disposition(parent, profondeur, liste)));
  } else if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* noms = nullptr;
    g_variant_get(parametres, "(@ai@as)", &ids, &noms);
    auto liste_ids = entiers(ids);
    const auto liste = textes(noms);
    g_variant_unref(ids);
    g_variant_unref(noms);
    // No ids means the whole menu: with entries 1 and 2 the list becomes 0, 1, 2.
    if (liste_ids.empty()) {
      liste_ids.push_back(0);
      for (const auto& e : b->entrees_) liste_ids.push_back(e.id);
    }
    GVariantBuilder r;
    g_variant_builder_init(&r, G_VARIANT_TYPE("a(ia{sv})"));
    for (int32_t id : liste_ids) {
      // Unknown ids are left out without an error, so the answer can be shorter than the request.
      if (b->connu(id)) g_variant_builder_add(&r, "(i@a{sv})", id, b->proprietes(id, liste));
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &r));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* nom = nullptr;
    g_variant_get(parametres, "(i&s)", &id, &nom);
    if (!b->connu(id)) return inconnu(id);
    // The value arrives floating and is sunk to be owned here. The lookup returns a reference of
    // its own, so the dictionary can be released before v is used.
    GVariant* props = g_variant_ref_sink(b->proprietes(id, {nom}));
    GVariant* v = g_variant_lookup_value(props, nom, nullptr);
    g_variant_unref(props);
    // Also reached when the property exists but does not apply to this item, such as "label" on a
    // separator.
    if (!v) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No property %s", nom);
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@v)", g_variant_new_variant(v)));
    g_variant_unref(v);
  } else if (m == "Event") {
    gint32 id = 0;
    const gchar* evenement = nullptr;
    g_variant_get(parametres, "(i&svu)", &id, &evenement, nullptr, nullptr);
    if (!b->connu(id)) return inconnu(id);
    // The event name is borrowed from the call's arguments, so it is compared before the reply
    // gives up the invocation.
    const bool clic = std::strcmp(evenement, "clicked") == 0;
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (clic) b->choisir(id);
  } else if (m == "EventGroup") {
    GVariantIter* it = nullptr;
    g_variant_get(parametres, "(a(isvu))", &it);
    std::vector<int32_t> clics, erreurs;
    gint32 id = 0;
    const gchar* evenement = nullptr;
    size_t n = 0;
    // For clicks on 1 and 99 and another event on 2, with entries 1 and 2, clics holds 1 and
    // erreurs holds 99. The reply lists 99 and only entry 1 is chosen.
    while (g_variant_iter_next(it, "(i&svu)", &id, &evenement, nullptr, nullptr)) {
      ++n;
      if (!b->connu(id))
        erreurs.push_back(id);
      else if (std::strcmp(evenement, "clicked") == 0)
        clics.push_back(id);
    }
    g_variant_iter_free(it);
    // The call fails as a whole only if each id is unknown; an empty group gets a normal, empty
    // reply.
    if (n > 0 && erreurs.size() == n) return inconnu(erreurs.front());
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, erreurs.data(),
                                                               erreurs.size(), sizeof(int32_t))));
    for (int32_t c : clics) b->choisir(c);
  } else if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parametres, "(i)", &id);
    if (!b->connu(id)) return inconnu(id);
    // False tells the tray that its layout is still good: title changes are announced by signals
    // instead.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parametres, "(@ai)", &ids);
    std::vector<int32_t> erreurs;
    for (int32_t id : entiers(ids))
      if (!b->connu(id)) erreurs.push_back(id);
    g_variant_unref(ids);
    // The first array, the menus to update, is empty for the same reason as in AboutToShow. Here
    // unknown ids are only listed, even if there are no others.
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(@ai@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(int32_t)),
                           g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, erreurs.data(), erreurs.size(),
                                                     sizeof(int32_t))));
  } else {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", methode);
  }
}

}  // namespace

// Creating the object does not touch D-Bus yet; the connection is made in creer_element.
std::unique_ptr<Barre> creer_barre_linux() { return std::make_unique<BarreLinux>(); }

std::unique_ptr<Barre> PlateformeLinux::creer_barre() { return creer_barre_linux(); }
