/*
 * Puts a tray icon on desktops that take it over the session bus, and leaves drawing the menu to
 * the desktop. The constructor starts a chain of callbacks, in which the bus connection comes
 * first, then the export of the two objects, the watch for the watcher and the registration. From
 * then on property reads and layout requests are answered from the stored tip and pixmaps and from
 * the actions as they stand at that moment. Clicks and chosen items are answered at once and
 * carried out later from the main loop. A change in the set of actions raises a revision number,
 * which tells the host to fetch the menu again.
 */
#include "status_notifier.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "gui_guard.h"
#include "shell/tray_menu.h"
#include "shell_texts.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

// Serves both as the bus name to watch and as the interface name of the registration call, which
// are the same string for this service.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Registration passes only a bus name, so hosts look for the item at this conventional path. It
// cannot be changed on its own.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Free to choose, unlike the item's path, because the host learns it from the item's Menu
// property. Export and LayoutUpdated must use the same one.
constexpr const char* kMenuPath = "/MenuBar";

// GDBus checks reads and calls against this description before a handler runs, so a new property
// or method needs an entry here as well as a branch in OnItemProperty or OnItemCall. Every
// property is read-only, which is why Export gives no setter.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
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
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The argument types here decide the format strings in OnMenuCall. GDBus turns away a call whose
// arguments have other types, so the handler unpacks them without checking; change a signature
// here and its g_variant_get together.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// Milliseconds from GLib's monotonic clock, which setting the wall clock does not disturb. The
// value starts again from 0 after 2^32 ms, about 49.7 days, so two readings can be subtracted as
// unsigned numbers but not compared by size.
std::uint32_t MonotonicMs() {
  // 32 bits on purpose, as the XEmbed icon's clock: the filter handles wraps.
  return static_cast<std::uint32_t>(g_get_monotonic_time() / 1000);
}

// The icon as StatusNotifier hosts take it: ARGB, 32 bits a pixel, in
// network byte order.
GVariant* Pixmaps(GdkPixbuf* icon) {
  // A null icon leaves this list empty, which is still a valid value of the declared type.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (icon != nullptr) {
    // Gives a new pixbuf with four bytes a pixel in any case: existing alpha is kept, and a
    // picture without alpha becomes opaque. The loop below relies on the four bytes, and the
    // caller's icon stays untouched.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
    const int w = gdk_pixbuf_get_width(rgba);
    const int h = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    std::string argb;
    argb.reserve(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Rows are found by the stride, not by w * 4, since a pixbuf may pad the end of a row. The
        // output has no padding: a 32 x 32 icon gives exactly 4096 bytes.
        const guchar* p = px + y * stride + x * 4;
        // The pixbuf holds R, G, B, A, so alpha moves to the front: the bytes 10 20 30 FF become
        // FF 10 20 30. Writing single bytes gives network order whatever the byte order of the
        // machine.
        argb += static_cast<char>(p[3]);
        argb += static_cast<char>(p[0]);
        argb += static_cast<char>(p[1]);
        argb += static_cast<char>(p[2]);
      }
    }
    g_object_unref(rgba);
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(char));
    g_variant_builder_add(&list, "(ii@ay)", w, h, bytes);
  }
  // Sinks the floating reference, so the caller owns a real one. The value is kept for the item's
  // whole life and handed out many times, and the destructor releases it.
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

// Takes the first interface of the XML, which must parse and contain one. The interface gets a
// reference of its own before the node goes, as the node would otherwise take it along. The caller
// owns the result.
GDBusInterfaceInfo* InterfaceInfo(const char* xml) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
  g_dbus_node_info_unref(node);
  return info;
}

}  // namespace

// Looks only for signs of a bus and does not connect, so a true result can still be followed by a
// failed connection.
bool SessionBusConfigured() {
  // Without an address GLib would start a bus of its own through X11
  // (dbus-launch), which no host listens on and which outlives the product.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An empty variable counts as unset, here and for the runtime folder below.
  if (address != nullptr && *address != '\0') return true;
  // The usual place of a user's bus socket: with XDG_RUNTIME_DIR set to /run/user/1000, the file
  // looked for is /run/user/1000/bus.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' &&
         g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

// Takes its own references to the menu and the actions, while the icon is turned into pixmaps here
// and not kept. The connection is asked for without waiting, so the constructor returns with bus_
// still null, and the callbacks arrive through the main loop of the thread that built the item.
TStatusNotifierItem::TStatusNotifierItem(GdkPixbuf* icon, const std::string& tip, GMenuModel* menu,
                                         GActionGroup* actions, Events events)
    : menu_(G_MENU_MODEL(g_object_ref(menu))),
      actions_(G_ACTION_GROUP(g_object_ref(actions))),
      events_(std::move(events)),
      tip_(CutTip(tip)),
      pixmaps_(Pixmaps(icon)),
      filter_(MonotonicMs()) {
  for (const char* signal : {"action-added", "action-removed", "action-enabled-changed"}) {
    actionHandlers_.push_back(
        g_signal_connect(actions_, signal, G_CALLBACK(Guard<OnActionsChanged>), this));
  }
  cancel_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, cancel_, Guard<OnBusAcquired>, this);
}

TStatusNotifierItem::~TStatusNotifierItem() {
  // Comes first because calls may still be under way with this object as their data. Their
  // callbacks then finish with an error and return before they touch it.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  for (gulong h : actionHandlers_) g_signal_handler_disconnect(actions_, h);
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  // The session connection is shared by the whole process, so dropping the reference does not
  // close it. The objects must be unregistered by hand, or the bus would go on calling into a
  // deleted item.
  if (bus_ != nullptr) {
    if (itemObject_ != 0) g_dbus_connection_unregister_object(bus_, itemObject_);
    if (menuObject_ != 0) g_dbus_connection_unregister_object(bus_, menuObject_);
    // The watcher drops the item when its objects go; the host's icon with it.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_variant_unref(pixmaps_);
  g_object_unref(actions_);
  g_object_unref(menu_);
}

void TStatusNotifierItem::OnBusAcquired(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    // No session bus (cancelled, or none in this session): no item.
    g_clear_error(&error);
    // Nothing may read data before this point: after a cancel, the item it points to may be gone
    // already.
    return;
  }
  auto* self = static_cast<TStatusNotifierItem*>(data);
  self->bus_ = bus;
  // Must come before the watch: a watcher that is already running leads to Register, and the host
  // may read the item's properties as soon as it hears of it.
  self->Export();
  self->watch_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                Guard<OnWatcherAppeared>, Guard<OnWatcherVanished>,
                                                self, nullptr);
}

void TStatusNotifierItem::Export() {
  static const GDBusInterfaceVTable itemTable = {
      Guard<OnItemCall>, Guard<OnItemProperty>, nullptr, {}};
  static const GDBusInterfaceVTable menuTable = {
      Guard<OnMenuCall>, Guard<OnMenuProperty>, nullptr, {}};
  // Parsed once for the process and shared by later items, so these are never released.
  static GDBusInterfaceInfo* const itemInfo = InterfaceInfo(kItemXml);
  static GDBusInterfaceInfo* const menuInfo = InterfaceInfo(kMenuXml);
  // A failed registration gives 0, which Register and MenuChanged test for. A second item alive on
  // the same connection would fail here, since the path is already taken, and so would never
  // register.
  itemObject_ = g_dbus_connection_register_object(bus_, kItemPath, itemInfo, &itemTable, this,
                                                  nullptr, nullptr);
  menuObject_ = g_dbus_connection_register_object(bus_, kMenuPath, menuInfo, &menuTable, this,
                                                  nullptr, nullptr);
}

void TStatusNotifierItem::OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*,
                                            gpointer data) {
  // At once, and again whenever a new watcher (a restarted panel) comes.
  static_cast<TStatusNotifierItem*>(data)->Register();
}

void TStatusNotifierItem::OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<TStatusNotifierItem*>(data);
  // GLib also reports a vanished name right after the watch starts if nobody owns it. Without this
  // test the owner would hear of a loss that had no registration before it.
  if (!self->registered_) return;
  self->registered_ = false;
  Trace("status-notifier-lost");
  if (self->events_.registeredChanged) self->events_.registeredChanged(false);
}

void TStatusNotifierItem::Register() {
  if (bus_ == nullptr || itemObject_ == 0) return;
  // The unique connection name identifies the item, so no bus name has to be owned. The call does
  // not wait, and registered_ changes only once the watcher has replied.
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", g_dbus_connection_get_unique_name(bus_)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      Guard<[](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          // Cancelled with the item, or the watcher refused: stay unregistered
          // until the next watcher.
          g_clear_error(&error);
          return;
        }
        g_variant_unref(reply);
        // As in OnBusAcquired, data is used only after a successful result, because a cancelled
        // call may outlive the item.
        auto* self = static_cast<TStatusNotifierItem*>(data);
        // Repeated registrations without a loss between them are reported to the owner once only.
        const bool was = self->registered_;
        self->registered_ = true;
        Trace("status-notifier-registered");
        if (!was && self->events_.registeredChanged) self->events_.registeredChanged(true);
      }>,
      this);
}

void TStatusNotifierItem::Activate() {
  // Comes before the test of mouseActive_, so the filter hears the time of a click even when that
  // click is then ignored.
  filter_.Observe(MonotonicMs());
  if (!mouseActive_) return;
  // Stays at 400 ms if the setting cannot be read, so the filter gets a defined interval in any
  // case.
  int dct = 400;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &dct, nullptr);
  if (filter_.LeftClick(MonotonicMs(), static_cast<std::uint32_t>(dct)) ==
      TrayClickFilter::Action::kCallHandler) {
    if (events_.onClick) events_.onClick();
  } else if (events_.onHeldBackClick) {
    events_.onHeldBackClick();
  }
}

// ---- org.kde.StatusNotifierItem ----------------------------------------------

void TStatusNotifierItem::OnItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* method, GVariant*, GDBusMethodInvocation* call,
                                     gpointer data) {
  auto* self = static_cast<TStatusNotifierItem*>(data);
  // The host gets its answer first: what a click does may run a dialog's
  // loop for a long time.
  g_dbus_method_invocation_return_value(call, nullptr);
  if (std::strcmp(method, "Activate") == 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT, Guard<[](gpointer d) -> gboolean {
                      static_cast<TStatusNotifierItem*>(d)->Activate();
                      return G_SOURCE_REMOVE;
                    }>,
                    self, nullptr);
  }
  // ContextMenu (a host that cannot show the exported menu), the middle
  // button and the wheel have nothing to do here: the XEmbed icon has no
  // use for them either.
}

GVariant* TStatusNotifierItem::OnItemProperty(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* name, GError**,
                                              gpointer data) {
  auto* self = static_cast<TStatusNotifierItem*>(data);
  const std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string("sitebox");
  if (n == "Title") return g_variant_new_string(self->tip_.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  // GDBus takes over one reference from the returned value. The extra one keeps pixmaps_ alive for
  // the next read; the other branches return fresh floating values and need none.
  if (n == "IconPixmap") return g_variant_ref(self->pixmaps_);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }
  // The four fields are icon name, icon pictures, title and text. The tip goes in as the title and
  // the rest stays empty.
  if (n == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         self->tip_.c_str(), "");
  }
  // Tells the host that a left click is to be sent as Activate and not to open the menu.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the names of icons: none, ours is a picture
}

// ---- com.canonical.dbusmenu ---------------------------------------------------

// The items as the menu shows them: those whose action still exists, with a
// separator between two groups that both show items, as TrayMenu's GtkMenu.
// Ids follow the model's places, so an item keeps its id when others hide.
std::vector<TStatusNotifierItem::MenuEntry> TStatusNotifierItem::VisibleEntries() const {
  // Built anew for each request, so it always matches the current actions. Model items without a
  // section link are skipped.
  std::vector<MenuEntry> out;
  bool itemsAbove = false;
  const std::string prefix = std::string(TrayMenu::kPrefix) + ".";
  for (int s = 0; s < g_menu_model_get_n_items(menu_); ++s) {
    GMenuModel* section = g_menu_model_get_item_link(menu_, s, G_MENU_LINK_SECTION);
    // The separator waits until this section shows its first item, so none can stand at the top,
    // at the end or next to another. If the middle one of three sections is hidden, the result is
    // the first group, one line with id 1002, then the third group.
    bool lineFirst = itemsAbove;
    for (int i = 0; section != nullptr && i < g_menu_model_get_n_items(section); ++i) {
      gchar* detailed = nullptr;
      gchar* label = nullptr;
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &detailed);
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      std::string action = detailed != nullptr ? detailed : "";
      // The model names actions with the prefix, while the action group knows them without it. A
      // name lacking the prefix is looked up as it stands.
      if (action.rfind(prefix, 0) == 0) action.erase(0, prefix.size());
      if (!action.empty() && g_action_group_has_action(actions_, action.c_str())) {
        if (lineFirst) {
          out.push_back({.id = 1000 + s, .separator = true, .label = {}, .action = {}});
          lineFirst = false;
        }
        // Counting starts at 1 because 0 is the root of the menu. The third item of the second
        // section gets 1 + 1 * 100 + 2 = 103, and that section's separator 1001. Ids stay distinct
        // for up to ten sections of up to 100 items; an eleventh section would start at 1001 as
        // well.
        out.push_back({.id = 1 + s * 100 + i,
                       .separator = false,
                       .label = label != nullptr ? label : "",
                       .action = action});
        itemsAbove = true;
      }
      g_free(detailed);
      g_free(label);
    }
    if (section != nullptr) g_object_unref(section);
  }
  return out;
}

// Returns a floating value. Callers either put it into a container, which takes it over, or sink
// it themselves as GetProperty does.
GVariant* TStatusNotifierItem::EntryProperties(const MenuEntry& e) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (e.separator) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    // dbusmenu marks the access key with "_", as GTK does.
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(e.label.c_str()));
    g_variant_builder_add(
        &props, "{sv}", "enabled",
        g_variant_new_boolean(g_action_group_get_action_enabled(actions_, e.action.c_str())));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

GVariant* TStatusNotifierItem::Layout() const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (const MenuEntry& e : VisibleEntries()) {
    // The empty array says that the entry has no children. Each child is wrapped in a variant, as
    // the layout type av asks for.
    GVariant* child = g_variant_new("(i@a{sv}@av)", e.id, EntryProperties(e),
                                    g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
    g_variant_builder_add(&children, "v", child);
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  // The root has id 0 and is sent even if no entry is visible, so the host then gets a valid but
  // empty menu.
  return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&root),
                       g_variant_builder_end(&children));
}

void TStatusNotifierItem::OnMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* method, GVariant* params,
                                     GDBusMethodInvocation* call, gpointer data) {
  auto* self = static_cast<TStatusNotifierItem*>(data);
  // Each branch must answer the call exactly once and then return, since an answer gives up the
  // invocation.
  const std::string m = method;
  if (m == "GetLayout") {
    // The menu is one level deep: every request gets the whole of it.
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(u@(ia{sv}av))", self->revision_, self->Layout()));
    return;
  }
  if (m == "GetGroupProperties" || m == "GetProperty") {
    const auto entries = self->VisibleEntries();
    if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      for (const MenuEntry& e : entries) {
        if (e.id != id) continue;
        // Sunk here because the dictionary is only searched and then released, with no container
        // to take it over.
        GVariant* props = g_variant_ref_sink(self->EntryProperties(e));
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(props);
        if (value != nullptr) {
          g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
          g_variant_unref(value);
          return;
        }
      }
      // Reached for an unknown or hidden id as well as for a known entry that lacks the property,
      // such as the label of a separator.
      g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error",
                                                 "no such item or property");
      return;
    }
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(aias)", &ids, nullptr);
    std::vector<gint32> wanted;
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) wanted.push_back(id);
    g_variant_iter_free(ids);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    for (const MenuEntry& e : entries) {
      // An empty id list asks for every entry. Ids that are not visible now are left out of the
      // reply without an error.
      if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), e.id) == wanted.end()) {
        continue;
      }
      g_variant_builder_add(&out, "(i@a{sv})", e.id, self->EntryProperties(e));
    }
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    return;
  }
  if (m == "Event" || m == "EventGroup") {
    // Both calls are brought to one list, so a single loop below serves them. The kinds are
    // copied, as the unpacked strings only borrow from the message.
    std::vector<std::pair<gint32, std::string>> events;
    if (m == "Event") {
      gint32 id = 0;
      const gchar* kind = nullptr;
      g_variant_get(params, "(i&svu)", &id, &kind, nullptr, nullptr);
      events.emplace_back(id, kind);
      g_dbus_method_invocation_return_value(call, nullptr);
    } else {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 id = 0;
      const gchar* kind = nullptr;
      while (g_variant_iter_next(it, "(i&svu)", &id, &kind, nullptr, nullptr)) {
        events.emplace_back(id, kind);
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
    // The host has its answer; the chosen command runs from the main loop,
    // since it may show a dialog and run its loop for a long time.
    for (const auto& [eventId, kind] : events) {
      // Other kinds, such as hovering or opening, need no reaction. The active state is tested as
      // the event arrives, not when the command runs.
      if (kind != "clicked" || !self->mouseActive_) continue;
      // The id is looked up among the entries visible now, so a click on an item that has since
      // been hidden does nothing.
      for (const MenuEntry& e : self->VisibleEntries()) {
        if (e.id != eventId || e.separator) continue;
        // Carries its own reference to the actions and a copy of the name, so the command can
        // still run if the tray item is destroyed before the main loop gets to it.
        struct Run {
          GActionGroup* actions;
          std::string action;
        };
        auto* run = new Run{G_ACTION_GROUP(g_object_ref(self->actions_)), e.action};
        g_idle_add(Guard<[](gpointer d) -> gboolean {
                     const std::unique_ptr<Run> r(static_cast<Run*>(d));
                     // A greyed-out item does nothing, as in the menu on screen.
                     if (g_action_group_get_action_enabled(r->actions, r->action.c_str())) {
                       g_action_group_activate_action(r->actions, r->action.c_str(), nullptr);
                     }
                     g_object_unref(r->actions);
                     return G_SOURCE_REMOVE;
                   }>,
                   run);
      }
    }
    return;
  }
  if (m == "AboutToShow") {
    // No update is needed before showing, because changes are announced through LayoutUpdated.
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    return;
  }
  if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    return;
  }
  // The methods declared in kMenuXml all have a branch above; this answers one that is added there
  // without a branch, so that its caller is not left waiting.
  g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                             method);
}

GVariant* TStatusNotifierItem::OnMenuProperty(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* name, GError**, gpointer) {
  const std::string n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  // An empty string array, in keeping with the declared type as. It also answers any property
  // added to the XML without a branch here.
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

void TStatusNotifierItem::OnActionsChanged(GActionGroup*, const gchar*, gpointer data) {
  static_cast<TStatusNotifierItem*>(data)->MenuChanged();
}

void TStatusNotifierItem::MenuChanged() {
  // Raised even before there is a bus, so a later GetLayout reports the right number. It starts at
  // 1, so the first change announces 2.
  ++revision_;
  if (bus_ == nullptr || menuObject_ == 0) return;
  // No destination means a broadcast to all listeners, and parent 0 marks the whole menu as
  // changed, not one submenu.
  g_dbus_connection_emit_signal(bus_, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                g_variant_new("(ui)", revision_, 0), nullptr);
}

}  // namespace sitebox::forms
