#!/usr/bin/python3
"""A stand-in for the desktop's notification server (org.freedesktop.Notifications) on the
session bus, for the tests: each Notify is printed as a line of JSON ({"notify": id, "app":
..., "summary": ..., "body": ..., "actions": [...]}), each CloseNotification as {"closed": id}.
A line read on standard input, "invoke ID ACTION", emits ActionInvoked as the desktop does
when the user clicks the notification. Prints {"ready": true} once it owns the name."""
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = f"""<node><interface name="{NAME}">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{{sv}}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

connection = None
last_id = 0


def say(record):
    print(json.dumps(record), flush=True)


def call(conn, sender, path, interface, method, params, invocation):
    global last_id
    if method == "Notify":
        app, replaces, _icon, summary, body, actions, _hints, _timeout = params.unpack()
        if replaces == 0:
            last_id += 1
            replaces = last_id
        say({"notify": replaces, "app": app, "summary": summary, "body": body, "actions": list(actions)})
        invocation.return_value(GLib.Variant("(u)", (replaces,)))
    elif method == "CloseNotification":
        (closed,) = params.unpack()
        say({"closed": closed})
        invocation.return_value(None)
        conn.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (closed, 3)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tests", "1", "1.2")))


def on_bus(conn, name):
    global connection
    connection = conn
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, call, None, None)


def on_line(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    word, number, action = line.split()
    if word == "invoke":
        connection.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (int(number), action)))
        connection.flush_sync(None)
    return True


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, lambda *a: say({"ready": True}),
                 lambda *a: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
loop.run()
