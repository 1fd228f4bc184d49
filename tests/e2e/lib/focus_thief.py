#!/usr/bin/python3
"""A small window that takes the keyboard focus, for the tests: with no window manager on the
virtual display, presenting it moves the X input focus to it, so that the app's window is no
longer the active one. Prints "focused" each time it becomes the active window; a line "take"
on standard input takes the focus again, a line "give XID" hands it to that window (as a window
manager does when the user switches back to it); it ends when standard input closes."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402

window = Gtk.Window(title="Focus thief")
window.set_default_size(80, 40)
window.move(1500, 900)


def on_active(*_):
    if window.is_active():
        print("focused", flush=True)


def on_line(channel, condition):
    line = channel.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    if words == ["take"]:
        window.present_with_time(Gtk.get_current_event_time())
    elif len(words) == 2 and words[0] == "give":
        other = GdkX11.X11Window.foreign_new_for_display(window.get_display(), int(words[1], 16))
        other.focus(Gtk.get_current_event_time())
        window.get_display().flush()
        print("given", flush=True)
    return True


window.connect("notify::is-active", on_active)
window.show_all()
window.present()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
Gtk.main()
