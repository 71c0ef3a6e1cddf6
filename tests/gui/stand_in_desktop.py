#!/usr/bin/python3
"""The desktop services the window tests stand in for, on the session bus.

  stand_in_desktop.py portal SCHEME        owns org.freedesktop.portal.Desktop
                                           with a Settings interface whose
                                           org.freedesktop.appearance
                                           color-scheme is SCHEME; runs until
                                           it is killed
  stand_in_desktop.py set-scheme SCHEME    switches that value, as a desktop's
                                           settings do (SettingChanged)
  stand_in_desktop.py notifications RECORD owns org.freedesktop.Notifications
                                           and appends each Notify it receives
                                           to RECORD as a line of JSON; runs
                                           until it is killed
  stand_in_desktop.py click ID             a click on notification ID: the
                                           service sends ActivationToken and
                                           ActionInvoked "default"
"""
import json
import sys

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
# The tests' own interface beside each service, through which a test plays
# the user.
CONTROL = "org.sitebox.TestControl"

PORTAL_XML = """<node>
<interface name="org.freedesktop.portal.Settings">
  <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.sitebox.TestControl">
  <method name="SetScheme"><arg type="u" direction="in"/></method>
</interface></node>"""

NOTIFICATIONS_XML = """<node>
<interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
</interface>
<interface name="org.sitebox.TestControl">
  <method name="Click"><arg type="u" direction="in"/></method>
</interface></node>"""


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def serve(name, path, xml, on_call):
    conn = bus()
    for info in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
        conn.register_object(path, info, on_call, None, None)
    Gio.bus_own_name_on_connection(conn, name, Gio.BusNameOwnerFlags.NONE, None, None)
    GLib.MainLoop().run()


def portal(scheme):
    state = {"scheme": scheme}

    def value():
        return GLib.Variant("u", state["scheme"])

    def on_call(conn, sender, path, iface, method, params, call):
        if method in ("Read", "ReadOne"):
            ns, key = params.unpack()
            if (ns, key) != ("org.freedesktop.appearance", "color-scheme"):
                call.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                       "Requested setting not found")
                return
            # Read wraps the value once more, as portals did before ReadOne.
            inner = value() if method == "ReadOne" else GLib.Variant("v", value())
            call.return_value(GLib.Variant("(v)", (inner,)))
            print("portal: %s %s.%s -> %d" % (method, ns, key, state["scheme"]), flush=True)
        elif method == "ReadAll":
            call.return_value(GLib.Variant("(a{sa{sv}})", (
                {"org.freedesktop.appearance": {"color-scheme": value()}},)))
        elif method == "SetScheme":
            state["scheme"] = params.unpack()[0]
            conn.emit_signal(None, PORTAL_PATH, SETTINGS, "SettingChanged",
                             GLib.Variant("(ssv)", ("org.freedesktop.appearance",
                                                    "color-scheme", value())))
            print("portal: color-scheme switched to %d" % state["scheme"], flush=True)
            call.return_value(None)

    serve(PORTAL, PORTAL_PATH, PORTAL_XML, on_call)


def notifications(record):
    state = {"next": 1}

    def on_call(conn, sender, path, iface, method, params, call):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            ident = state["next"]
            state["next"] += 1
            entry = {"id": ident, "app_name": app, "app_icon": icon, "summary": summary,
                     "body": body, "actions": actions, "timeout": timeout}
            image = hints.get("image-data")
            if image is not None:
                w, h, stride, alpha, bits, channels, data = image
                entry["image"] = "%dx%d stride %d alpha %d bits %d channels %d, %d bytes" % (
                    w, h, stride, alpha, bits, channels, len(data))
            with open(record, "a") as f:
                f.write(json.dumps(entry, ensure_ascii=False) + "\n")
            call.return_value(GLib.Variant("(u)", (ident,)))
        elif method == "CloseNotification":
            ident = params.unpack()[0]
            with open(record, "a") as f:
                f.write(json.dumps({"closed": ident}) + "\n")
            call.return_value(None)
            conn.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS, "NotificationClosed",
                             GLib.Variant("(uu)", (ident, 3)))
        elif method == "GetCapabilities":
            call.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            call.return_value(GLib.Variant("(ssss)", ("stand-in", "sitebox tests", "1", "1.2")))
        elif method == "Click":
            ident = params.unpack()[0]
            call.return_value(None)
            conn.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS, "ActivationToken",
                             GLib.Variant("(us)", (ident, "")))
            conn.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS, "ActionInvoked",
                             GLib.Variant("(us)", (ident, "default")))

    serve(NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS_XML, on_call)


def control(name, path, method, signature, args):
    bus().call_sync(name, path, CONTROL, method, GLib.Variant(signature, args), None,
                    Gio.DBusCallFlags.NONE, 5000, None)


if __name__ == "__main__":
    command, arg = sys.argv[1], sys.argv[2]
    if command == "portal":
        portal(int(arg))
    elif command == "set-scheme":
        control(PORTAL, PORTAL_PATH, "SetScheme", "(u)", (int(arg),))
    elif command == "notifications":
        notifications(arg)
    elif command == "click":
        control(NOTIFICATIONS, NOTIFICATIONS_PATH, "Click", "(u)", (int(arg),))
    else:
        sys.exit("unknown command " + command)
