#!/usr/bin/python3
"""Prints, as JSON, what assistive technologies see of the app through AT-SPI: every node of
its accessibility tree with a name or a role that matters (window, document, landmarks,
headings, buttons, fields, live regions). With "press NAME", it then presses the button of that
name through its AT-SPI action, waits until a level-one heading NAME has the focus, and prints
the tree again. Usage: atspi_tree.py APP_NAME_PART [press NAME]"""
import json
import sys
import time

import pyatspi

KEPT = {"frame", "document web", "landmark", "heading", "push button", "entry", "password text",
        "combo box", "toggle button", "status bar", "form", "image", "list", "list item", "article"}


def find_app(name, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            if child is not None and name.lower() in (child.name or "").lower():
                return child
        time.sleep(0.25)
    raise SystemExit(f"no application {name!r} on the accessibility bus")


def children(node):
    """The node's children; none for a node that went away while the page was drawing (the
    walk is tried again by whoever waits for the tree)."""
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def nodes(node, depth=0, out=None):
    out = [] if out is None else out
    if node is None or depth > 30:
        return out
    try:
        role, name = node.getRoleName(), node.name
        attributes = dict(item.split(":", 1) for item in node.getAttributes() if ":" in item)
        focused = node.getState().contains(pyatspi.STATE_FOCUSED)
    except Exception:
        return out
    if role in KEPT:
        out.append({"role": role, "name": name, "depth": depth, "focused": focused,
                    **{k: attributes[k] for k in ("xml-roles", "current", "live", "atomic", "level") if k in attributes}})
    for child in children(node):
        nodes(child, depth + 1, out)
    return out


def wait_for(app, probe, what, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        tree = nodes(app)
        if probe(tree):
            return tree
        time.sleep(0.25)
    raise SystemExit(f"timed out waiting for {what}: {json.dumps(nodes(app))}")


app = find_app(sys.argv[1])
# The page is ready once its heading and its status region are in the tree.
first = wait_for(app, lambda t: any(n["role"] == "heading" and n.get("level") == "1" for n in t)
                 and any(n["role"] == "status bar" for n in t), "the page")
result = {"first": first}
if len(sys.argv) > 3 and sys.argv[2] == "press":
    target = sys.argv[3]

    def find(node, depth=0):
        if node is None or depth > 30:
            return None
        try:
            if node.getRoleName() == "push button" and node.name == target:
                return node
        except Exception:
            return None
        for child in children(node):
            found = find(child, depth + 1)
            if found:
                return found
        return None

    button = find(app)
    if button is None:
        raise SystemExit(f"no button {target!r}")
    button.queryAction().doAction(0)
    result["after"] = wait_for(app, lambda t: any(n["role"] == "heading" and n["name"] == target and n["focused"]
                                                  for n in t), f"the focused heading {target!r}")
print(json.dumps(result))
