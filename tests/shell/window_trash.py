#!/usr/bin/env python3
"""Delete PDF in the real window, under xvfb-run and dbus-run-session, and its Undo.

A Library of one paper is written beforehand through the headless shell. In the window, Manage, then "Delete
local PDF" asks through GTK's warning dialog (which says the file goes to the Trash); after "Delete PDF" the
file is gone from its folder and lies in the desktop's Trash under $XDG_DATA_HOME/Trash/files, with a
.trashinfo naming where it was. "Undo" in the outcome puts the paper back in the Library and the file back in
its folder, and the Trash no longer holds it. HOME and XDG_DATA_HOME are temporary folders on the file system
of the paper, so the Trash used is the home folder's one there."""
import os
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility import button, click, find, focus_window, nodes_below, settled_box  # noqa: E402
from window_import import Program  # noqa: E402
from window_session import library_of_one_paper, window_arguments  # noqa: E402
from window_smoke import environment, fail, kill_if_running, stop_with_sigterm  # noqa: E402


def papers_in(database):
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as connection:
        return [row[0] for row in connection.execute("SELECT path FROM paper_files")]


def main():
    args = window_arguments("--screenshot-tool", "--artifacts")
    with tempfile.TemporaryDirectory(prefix="quorvel-window-trash-") as root:
        path, config_home = library_of_one_paper(args, root, "Window-trash.pdf", "A paper for the Trash")
        database = os.path.join(config_home, "com.quorvel.desktop", "quorvel.db")

        env = environment(root, config_home)
        env["HOME"] = root
        trash = os.path.join(env["XDG_DATA_HOME"], "Trash")
        trashed = os.path.join(trash, "files", "Window-trash.pdf")
        info = os.path.join(trash, "info", "Window-trash.pdf.trashinfo")
        program = Program(args.quorvel, env, root)
        try:
            program.wait_for("bridge answer: list_library_papers")
            program.wait_for("bridge answer: check_cloud_health")
            if args.screenshot_tool and args.artifacts:
                # The Library at 1024×768 in the real window, for people to look at (the heading's one line of
                # counters, the search box's whole placeholder).
                subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvel$", "windowsize", "1024", "768"],
                               check=False, timeout=30)
                time.sleep(2)
                os.makedirs(args.artifacts, exist_ok=True)
                subprocess.run([args.screenshot_tool, os.path.join(args.artifacts, "window-library-1024.png")],
                               check=False, timeout=30, capture_output=True)
            click(lambda: button("Manage"))
            drawer = find("the Manage drawer", lambda role, name, node: role == "dialog" and name == "Manage Window trash")[0]
            click(lambda: button("Delete local PDF", drawer))
            program.wait_for("bridge answer: check_trash_support 200")
            program.wait_for("bridge call: plugin:dialog|message")
            expected = "Move “Window-trash.pdf” to the Trash and remove its Library record? You can restore it from the Trash."
            alert = find("the delete warning", lambda role, name, node: role == "alert" and any(
                role == "label" and name == expected for role, name, _ in nodes_below(node)))[0]
            focus_window("Delete local PDF")
            click(button("Delete PDF", alert))
            program.wait_for("bridge answer: remove_paper 200")
            # The Undo offer lasts ten seconds, but not while the pointer is on it: the pointer rests on it
            # during the checks, however long a loaded machine takes.
            _, box = settled_box(lambda: button("Undo"))
            # On the bar's text, left of its buttons, so the button clicked later is not under a resting pointer.
            subprocess.run(["xdotool", "mousemove", "--sync", str(box.x - 120), str(box.y + box.height // 2)],
                           check=True, timeout=30)

            if os.path.exists(path):
                fail("the PDF is still in its folder after Delete PDF")
            if not os.path.isfile(trashed) or not os.path.isfile(info):
                fail(f"the Trash holds {sorted(os.listdir(os.path.join(trash, 'files')))}; expected Window-trash.pdf "
                     "with its .trashinfo")
            with open(info, encoding="utf-8") as handle:
                lines = handle.read().splitlines()
            if lines[0] != "[Trash Info]" or f"Path={urllib.parse.quote(path)}" not in lines:
                fail(f"the .trashinfo does not name the paper's place:\n" + "\n".join(lines))
            if papers_in(database):
                fail("the paper is still in the Library after Delete PDF")
            print("delete: the PDF went to $XDG_DATA_HOME/Trash/files with its .trashinfo naming its folder")

            click(lambda: button("Undo"))
            program.wait_for("bridge answer: undo_library_change 200")
            if not os.path.isfile(path):
                fail("Undo did not put the PDF back in its folder")
            if os.path.exists(trashed) or os.path.exists(info):
                fail("the Trash still holds the PDF after Undo")
            if papers_in(database) != [path]:
                fail(f"after Undo the Library holds {papers_in(database)}")
            print("undo: the paper is back in the Library and its PDF back in its folder")
            stop_with_sigterm(program.process)
        finally:
            kill_if_running(program.process)


if __name__ == "__main__":
    main()
