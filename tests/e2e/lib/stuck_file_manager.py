#!/usr/bin/python3
"""A stand-in for a file manager that is stuck, for the tests: it owns
org.freedesktop.FileManager1 on the session bus and takes every call of its interface
(ShowFolders, ShowItems, ShowItemProperties) without ever answering it. Each call it holds is
printed on standard output as one line, "held METHOD URI...", once it has it. Prints "ready"
once it owns the name; ends when its standard input closes."""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
INTERFACE = "org.freedesktop.FileManager1"
XML = f"""<node><interface name="{INTERFACE}">
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""

# The calls held: kept referenced, so that none is answered or dropped while this runs.
held = []


def call(conn, sender, path, interface, method, params, invocation):
    held.append(invocation)
    uris, _startup_id = params.unpack()
    print("held", method, *uris, flush=True)


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


def on_input(channel, condition):
    if not channel.readline():
        loop.quit()
        return False
    return True


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()
