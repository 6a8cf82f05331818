#!/usr/bin/env python3
"""Copy citation in the real window, under xvfb-run and dbus-run-session: WebKit puts the formatted reference
on the desktop's clipboard as rich text (text/html) and plain text together, and Copy citation key puts the
key there. The clipboard is read back through GTK, as a word processor pasting it would."""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

from accessibility import button, click, find, start_accessibility_bus  # noqa: E402
from window_import import Program  # noqa: E402
from window_smoke import environment, fail, import_through_headless, kill_if_running, stop_with_sigterm, tiny_pdf  # noqa: E402

PATIENCE = 30


def clipboard_now(target):
    """The clipboard's content for a target ("text/html", "text/plain"), or None."""
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    data = clipboard.wait_for_contents(Gdk.Atom.intern(target, False))
    if data is None:
        return None
    raw = data.get_data()
    return bytes(raw).decode("utf-8", errors="replace") if raw is not None else None


def wait_for_clipboard(what, check):
    end = time.monotonic() + PATIENCE
    while time.monotonic() < end:
        html = clipboard_now("text/html")
        text = clipboard_now("text/plain") or clipboard_now("UTF8_STRING")
        if check(html, text):
            return html, text
        time.sleep(0.3)
    fail(f"the clipboard never held {what}; it holds html={clipboard_now('text/html')!r} "
         f"text={clipboard_now('UTF8_STRING')!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--headless", required=True)
    args, _ = parser.parse_known_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("run under xvfb-run and dbus-run-session")
    start_accessibility_bus()
    with tempfile.TemporaryDirectory(prefix="quorvel-window-clipboard-") as root:
        papers = os.path.join(root, "papers")
        os.makedirs(papers)
        path = os.path.join(papers, "Clipboard-paper.pdf")
        with open(path, "wb") as handle:
            handle.write(tiny_pdf("A paper for the clipboard"))
        config_home = os.path.join(root, "config")
        import_through_headless(args, config_home, [path])
        program = Program(args.quorvel, environment(root, config_home), root)
        try:
            program.wait_for("bridge answer: list_library_papers")
            click(lambda: button("Manage"))
            drawer = find("the Manage drawer", lambda role, name, node: role == "dialog" and name.startswith("Manage"))[0]
            click(lambda: button("Copy citation", drawer))
            program.wait_for("bridge answer: read_citation_style 200")
            html, text = wait_for_clipboard("the formatted reference",
                                            lambda html, text: html is not None and "csl-entry" in html and text)
            if "Clipboard paper" not in text or "<" in text:
                fail(f"the plain text on the clipboard is not the reference: {text!r}")
            print(f"copy citation: text/html and text/plain on the clipboard: {text!r}")
            click(lambda: button("Copy citation key", drawer))
            program.wait_for("bridge answer: assign_citation_keys 200")
            _, key = wait_for_clipboard("the citation key", lambda html, text: text is not None and text.startswith("paper"))
            print(f"copy citation key: {key!r}")
            stop_with_sigterm(program.process)
        finally:
            kill_if_running(program.process)


if __name__ == "__main__":
    main()
