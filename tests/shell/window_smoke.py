#!/usr/bin/env python3
"""Smoke test of the real desktop window, run under xvfb-run by CTest.

1. First start with an empty XDG_CONFIG_HOME: the database is created and migrated (every shipped version) before
   the window exists, the embedded interface makes its first bridge call, a screenshot is saved, SIGTERM ends
   the program with status 0 after it closed the database.
2. A start whose configuration directory cannot be created exits with status 101 and shows no window.
Progress is read from the program's GLib debug messages (G_MESSAGES_DEBUG=quorvel), which GLib writes to
standard output; fatal messages go to standard error. Both are read as one stream."""
import argparse
import os
import queue
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def environment(root, config_home):
    env = dict(os.environ)
    env.update(
        XDG_CONFIG_HOME=config_home,
        XDG_DATA_HOME=os.path.join(root, "data"),
        XDG_CACHE_HOME=os.path.join(root, "cache"),
        G_MESSAGES_DEBUG="quorvel",
    )
    return env


def read_lines(stream, lines):
    for raw in iter(stream.readline, b""):
        lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
    lines.put(None)


def wait_for(lines, seen, needle, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            continue
        if line is None:
            fail(f"the program ended before '{needle}'; it wrote:\n" + "\n".join(seen))
        seen.append(line)
        if needle in line:
            return
    fail(f"no '{needle}' within {timeout} s; the program wrote:\n" + "\n".join(seen))


def index_of(seen, needle):
    return next((i for i, line in enumerate(seen) if needle in line), -1)


def first_start(args, root):
    config_home = os.path.join(root, "config")  # does not exist yet: the program creates it
    database = os.path.join(config_home, "com.quorvel.desktop", "quorvel.db")
    program = subprocess.Popen([args.quorvel], env=environment(root, config_home), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    lines, seen = queue.Queue(), []
    threading.Thread(target=read_lines, args=(program.stdout, lines), daemon=True).start()
    try:
        wait_for(lines, seen, "bridge call: read_language_settings", 90)
        ready, shown, call = (index_of(seen, text) for text in ("database ready", "window shown", "bridge call:"))
        if not 0 <= ready < shown < call:
            fail("expected: database ready, then window shown, then the first bridge call; got:\n" + "\n".join(seen))
        if not os.path.isfile(database):
            fail(f"no database at {database}")
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as connection:
            versions = [row[0] for row in connection.execute(
                "SELECT version FROM _schema_migrations WHERE success ORDER BY version")]
        if versions != [1, 2, 3, 4]:
            fail(f"applied migrations are {versions}, expected [1, 2, 3, 4]")

        # Software rendering under Xvfb paints the first full frame a few seconds after the call; retake
        # the screenshot until the interface shows, rather than guessing a delay.
        os.makedirs(args.artifacts, exist_ok=True)
        shot = os.path.join(args.artifacts, "window-smoke.png")
        deadline, colours = time.monotonic() + args.paint_timeout, 0
        while colours < 16 and time.monotonic() < deadline:
            time.sleep(1)
            captured = subprocess.run([args.screenshot_tool, shot], capture_output=True, text=True, timeout=30)
            if captured.returncode != 0:
                fail(f"screenshot failed: {captured.stderr}")
            colours = int(captured.stdout.split("colours=")[1])
        print(f"screenshot: {shot} ({captured.stdout.strip()})")
        if colours < 16:
            fail(f"the screen shows only {colours} colours after {args.paint_timeout} s: no rendered interface")

        program.send_signal(signal.SIGTERM)
        status = program.wait(timeout=30)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    while (line := lines.get(timeout=5)) is not None:
        seen.append(line)
    if status != 0:
        fail(f"exit status after SIGTERM is {status}, expected 0; output:\n" + "\n".join(seen))
    if index_of(seen, "database closed") < 0:
        fail("the database was not closed on SIGTERM")


def unwritable_start(args, root):
    # A plain file where the configuration directory should be: nothing can be created below it, even as root.
    blocker = os.path.join(root, "config-is-a-file")
    with open(blocker, "w") as handle:
        handle.write("not a directory")
    os.chmod(blocker, 0o444)
    try:
        result = subprocess.run([args.quorvel], env=environment(root, blocker), capture_output=True, text=True,
                                timeout=60)
        output = result.stdout + result.stderr
    except subprocess.TimeoutExpired:
        fail("with an unwritable configuration directory the program kept running")
    if result.returncode != 101:
        fail(f"exit status {result.returncode}, expected 101; stderr:\n{result.stderr}")
    if "an error occurred while running the application" not in result.stderr:
        fail(f"no fatal message; stderr:\n{result.stderr}")
    if "window shown" in output or "database ready" in output:
        fail("a window was shown although start-up failed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--screenshot-tool", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--paint-timeout", type=float, default=45.0)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        fail("no DISPLAY: run under xvfb-run")
    with tempfile.TemporaryDirectory(prefix="quorvel-window-") as root:
        first_start(args, root)
        print("first start: database migrated before the window, first bridge call seen, SIGTERM -> 0")
        unwritable_start(args, root)
        print("unwritable configuration directory: exit 101, no window")


if __name__ == "__main__":
    main()
