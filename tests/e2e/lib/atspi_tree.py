#!/usr/bin/python3
"""Prints, as JSON, what assistive technologies see of the app through AT-SPI: every node of
its accessibility tree with a name or a role that matters (window, document, landmarks,
headings, buttons, fields, live regions), once the screen named by SCREEN is in the tree:
"sign-in" (the sign-in form with its button and the status region) or "frame" (the signed-in
frame: the navigation landmark holding the seven view buttons, one of them marked current, and
the status region). The app shows the sign-in screen before its stored session has loaded, so
a reader that took the first page it found could read the wrong one. Each step "NAME=>UNTIL"
then presses the button NAME through its AT-SPI action, waits until UNTIL is shown (a SCREEN,
or "heading:TEXT" for a focused level-one heading) and reads the tree again.
Output: {"first": TREE, "steps": [TREE, ...]}.
Usage: atspi_tree.py APP_NAME_PART SCREEN [NAME=>UNTIL]..."""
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


# Limits that only tell a hang from a slow start: the tree is there within a second or two on
# an idle machine, and a loaded two-core machine has been seen to take several.
def wait_for(app, probe, what, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        tree = nodes(app)
        if probe(tree):
            return tree
        time.sleep(0.25)
    raise SystemExit(f"timed out waiting for {what}: {json.dumps(nodes(app))}")


def navigation_buttons(tree):
    """The push buttons inside the navigation landmark: the nodes after it, deeper than it."""
    start = next((i for i, n in enumerate(tree) if n["role"] == "landmark" and n["name"] == "Workspace navigation"), None)
    if start is None:
        return []
    end = next((i for i in range(start + 1, len(tree)) if tree[i]["depth"] <= tree[start]["depth"]), len(tree))
    return [n for n in tree[start + 1:end] if n["role"] == "push button"]


def has(tree, role, name):
    return any(n["role"] == role and n["name"] == name for n in tree)


SCREENS = {
    "sign-in": lambda t: any(n["role"] == "heading" and n["name"] == "Sign in with your Mirovane ID"
                             and n.get("level") == "1" for n in t)
    and has(t, "push button", "Connect this device") and any(n["role"] == "status bar" for n in t),
    "frame": lambda t: len(navigation_buttons(t)) == 7 and any(n.get("current") == "page" for n in navigation_buttons(t))
    and any(n["role"] == "status bar" for n in t),
}

def shown(until):
    """The probe for UNTIL: a screen, or a focused level-one heading."""
    if until.startswith("heading:"):
        text = until[len("heading:"):]
        return lambda t: any(n["role"] == "heading" and n["name"] == text and n.get("level") == "1" and n["focused"]
                             for n in t)
    return SCREENS[until]


def find_button(node, target, depth=0):
    if node is None or depth > 30:
        return None
    try:
        if node.getRoleName() == "push button" and node.name == target:
            return node
    except Exception:
        return None
    for child in children(node):
        found = find_button(child, target, depth + 1)
        if found:
            return found
    return None


steps = [step.split("=>", 1) for step in sys.argv[3:]]
if len(sys.argv) < 3 or sys.argv[2] not in SCREENS or any(len(step) != 2 for step in steps):
    raise SystemExit(f"usage: atspi_tree.py APP_NAME_PART {'|'.join(SCREENS)} [NAME=>UNTIL]...")
app = find_app(sys.argv[1])
result = {"first": wait_for(app, SCREENS[sys.argv[2]], f"the {sys.argv[2]} screen"), "steps": []}
for target, until in steps:
    button = find_button(app, target)
    if button is None:
        raise SystemExit(f"no button {target!r}")
    button.queryAction().doAction(0)
    result["steps"].append(wait_for(app, shown(until), until))
print(json.dumps(result))
