#!/usr/bin/env python3
"""Imports through the real window, under xvfb-run and dbus-run-session, driven as a person drives it.

1. Folder: the empty Library's "Import folder" opens GTK's folder chooser; the folder's path is written into
   its location field and accepted; the PDFs below the folder are imported, the text file beside them is not.
2. Files: "Import PDFs" opens GTK's file chooser with the one "Research papers" filter; in a folder holding
   a lower-case .pdf, an upper-case .PDF and a .txt, only the two PDFs are listed; everything listed is
   selected and opened, and both are imported.
3. Drag and drop: a small GTK program offers a PDF and a folder as file URIs; the pointer drags them from it
   onto the window, whose drop handler turns them into paths; both PDFs are imported.
4. Removal: Manage, then "Remove, keep PDF" shows GTK's warning dialog; Cancel removes nothing, Remove
   removes the paper from the Library and the file stays.
Buttons and fields are found by their accessible names through AT-SPI (the web view and GTK's dialogs both
publish them) and clicked with xdotool at their centre on the screen. Progress is read from the program's
debug messages and from the database. Runs with a Python that has PyGObject and the Atspi typelib."""
import argparse
import os
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import queue

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility import (PATIENCE, button, click, everything, find, focus_window, key, nodes_below,  # noqa: E402
                           showing, start_accessibility_bus)
from window_smoke import environment, fail, read_lines, stop_with_sigterm, kill_if_running, tiny_pdf  # noqa: E402

class Program:
    """The desktop program with its debug messages collected in order."""

    def __init__(self, binary, env, cwd):
        self.process = subprocess.Popen([os.path.abspath(binary), "--cloud-api-url", "http://localhost:3000/api/v1"],
                                        env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines, self.seen = queue.Queue(), []
        threading.Thread(target=read_lines, args=(self.process.stdout, self.lines), daemon=True).start()

    def count(self, needle):
        return sum(needle in line for line in self.seen)

    def wait_for(self, needle, times=1, timeout=PATIENCE):
        """Reads messages until `needle` has appeared `times` times in all."""
        deadline = time.monotonic() + timeout
        while self.count(needle) < times:
            if time.monotonic() > deadline:
                fail(f"'{needle}' seen {self.count(needle)} of {times} times; the program wrote:\n" + "\n".join(self.seen))
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                fail(f"the program ended before '{needle}'; it wrote:\n" + "\n".join(self.seen))
            self.seen.append(line)

    def index(self, needle, occurrence=1):
        found = [i for i, line in enumerate(self.seen) if needle in line]
        return found[occurrence - 1] if len(found) >= occurrence else -1


def chooser(title):
    """GTK's file chooser dialog titled `title`, once it shows."""
    return find(f"file chooser '{title}'", lambda role, name, node: role == "file chooser" and name == title)[0]


def type_location(title, dialog, path):
    """Opens the chooser's location field with Ctrl+L and writes `path` into it. The text is set whole
    through the field's accessible text: typed key by key, the chooser's completion would add to it."""
    focus_window(title)
    key("ctrl+l")
    field = find("the location field", lambda role, name, node: role == "text" and node.get_state_set().contains(
        Atspi.StateType.FOCUSED), dialog)[0]
    field.set_text_contents(path)
    written = field.get_text(0, -1)
    if written != path:
        fail(f"the location field holds '{written}', not '{path}'")


def file_rows(dialog, selected_only=False):
    """Names of the files the chooser lists (or of those selected)."""
    names = set()
    for role, name, node in nodes_below(dialog):
        if role == "table cell" and name and (not selected_only or node.get_state_set().contains(Atspi.StateType.SELECTED)):
            names.add(name)
    return names


def wait_until(what, check, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while not (value := check()):
        if time.monotonic() > deadline:
            fail(f"no {what} within {timeout} s")
        time.sleep(0.3)
    return value


# --- The Library in the database --------------------------------------------------------------------------

def library_files(database):
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as connection:
        return {row[0] for row in connection.execute("SELECT filename FROM paper_files")}


def expect_library(database, expected, after):
    found = library_files(database)
    if found != expected:
        fail(f"after {after} the Library holds {sorted(found)}, expected {sorted(expected)}")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as handle:
        handle.write(data)
    return path


# --- The four imports and the removal -----------------------------------------------------------------------

def folder_import(program, database, folder):
    click(lambda: button("Import folder"))
    dialog = chooser("Choose folders")
    type_location("Choose folders", dialog, folder + "/")
    key("Return")
    program.wait_for("bridge answer: import_pdf_directories 200")
    expect_library(database, {"Window-folder-paper.pdf", "Window-nested-paper.pdf"}, "the folder import")


def files_import(program, database, folder):
    click(lambda: button("Import PDFs"))
    dialog = chooser("Open")
    filters = find("the filter list", lambda role, name, node: role == "combo box", dialog)
    names = [name for role, name, _ in nodes_below(filters[0]) if role == "menu item"]
    if names != ["Research papers"]:
        fail(f"the chooser offers the filters {names}, expected only 'Research papers'")
    type_location("Open", dialog, folder + "/")
    key("Return")
    pdfs = {"window-chosen-lower.pdf", "WINDOW-CHOSEN-UPPER.PDF"}
    listed = wait_until("listing of both PDFs", lambda: (rows := file_rows(dialog)) >= pdfs and rows)
    if "notes.txt" in listed:
        fail(f"the PDF filter lets through a text file: {sorted(listed)}")
    key("ctrl+a")
    wait_until("selection of both PDFs", lambda: file_rows(dialog, selected_only=True) >= pdfs)
    key("Return")
    program.wait_for("bridge answer: import_pdf_files 200")
    expect_library(database, {"Window-folder-paper.pdf", "Window-nested-paper.pdf", *pdfs}, "the files import")


def drag_source(x, y, uris):
    """A window at (x, y) whose button can be dragged, offering `uris` as text/uri-list (run as a child)."""
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk
    window = Gtk.Window(title="Files to drop")
    window.move(x, y)
    source = Gtk.Button(label="Drag these files")
    source.set_size_request(100, 80)
    window.add(source)
    source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                           Gdk.DragAction.COPY)
    source.connect("drag-data-get", lambda widget, context, data, info, stamp: data.set_uris(uris))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


def drop_import(program, database, dropped):
    uris = [GLib.filename_to_uri(path, None) for path in dropped]
    source = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--drag-source", "1290", "300", *uris])
    try:
        handle = button("Drag these files")
        box = handle.get_extents(Atspi.CoordType.SCREEN)
        start = (box.x + box.width // 2, box.y + box.height // 2)
        subprocess.run(["xdotool", "mousemove", "--sync", str(start[0]), str(start[1]), "mousedown", "1"], check=True,
                       timeout=30)
        # Past GTK's drag threshold, then across to the middle of the window, a step at a time.
        for x in range(start[0] - 10, 639, -60):
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), "400"], check=True, timeout=30)
        subprocess.run(["xdotool", "mousemove", "--sync", "640", "400"], check=True, timeout=30)
        # The page shows its drop overlay once the window has the drag and its paths.
        find("the drop overlay", lambda role, name, node: "Drop PDFs or folders to import" in name or (
            role in ("section", "paragraph", "label", "static") and "Drop PDFs or folders" in text_of(node)))
        subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=30)
        program.wait_for("bridge answer: import_pdf_entries 200")
    finally:
        source.terminate()
        source.wait(timeout=30)
    expect_library(database, {"Window-folder-paper.pdf", "Window-nested-paper.pdf", "window-chosen-lower.pdf",
                              "WINDOW-CHOSEN-UPPER.PDF", "Window-dropped-alone.pdf", "Window-dropped-inside.pdf"},
                   "the drop")


def text_of(node):
    try:
        return node.get_text(0, -1) or ""
    except (GLib.Error, NotImplementedError, AttributeError, TypeError):
        return ""


def removal(program, database, kept):
    search = find("the Library's search field", lambda role, name, node: name == "Search Library" and role in (
        "entry", "text", "search"))[0]
    searches = program.count("bridge answer: search_library_papers")
    click(search)
    subprocess.run(["xdotool", "type", "--delay", "40", "dropped alone"], check=True, timeout=60)
    # The hits arrive after the list has narrowed and push it down: click once both are shown.
    program.wait_for("bridge answer: search_library_papers 200", searches + 1)
    find("the full-text hit", lambda role, name, node: role == "push button" and name.startswith(
        "Window dropped alone · page 1"))
    wait_until("a single paper listed", lambda: len(
        [node for role, name, node in everything() if role == "push button" and name == "Manage" and showing(node)]) == 1)
    click(lambda: button("Manage"))
    find("the Manage drawer", lambda role, name, node: role == "dialog" and name == "Manage Window dropped alone")

    def confirm(answer, occurrence):
        click(lambda: button("Remove, keep PDF"))
        program.wait_for("bridge call: plugin:dialog|message", occurrence)
        expected = "Remove “Window dropped alone” from the Library? The original PDF will stay on this computer."
        alert = find("the removal warning", lambda role, name, node: role == "alert" and any(
            role == "label" and name == expected for role, name, _ in nodes_below(node)))[0]
        focus_window("Remove from Library")  # the warning's title
        click(button(answer, alert))
        program.wait_for("bridge answer: plugin:dialog|message", occurrence)

    confirm("Cancel", 1)
    confirm("Remove", 2)
    program.wait_for("bridge answer: remove_paper 200")
    # Cancel led to nothing: the only removal came after the second warning was answered.
    if program.count("bridge call: remove_paper") != 1 or program.index("bridge call: remove_paper") < program.index(
            "bridge answer: plugin:dialog|message", 2):
        fail("a removal was asked for although the first warning was cancelled:\n" + "\n".join(program.seen))
    if "Window-dropped-alone.pdf" in library_files(database):
        fail("the paper is still in the Library after Remove")
    if not os.path.isfile(kept):
        fail("removing the paper from the Library deleted its file")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--drag-source":
        drag_source(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("run under xvfb-run and dbus-run-session")
    start_accessibility_bus()
    with tempfile.TemporaryDirectory(prefix="quorvel-window-import-") as root:
        folder = os.path.join(root, "folder-import")
        write(os.path.join(folder, "Window-folder-paper.pdf"), tiny_pdf("A paper in a chosen folder"))
        write(os.path.join(folder, "nested", "Window-nested-paper.pdf"), tiny_pdf("A paper in a nested folder"))
        write(os.path.join(folder, "readme.txt"), b"not a paper")
        chosen = os.path.join(root, "chosen")
        write(os.path.join(chosen, "window-chosen-lower.pdf"), tiny_pdf("A chosen paper"))
        write(os.path.join(chosen, "WINDOW-CHOSEN-UPPER.PDF"), tiny_pdf("A chosen paper in capitals"))
        write(os.path.join(chosen, "notes.txt"), b"%PDF-1.4 but a text file")
        alone = write(os.path.join(root, "dropped", "Window-dropped-alone.pdf"), tiny_pdf("A dropped paper"))
        write(os.path.join(root, "dropped-folder", "inner", "Window-dropped-inside.pdf"), tiny_pdf("Dropped inside"))

        config_home = os.path.join(root, "config")
        # GTK's choosers open in the working folder instead of the (empty) recent files.
        write(os.path.join(config_home, "gtk-3.0", "settings.ini"), b"[Settings]\ngtk-recent-files-enabled=false\n")
        database = os.path.join(config_home, "com.quorvel.desktop", "quorvel.db")
        program = Program(args.quorvel, environment(root, config_home), root)
        try:
            program.wait_for("bridge answer: list_library_papers")
            folder_import(program, database, folder)
            print("folder chooser: the chosen folder's two PDFs were imported")
            files_import(program, database, chosen)
            print("file chooser: the PDF filter listed .pdf and .PDF only; both were imported")
            drop_import(program, database, [alone, os.path.join(root, "dropped-folder")])
            print("drag and drop: a dropped PDF and a dropped folder were imported")
            removal(program, database, alone)
            print("removal: Cancel kept the paper, Remove removed it and kept the file")
            stop_with_sigterm(program.process)
        finally:
            kill_if_running(program.process)


if __name__ == "__main__":
    main()
