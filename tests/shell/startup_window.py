#!/usr/bin/env python3
"""The desktop program's start-up faults and its single instance, under xvfb-run and dbus-run-session.

1. A database written by a newer version: the native error dialog names it, in the stored interface language
   (English, then Traditional Chinese), a screenshot of each is saved; Return (Quit) or SIGTERM ends the
   program with status 101 and the database file is left byte for byte as it was.
2. Each start-up fault shows its own dialog, read through AT-SPI: its heading, the facts it names and the
   buttons it offers. A read-only folder and a full disk (a loop-mounted ext4 holding the log of a crash, or
   a tmpfs where ext4 cannot be mounted) offer Try again, which starts the program once the cause is gone;
   a database another process holds names that process; random bytes over page 1 offer Restore backup, naming
   the backup's date and paper count, and restore the best backup (not a newer, emptier one) with its papers.
   Only that dialog offers Restore. The faults that need a mount are skipped, and say so, where mounting is
   not permitted.
3. Single instance and Open with: a first launch with two PDFs imports both and shows the first in the
   reader; a second launch with a PDF hands it over and exits 0, and the first imports it and shows it; a third
   launch without files only raises the window.
Progress is read from the program's GLib debug messages (G_MESSAGES_DEBUG=quorvel) on standard output."""
import argparse
import hashlib
import json
import os
import queue
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_smoke import (environment, fail, kill_if_running, read_lines, screenshot_when_painted,  # noqa: E402
                          tiny_pdf, wait_for)


def start(args, root, config_home, *files, language="en_US.UTF-8"):
    env = environment(root, config_home)
    env["LANG"] = language
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    program = subprocess.Popen([args.quorvel, "--cloud-api-url", "http://localhost:3000/api/v1", *files], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines, seen = queue.Queue(), []
    threading.Thread(target=read_lines, args=(program.stdout, lines), daemon=True).start()
    errors = []
    threading.Thread(target=lambda: errors.extend(program.stderr.read().decode("utf-8", "replace").splitlines()),
                     daemon=True).start()
    return program, lines, seen, errors


def headless_call(args, config_dir, calls):
    """Runs `calls` (name, arguments) against a headless shell on config_dir, then stops it."""
    shell = subprocess.Popen([args.headless, "--config-dir", config_dir, "--memory-secrets", "--cloud-api-url", "http://localhost:3000/api/v1"], stdout=subprocess.PIPE)
    answers = []
    try:
        ready = json.loads(shell.stdout.readline())
        for name, arguments in calls:
            request = urllib.request.Request(ready["url"] + "ipc/" + name, method="POST",
                                             data=json.dumps(arguments).encode(),
                                             headers={"X-Quorvel-Token": ready["token"],
                                                      "Content-Type": "application/json"})
            with urllib.request.urlopen(request, timeout=60) as answer:
                answers.append(json.loads(answer.read()))
    finally:
        shell.terminate()
        shell.wait(timeout=30)
    return answers


def digest(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def window_titled(title, timeout=20):
    """The visible window of the program whose title holds `title` (matched here: xdotool's own name search
    does not match titles outside ASCII)."""
    deadline, titles = time.monotonic() + timeout, []
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "quorvel"], capture_output=True,
                               text=True)
        titles = []
        for window in found.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True).stdout
            titles.append(name.decode("utf-8", "replace").strip())
            if title in titles[-1]:
                return window
        time.sleep(0.3)
    fail(f"no window titled '{title}'; visible: {titles}")


def expect_exit(program, errors, status, needle):
    code = program.wait(timeout=30)
    time.sleep(0.2)
    if code != status:
        fail(f"exit status {code}, expected {status}; stderr:\n" + "\n".join(errors))
    if needle and not any(needle in line for line in errors):
        fail(f"no '{needle}' on standard error:\n" + "\n".join(errors))


def newer_database(args, root):
    config_home = os.path.join(root, "newer")
    config_dir = config_home
    headless_call(args, config_dir, [("write_setting", {"key": "ui_language", "value": "en"})])
    database = os.path.join(config_home, "com.quorvel.desktop", "quorvel.db")
    with sqlite3.connect(database) as connection:
        connection.execute("INSERT INTO _schema_migrations (version, description, success, checksum, "
                           "execution_time) VALUES (999, 'from a newer program', TRUE, x'00', 1)")
    connection.close()
    before = digest(database)

    # English, closed with Return on its default button (Quit).
    program, lines, seen, errors = start(args, root, config_home)
    wait_for(lines, seen, "start-up error shown", 60)
    window = window_titled("Quorvel cannot start")
    screenshot_when_painted(args, os.path.join(args.artifacts, "startup-error-newer-en.png"), 8)
    # No window manager runs under Xvfb: give the dialog the keyboard focus directly, then press Return.
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    expect_exit(program, errors, 101, "was previously applied but is missing in the resolved migrations")
    if any("window shown" in line for line in seen):
        fail("the main window was shown although start-up failed")

    # The stored interface language wins over the environment's.
    with sqlite3.connect(database) as connection:
        connection.execute("UPDATE app_settings SET value_json = '\"zh-Hant\"' WHERE key = 'ui_language'")
    connection.close()
    before = digest(database)
    program, lines, seen, errors = start(args, root, config_home, language="zh_CN.UTF-8")
    wait_for(lines, seen, "start-up error shown", 60)
    window_titled("Quorvel 無法啟動")
    screenshot_when_painted(args, os.path.join(args.artifacts, "startup-error-newer-zh-hant.png"), 8)
    program.send_signal(signal.SIGTERM)
    expect_exit(program, errors, 101, "an error occurred while running the application")
    if digest(database) != before:
        fail("the newer database was changed")


BUTTONS = {"Open folder", "Try again", "Restore backup", "Quit"}


def database_of(config_home):
    return os.path.join(config_home, "com.quorvel.desktop", "quorvel.db")


def dialog():
    """The start-up dialog as AT-SPI shows it, once its buttons are there: (texts of its labels, its buttons
    by name)."""
    from accessibility import everything, find, showing
    find("start-up dialog", lambda role, name, node: role == "push button" and name == "Quit" and showing(node))
    nodes = [(role, name, node) for role, name, node in everything() if showing(node)]
    labels = [name for role, name, _ in nodes if role == "label" and name]
    buttons = {name: node for role, name, node in nodes if role == "push button" and name in BUTTONS}
    return labels, buttons


def press(node):
    """Presses a dialog button through its accessible action, which needs no window manager for the focus."""
    node.do_action(0)


def expect_dialog(name, heading, facts, buttons):
    """Checks the dialog on the screen: its heading, that each of `facts` is in its text, and exactly the
    `buttons` among the dialog's four. Returns the buttons' nodes."""
    labels, found = dialog()
    text = "\n".join(labels)
    if heading not in labels:
        fail(f"{name}: the dialog's heading is not '{heading}'; it shows:\n{text}")
    for fact in facts:
        if fact not in text:
            fail(f"{name}: the dialog does not say '{fact}'; it shows:\n{text}")
    if set(found) != set(buttons):
        fail(f"{name}: the dialog offers {sorted(found)}, expected {sorted(buttons)}")
    return found


def run(command):
    return subprocess.run(command, shell=True, capture_output=True, text=True).returncode == 0


class Mounted:
    """A small file system mounted over `folder`: ext4 in a loop-mounted file when `ext4` (where tmpfs would not
    show the fault), else tmpfs. `ok` is False where mounting is not permitted."""

    def __init__(self, folder, megabytes, ext4=False):
        self.folder, self.image = folder, folder + ".img"
        os.makedirs(folder, exist_ok=True)
        self.ok = os.geteuid() == 0 and (
            run(f"truncate -s {megabytes}M '{self.image}' && mkfs.ext4 -q -m 0 '{self.image}' && "
                f"mount -o loop '{self.image}' '{folder}'") if ext4 else
            run(f"mount -t tmpfs -o size={megabytes}m tmpfs '{folder}'"))
        self.kind = "ext4" if ext4 else "tmpfs"

    def read_only(self, on):
        if not run(f"mount -o remount,{'ro' if on else 'rw'} '{self.folder}'"):
            fail(f"could not remount {self.folder}")

    def fill(self):
        descriptor = os.open(os.path.join(self.folder, "filler"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            for chunk in (b"f" * 65536, b"f" * 4096):
                try:
                    while os.write(descriptor, chunk) > 0:
                        pass
                except OSError:
                    pass
            os.fsync(descriptor)
        finally:
            os.close(descriptor)

    def free(self):
        os.remove(os.path.join(self.folder, "filler"))

    def close(self):
        if self.ok:
            run(f"umount -l '{self.folder}'")
        if os.path.exists(self.image):
            os.remove(self.image)


def headless_start(args, config_home):
    shell = subprocess.Popen([args.headless, "--config-dir", config_home, "--memory-secrets", "--cloud-api-url", "http://localhost:3000/api/v1"], stdout=subprocess.PIPE)
    return shell, json.loads(shell.stdout.readline())


def call(ready, name, arguments):
    request = urllib.request.Request(ready["url"] + "ipc/" + name, method="POST", data=json.dumps(arguments).encode(),
                                     headers={"X-Quorvel-Token": ready["token"], "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as answer:
        return json.loads(answer.read())


def stop(program, status=0):
    program.send_signal(signal.SIGTERM)
    code = program.wait(timeout=30)
    if code != status:
        fail(f"exit status {code}, expected {status}")


def try_again_starts(name, program, lines, seen, errors, buttons):
    """Try again, once the cause is gone, starts the program: the window comes up."""
    press(buttons["Try again"])
    wait_for(lines, seen, "window shown", 90)
    stop(program)
    print(f"{name}: Try again started the program once the cause was gone")


def read_only_folder(args, root):
    config_home = os.path.join(root, "read-only")
    disk = Mounted(config_home, 16)
    if not disk.ok:
        print("read-only folder: SKIPPED, mounting a tmpfs is not permitted here")
        return
    try:
        headless_call(args, config_home, [("write_setting", {"key": "ui_language", "value": "en"})])
        disk.read_only(True)
        program, lines, seen, errors = start(args, root, config_home)
        wait_for(lines, seen, "start-up error shown", 60)
        buttons = expect_dialog("read-only folder", "The Library folder cannot be written to.", [config_home],
                                {"Open folder", "Try again", "Quit"})
        screenshot_when_painted(args, os.path.join(args.artifacts, "startup-error-read-only.png"), 8)
        disk.read_only(False)
        try_again_starts("read-only folder", program, lines, seen, errors, buttons)
    finally:
        disk.close()


def full_disk(args, root):
    config_home = os.path.join(root, "full")
    disk = Mounted(config_home, 8, ext4=True)
    if not disk.ok:
        disk.close()
        disk = Mounted(config_home, 8)
    if not disk.ok:
        print("full disk: SKIPPED, mounting a loop device or a tmpfs is not permitted here")
        return
    try:
        # The log of a crash beside the database: opening it maps the log's index, on a disk without a block.
        shell, ready = headless_start(args, config_home)
        for i in range(20):
            call(ready, "write_setting", {"key": f"filler-{i}", "value": "x" * 3000})
        call(ready, "write_setting", {"key": "ui_language", "value": "en"})
        shell.kill()
        shell.wait(timeout=30)
        disk.fill()
        program, lines, seen, errors = start(args, root, config_home)
        wait_for(lines, seen, "start-up error shown", 60)
        buttons = expect_dialog(f"full disk ({disk.kind})", "The disk that holds the Library is full.",
                                ["Space needed: about", "Free now: ", config_home],
                                {"Open folder", "Try again", "Quit"})
        screenshot_when_painted(args, os.path.join(args.artifacts, "startup-error-disk-full.png"), 8)
        disk.free()
        try_again_starts(f"full disk ({disk.kind})", program, lines, seen, errors, buttons)
        with sqlite3.connect(f"file:{database_of(config_home)}?mode=ro", uri=True) as connection:
            kept = connection.execute("SELECT count(*) FROM app_settings WHERE key LIKE 'filler-%'").fetchone()[0]
        connection.close()
        if kept != 20:
            fail(f"{kept} of the 20 settings written before the crash are left")
    finally:
        disk.close()


def held_by_another_program(args, root):
    config_home = os.path.join(root, "held")
    headless_call(args, config_home, [("write_setting", {"key": "ui_language", "value": "en"})])
    holder = subprocess.Popen([sys.executable, "-c", (
        "import sqlite3, sys\n"
        f"connection = sqlite3.connect({database_of(config_home)!r}, isolation_level=None)\n"
        "connection.execute('BEGIN EXCLUSIVE')\n"
        "print('held', flush=True)\n"
        "sys.stdin.read()\n")], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if holder.stdout.readline().strip() != b"held":
            fail("the other program did not take the lock")
        program, lines, seen, errors = start(args, root, config_home)
        wait_for(lines, seen, "start-up error shown", 60)
        name = os.path.basename(sys.executable)[:15]
        buttons = expect_dialog("held by another program", "The Library database is in use by another program.",
                                [f"Held by: {name} (process {holder.pid})."], {"Open folder", "Try again", "Quit"})
        screenshot_when_painted(args, os.path.join(args.artifacts, "startup-error-locked.png"), 8)
        holder.stdin.close()
        holder.wait(timeout=30)
        try_again_starts("held by another program", program, lines, seen, errors, buttons)
        if any("damaged" in line for line in errors):
            fail("a database held by another program was called damaged:\n" + "\n".join(errors))
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()


def library_with_papers(args, root, config_home, count):
    """Imports `count` PDFs through the headless shell and waits for the backup the end of the import takes."""
    backups = os.path.join(config_home, "com.quorvel.desktop", "backups")
    paths = []
    for i in range(count):
        path = os.path.join(root, f"restored-{i}.pdf")
        with open(path, "wb") as handle:
            handle.write(tiny_pdf(f"Restored paper {i}"))
        paths.append(path)
    shell, ready = headless_start(args, config_home)
    try:
        summary = call(ready, "import_pdf_files", {"paths": paths})
        if summary["imported"] != count:
            fail(f"the headless import wrote {summary}")
        wait_until(lambda: any(name.endswith("-after-import.db") for name in os.listdir(backups)), 30,
                   f"no backup after the import: {os.listdir(backups)}")
    finally:
        shell.terminate()
        shell.wait(timeout=30)


def corrupt_page_one(args, root):
    config_home = os.path.join(root, "corrupt")
    database = database_of(config_home)
    library_with_papers(args, root, config_home, 3)
    # A newer backup that holds no paper: the copy of an empty Library, named a minute from now.
    empty_home = os.path.join(root, "empty")
    headless_call(args, empty_home, [("database_health", {})])
    later = time.strftime("%Y%m%dT%H%M%S.000Z", time.gmtime(time.time() + 60))
    shutil.copyfile(database_of(empty_home),
                    os.path.join(config_home, "com.quorvel.desktop", "backups", f"quorvel-{later}-daily.db"))
    with open(database, "r+b") as handle:
        handle.write(os.urandom(4096))

    program, lines, seen, errors = start(args, root, config_home)
    try:
        wait_for(lines, seen, "start-up error shown", 60)
        buttons = expect_dialog("corrupt page 1", "The Library database is damaged.",
                                ["The page check failed.", "Backup to restore: taken ", "papers: 3."],
                                {"Open folder", "Restore backup", "Quit"})
        screenshot_when_painted(args, os.path.join(args.artifacts, "startup-error-damaged.png"), 8)
        press(buttons["Restore backup"])
        wait_for(lines, seen, "window shown", 90)
        if count_papers(database) != 3:
            fail(f"{count_papers(database)} papers after the restore, expected the backup's 3")
        folder = os.path.dirname(database)
        if not any(name.startswith("quorvel.db.damaged-") for name in os.listdir(folder)):
            fail("the damaged file was not kept beside the database")
        stop(program)
    finally:
        kill_if_running(program)
    print("corrupt page 1: Restore backup brought back the best backup's 3 papers, the damaged file kept")


def count_papers(database):
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as connection:
        return connection.execute("SELECT count(*) FROM papers").fetchone()[0]


def opened_in_reader(database, path):
    """Whether the reader has opened the paper of `path`: it records every opening on the paper."""
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as connection:
        row = connection.execute("SELECT p.last_opened_at FROM papers p JOIN paper_files f ON f.paper_id = p.id "
                                 "WHERE f.path = ?", (os.path.realpath(path),)).fetchone()
    return row is not None and row[0] is not None


def wait_until(condition, timeout, message):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            fail(message)
        time.sleep(0.5)


def single_instance(args, root):
    """Open with Quorvel: the first launch imports the files it is given and shows the first in the reader;
    a second launch hands its file to the first process, which imports it and shows it in turn."""
    config_home = os.path.join(root, "single")
    database = os.path.join(config_home, "com.quorvel.desktop", "quorvel.db")
    pdfs = []
    for name in ("first", "also", "second"):
        path = os.path.join(root, f"{name}.pdf")
        with open(path, "wb") as handle:
            handle.write(tiny_pdf(f"Handed over {name}"))
        pdfs.append(path)

    # The first launch is given files itself: the page takes them once it listens.
    first, lines, seen, errors = start(args, root, config_home, pdfs[0], pdfs[1])
    try:
        wait_for(lines, seen, "window shown", 90)
        wait_for(lines, seen, "bridge call: import_pdf_entries", 90)
        wait_until(lambda: opened_in_reader(database, pdfs[0]), 90,
                   f"the first file was not opened in the reader; {count_papers(database)} papers")
        if count_papers(database) != 2 or opened_in_reader(database, pdfs[1]):
            fail(f"{count_papers(database)} papers after the first launch, expected 2 and only the first opened")
        screenshot_when_painted(args, os.path.join(args.artifacts, "open-with-first.png"), 16)

        second, _, _, second_errors = start(args, root, config_home, pdfs[2])
        code = second.wait(timeout=30)
        if code != 0:
            fail(f"the second launch ended with {code}: " + "\n".join(second_errors))
        wait_for(lines, seen, "files handed over: 1", 30)
        wait_until(lambda: opened_in_reader(database, pdfs[2]), 60,
                   f"the handed-over file was not opened in the reader; {count_papers(database)} papers")
        if count_papers(database) != 3:
            fail(f"{count_papers(database)} papers after the handover, expected 3")
        if first.poll() is not None:
            fail("the first process ended after the handover")
        third, _, _, _ = start(args, root, config_home)
        if third.wait(timeout=30) != 0:
            fail("a launch without files did not end after raising the window")
        screenshot_when_painted(args, os.path.join(args.artifacts, "single-instance.png"), 16)
        first.send_signal(signal.SIGTERM)
        expect_exit(first, errors, 0, None)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--headless", required=True)
    parser.add_argument("--screenshot-tool", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--paint-timeout", type=float, default=20.0)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("run under xvfb-run and dbus-run-session")
    os.makedirs(args.artifacts, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="quorvel-startup-") as root:
        newer_database(args, root)
        print("newer database: dialog in English and Traditional Chinese, exit 101, file untouched")
        from accessibility import start_accessibility_bus
        start_accessibility_bus()
        read_only_folder(args, root)
        full_disk(args, root)
        held_by_another_program(args, root)
        corrupt_page_one(args, root)
        single_instance(args, root)
        print("single instance: the launch's PDFs and the one a second launch handed over were imported, "
              "each launch's first shown in the reader")


if __name__ == "__main__":
    main()
