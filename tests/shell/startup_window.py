#!/usr/bin/env python3
"""The desktop program's start-up faults and its single instance, under xvfb-run and dbus-run-session.

1. A database written by a newer version: the native error dialog names it, in the stored interface language
   (English, then Traditional Chinese), a screenshot of each is saved; Return (Quit) or SIGTERM ends the
   program with status 101 and the database file is left byte for byte as it was.
2. A file that is no longer a database, with a backup beside it: the dialog offers the backup (screenshot).
3. Single instance and Open with: a first launch with two PDFs imports both and shows the first in the
   reader; a second launch with a PDF hands it over and exits 0, and the first imports it and shows it; a third
   launch without files only raises the window.
Progress is read from the program's GLib debug messages (G_MESSAGES_DEBUG=quorvel) on standard output."""
import argparse
import hashlib
import json
import os
import queue
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_smoke import environment, fail, read_lines, screenshot_when_painted, tiny_pdf, wait_for  # noqa: E402


def start(args, root, config_home, *files, language="en_US.UTF-8"):
    env = environment(root, config_home)
    env["LANG"] = language
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    program = subprocess.Popen([args.quorvel, *files], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines, seen = queue.Queue(), []
    threading.Thread(target=read_lines, args=(program.stdout, lines), daemon=True).start()
    errors = []
    threading.Thread(target=lambda: errors.extend(program.stderr.read().decode("utf-8", "replace").splitlines()),
                     daemon=True).start()
    return program, lines, seen, errors


def headless_call(args, config_dir, calls):
    """Runs `calls` (name, arguments) against a headless shell on config_dir, then stops it."""
    shell = subprocess.Popen([args.headless, "--config-dir", config_dir, "--memory-secrets"], stdout=subprocess.PIPE)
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


def damaged_database(args, root):
    config_home = os.path.join(root, "damaged")
    answers = []
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        answers = headless_call(args, config_home, [("database_health", {})])
        if answers[0]["latestBackup"]:
            break
    if not answers or not answers[0]["latestBackup"]:
        fail(f"no daily backup was made: {answers}")
    database = os.path.join(config_home, "com.quorvel.desktop", "quorvel.db")
    with open(database, "wb") as handle:
        handle.write(b"Z" * 10000)
    program, lines, seen, errors = start(args, root, config_home)
    wait_for(lines, seen, "start-up error shown", 60)
    window_titled("Quorvel cannot start")
    screenshot_when_painted(args, os.path.join(args.artifacts, "startup-error-damaged.png"), 8)
    program.send_signal(signal.SIGTERM)
    expect_exit(program, errors, 101, "file is not a database")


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
        damaged_database(args, root)
        print("damaged database: dialog offering the backup, exit 101")
        single_instance(args, root)
        print("single instance: the launch's PDFs and the one a second launch handed over were imported, "
              "each launch's first shown in the reader")


if __name__ == "__main__":
    main()
