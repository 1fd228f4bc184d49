#!/usr/bin/python3
"""A stand-in for the freedesktop Settings portal on the session bus, for the tests: it answers
org.freedesktop.appearance color-scheme with the number it is started with, and each line read
on standard input (a number) changes the value and emits SettingChanged, as the real portal does
when the desktop's choice changes. Prints "ready" once it owns the portal's name."""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
XML = f"""<node><interface name="{INTERFACE}">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{{sa{{sv}}}}" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""

scheme = int(sys.argv[1]) if len(sys.argv) > 1 else 0
connection = None


def call(conn, sender, path, interface, method, params, invocation):
    namespace, key = (params.unpack() + ("", ""))[:2] if method != "ReadAll" else ("", "")
    if method == "ReadAll":
        value = GLib.Variant("(a{sa{sv}})", ({"org.freedesktop.appearance": {"color-scheme": GLib.Variant("u", scheme)}},))
        invocation.return_value(value)
    elif (namespace, key) == ("org.freedesktop.appearance", "color-scheme"):
        inner = GLib.Variant("u", scheme)
        # Read (version 1) wraps the value in one variant more than ReadOne.
        wrapped = GLib.Variant("v", inner) if method == "Read" else inner
        invocation.return_value(GLib.Variant("(v)", (wrapped,)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")


def get_property(conn, sender, path, interface, name):
    return GLib.Variant("u", 2)


def on_bus(conn, name):
    global connection
    connection = conn
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, call, get_property, None)


def on_name(conn, name):
    print("ready", flush=True)


def on_line(channel, condition):
    global scheme
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    scheme = int(line.strip())
    connection.emit_signal(None, PATH, INTERFACE, "SettingChanged",
                           GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", scheme))))
    connection.flush_sync(None)
    return True


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
loop.run()
