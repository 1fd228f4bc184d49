#!/usr/bin/python3
"""Watches folders as the app's workspace watch does (inotify, the same event mask) and prints
one JSON line per event: {"folder", "name", "mask"}, after a first line "ready" once every
folder is watched. One inotify instance: the lines come in the order the kernel queued the
events, whatever folder they are in. Ends when its standard input closes.
Usage: inotify_mirror.py FOLDER..."""
import ctypes
import json
import os
import select
import struct
import sys

IN_ATTRIB, IN_CLOSE_WRITE, IN_MOVED_FROM, IN_MOVED_TO = 0x4, 0x8, 0x40, 0x80
IN_CREATE, IN_DELETE, IN_DELETE_SELF, IN_MOVE_SELF, IN_ONLYDIR = 0x100, 0x200, 0x400, 0x800, 0x1000000
# kFolderMask of src/shell/workspace_watch.cpp.
MASK = (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF
        | IN_MOVE_SELF | IN_ONLYDIR)

libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_CLOEXEC)
if fd < 0:
    raise SystemExit(f"inotify_init1: {os.strerror(ctypes.get_errno())}")
folders = {}
for folder in sys.argv[1:]:
    wd = libc.inotify_add_watch(fd, folder.encode(), MASK)
    if wd < 0:
        raise SystemExit(f"cannot watch {folder}: {os.strerror(ctypes.get_errno())}")
    folders[wd] = folder
print("ready", flush=True)
while True:
    readable, _, _ = select.select([fd, sys.stdin], [], [])
    if sys.stdin in readable and not sys.stdin.readline():
        break
    if fd in readable:
        data = os.read(fd, 65536)
        at = 0
        while at < len(data):
            wd, mask, _cookie, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
            at += 16 + length
            print(json.dumps({"folder": folders.get(wd, "?"), "name": name, "mask": mask}), flush=True)
