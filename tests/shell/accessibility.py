"""Finds the program's buttons and fields by their accessible names through AT-SPI (its web view and GTK's
dialogs both publish them) and works them with xdotool, as a person would with the pointer and keyboard.
Needs a session bus (dbus-run-session) and a Python with PyGObject and the Atspi typelib."""
import os
import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from window_smoke import fail  # noqa: E402

# Long enough for a loaded machine; these only keep a hang from lasting forever.
PATIENCE = 90


def start_accessibility_bus():
    """Brings the accessibility bus up before the program starts, so its widgets and its page register on it;
    the services the session bus starts for it need the display."""
    subprocess.run(["dbus-update-activation-environment", *[name for name in ("DISPLAY", "XAUTHORITY")
                                                            if name in os.environ]], check=True, timeout=30)
    Atspi.get_desktop(0)


def nodes_below(node, found=None):
    """(role, name, node) of `node` and everything below it; nodes that vanish meanwhile are skipped."""
    found = [] if found is None else found
    try:
        role, name, count = node.get_role_name(), node.get_name() or "", node.get_child_count()
    except GLib.Error:
        return found
    found.append((role, name, node))
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            nodes_below(child, found)
    return found


def everything():
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is not None:
            nodes_below(application, found)
    return found


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except GLib.Error:
        return False


def find(what, match, below=None, timeout=PATIENCE):
    """Every node (below `below`, else on the whole desktop) for which match(role, name, node) holds, once
    there is at least one."""
    deadline = time.monotonic() + timeout
    while True:
        nodes = nodes_below(below) if below is not None else everything()
        hits = [node for role, name, node in nodes if match(role, name, node)]
        if hits:
            return hits
        if time.monotonic() > deadline:
            fail(f"no {what} within {timeout} s; the screen holds:\n" +
                 "\n".join(f"{role} '{name}'" for role, name, _ in nodes if name))
        time.sleep(0.3)


def button(name, below=None):
    """The one push button called `name`."""
    hits = find(f"button '{name}'", lambda role, text, node: role == "push button" and text == name, below)
    if len(hits) != 1:
        fail(f"{len(hits)} buttons named '{name}'")
    return hits[0]


def settled_box(locate):
    """The place on the screen of the node locate() returns, once two readings in a row agree: content
    arriving above it (a banner, search hits) moves it while the page settles, and a page that draws again
    may replace the node, so it is looked up again for each reading."""
    deadline, previous = time.monotonic() + PATIENCE, None
    while time.monotonic() < deadline:
        try:
            node = locate()
            box = node.get_extents(Atspi.CoordType.SCREEN)
        except GLib.Error:
            previous = None
            continue
        place = (box.x, box.y, box.width, box.height)
        if place == previous and box.width > 0 and box.height > 0:
            return node, box
        previous = place
        time.sleep(0.3)
    fail("found no settled place with an area on the screen")


def click(target):
    """A left click of the pointer at the centre of `target` on the screen: a node, or a function that
    finds it (looked up again while the page settles)."""
    locate = target if callable(target) else (lambda: target)
    node, box = settled_box(locate)
    try:
        node.scroll_to(Atspi.ScrollType.ANYWHERE)
        node, box = settled_box(locate)
    except GLib.Error:
        pass  # not in a scrolled view
    x, y = box.x + box.width // 2, box.y + box.height // 2
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True, timeout=30)


def key(*names):
    subprocess.run(["xdotool", "key", *names], check=True, timeout=30)


def focus_window(title):
    """Gives the keyboard to the visible window titled `title`: no window manager runs under Xvfb."""
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], capture_output=True,
                               text=True, timeout=30)
        if found.stdout.split():
            subprocess.run(["xdotool", "windowfocus", "--sync", found.stdout.split()[0]], check=True, timeout=30)
            return
        time.sleep(0.3)
    fail(f"no visible window titled '{title}'")
