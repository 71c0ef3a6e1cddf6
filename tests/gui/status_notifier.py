#!/usr/bin/python3
"""A StatusNotifier watcher and host of the tests' own, on the session bus.

  status_notifier.py watch RECORD     owns org.kde.StatusNotifierWatcher and
                                      appends each registered item's bus name
                                      to RECORD; runs until it is killed
  status_notifier.py show RECORD      prints the last item's title, tooltip,
                                      icon and its menu as GetLayout gives it
  status_notifier.py activate RECORD  a left click on the item
  status_notifier.py click RECORD ACTION_LABEL
                                      chooses the menu item with that label
                                      (an Event "clicked"), as a host does
"""
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def watch(record):
    items = []
    conn = bus()

    def on_call(conn, sender, path, iface, method, params, call):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item may name its object path instead of a bus name.
            name = sender if service.startswith("/") else service
            items.append(name)
            with open(record, "a") as f:
                f.write(name + "\n")
            conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (name,)))
        call.return_value(None)

    def on_get(conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    conn.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)
    Gio.bus_own_name_on_connection(conn, WATCHER, Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


def item(record):
    with open(record) as f:
        return f.read().split()[-1]


def call(name, path, iface, method, args, signature):
    reply = bus().call_sync(name, path, iface, method,
                            GLib.Variant(signature, args) if signature else None,
                            None, Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack() if reply is not None else None


def prop(name, key):
    return call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                ("org.kde.StatusNotifierItem", key), "(ss)")[0]


def layout(name):
    menu = prop(name, "Menu")
    revision, root = call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                          (0, -1, []), "(iias)")
    return menu, root[2]


def show(record):
    name = item(record)
    print("title:", prop(name, "Title"))
    tip = prop(name, "ToolTip")
    print("tooltip:", tip[2])
    pixmaps = prop(name, "IconPixmap")
    print("icon:", ", ".join("%dx%d" % (w, h) for w, h, _ in pixmaps))
    menu, children = layout(name)
    print("menu %s (com.canonical.dbusmenu.GetLayout):" % menu)
    for ident, props, _ in children:
        if props.get("type") == "separator":
            print("  %4d  ----" % ident)
        else:
            state = "" if props.get("enabled", True) else "  (greyed out)"
            print("  %4d  %s%s" % (ident, props.get("label"), state))


def activate(record):
    call(item(record), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
         (0, 0), "(ii)")


def click(record, label):
    name = item(record)
    menu, children = layout(name)
    for ident, props, _ in children:
        if props.get("label") == label:
            call(name, menu, "com.canonical.dbusmenu", "Event",
                 (ident, "clicked", GLib.Variant("s", ""), 0), "(isvu)")
            return
    sys.exit("no menu item " + label)


if __name__ == "__main__":
    command, record = sys.argv[1], sys.argv[2]
    {"watch": lambda: watch(record), "show": lambda: show(record),
     "activate": lambda: activate(record),
     "click": lambda: click(record, sys.argv[3])}[command]()
