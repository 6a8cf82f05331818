#!/usr/bin/env python3
"""Smoke test of the real desktop window, run under xvfb-run by CTest.

1. First start with an empty XDG_CONFIG_HOME: the database is created and migrated (every shipped version) before
   the window exists, the embedded interface makes its first bridge call, a screenshot is saved, SIGTERM ends
   the program with status 0 after it closed the database.
2. A start whose configuration directory cannot be created shows the start-up error dialog instead of the
   window; answering it (SIGTERM counts as Quit) exits with status 101.
3. A start over a Library of three papers (imported beforehand through the headless shell into the same
   configuration folder): the window's interface reloads the Library through the ipc:// transport, receives
   the three papers, and a screenshot of the Library is saved.
4. A paper opened from the list (its row found through AT-SPI, so this part runs under dbus-run-session with
   a Python that has PyGObject): the reader's first page is painted in the window.
Progress is read from the program's GLib debug messages (G_MESSAGES_DEBUG=quorvel), which GLib writes to
standard output; fatal messages go to standard error. Both are read as one stream."""
import argparse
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
import zlib

# The migrations the program ships, one file each.
MIGRATIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "db", "migrations")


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


def stop_with_sigterm(program):
    """Ends the program as the desktop does at log-out; it must close cleanly with status 0."""
    program.send_signal(signal.SIGTERM)
    status = program.wait(timeout=30)
    if status != 0:
        fail(f"exit status after SIGTERM is {status}, expected 0")


def kill_if_running(program):
    if program.poll() is None:
        program.kill()
        program.wait()


def screenshot_when_painted(args, shot, enough_colours):
    """Software rendering under Xvfb paints a full frame seconds after the page asks for it: retakes the
    screenshot until it shows enough colours or the paint time-out passes, rather than guessing a delay.
    Returns the colours of the last screenshot."""
    deadline, colours = time.monotonic() + args.paint_timeout, 0
    while colours < enough_colours and time.monotonic() < deadline:
        time.sleep(1)
        captured = subprocess.run([args.screenshot_tool, shot], capture_output=True, text=True, timeout=30)
        if captured.returncode != 0:
            fail(f"screenshot failed: {captured.stderr}")
        colours = int(captured.stdout.split("colours=")[1])
    print(f"screenshot: {shot} (colours={colours})")
    return colours


def first_start(args, root):
    config_home = os.path.join(root, "config")  # does not exist yet: the program creates it
    database = os.path.join(config_home, "com.quorvel.desktop", "quorvel.db")
    program = subprocess.Popen([args.quorvel, "--cloud-api-url", "http://localhost:3000/api/v1"], env=environment(root, config_home), stdout=subprocess.PIPE,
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
        shipped = sorted(int(name[:4]) for name in os.listdir(MIGRATIONS) if name.endswith(".sql"))
        if versions != shipped:
            fail(f"applied migrations are {versions}, expected {shipped}")

        os.makedirs(args.artifacts, exist_ok=True)
        colours = screenshot_when_painted(args, os.path.join(args.artifacts, "window-smoke.png"), 16)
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
    # The error dialog waits for an answer; SIGTERM answers Quit.
    program = subprocess.Popen([args.quorvel, "--cloud-api-url", "http://localhost:3000/api/v1"], env=environment(root, blocker), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    lines, seen = queue.Queue(), []
    threading.Thread(target=read_lines, args=(program.stdout, lines), daemon=True).start()
    errors = []
    threading.Thread(target=lambda: errors.append(program.stderr.read().decode("utf-8", "replace")),
                     daemon=True).start()
    try:
        wait_for(lines, seen, "start-up error shown", 60)
        program.send_signal(signal.SIGTERM)
        status = program.wait(timeout=30)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    time.sleep(0.2)
    stderr = "".join(errors)
    if status != 101:
        fail(f"exit status {status}, expected 101; stderr:\n{stderr}")
    if "an error occurred while running the application" not in stderr:
        fail(f"no fatal message; stderr:\n{stderr}")
    if index_of(seen, "window shown") >= 0 or index_of(seen, "database ready") >= 0:
        fail("a window was shown although start-up failed")


def tiny_pdf(text):
    """A valid one-page PDF with one line of text in a standard font."""
    content = f"BT /F1 14 Tf 72 720 Td ({text}) Tj ET"
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R >>",
        f"<< /Length {len(content)} >>\nstream\n{content}\nendstream",
    ]
    out, offsets = "%PDF-1.4\n", []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n{body}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n"
    out += "".join(f"{offset:010d} 00000 n \n" for offset in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    return out.encode("latin-1")


def import_through_headless(args, config_dir, paths):
    """Imports PDFs into the Library of config_dir with the headless shell, which shares the core."""
    shell = subprocess.Popen([args.headless, "--config-dir", config_dir, "--memory-secrets", "--cloud-api-url", "http://localhost:3000/api/v1"], stdout=subprocess.PIPE)
    try:
        ready = json.loads(shell.stdout.readline())
        request = urllib.request.Request(ready["url"] + "ipc/import_pdf_files", method="POST",
                                         data=json.dumps({"paths": paths}).encode(),
                                         headers={"X-Quorvel-Token": ready["token"],
                                                  "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            summary = json.loads(answer.read())
        if summary["imported"] != len(paths):
            fail(f"the headless import wrote {summary}")
    finally:
        shell.terminate()
        shell.wait(timeout=30)


def library_start(args, root):
    config_home = os.path.join(root, "library-config")
    papers = os.path.join(root, "papers")
    os.makedirs(papers)
    paths = []
    for name in ("Smith_2020--Trust-in-AI", "Lee-2004-Appropriate-Reliance", "Parasuraman-1997-Misuse"):
        path = os.path.join(papers, name + ".pdf")
        with open(path, "wb") as handle:
            handle.write(tiny_pdf(name))
        paths.append(path)
    import_through_headless(args, config_home, paths)

    program = subprocess.Popen([args.quorvel, "--cloud-api-url", "http://localhost:3000/api/v1"], env=environment(root, config_home), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    lines, seen = queue.Queue(), []
    threading.Thread(target=read_lines, args=(program.stdout, lines), daemon=True).start()
    try:
        wait_for(lines, seen, "bridge answer: list_library_papers", 90)
        answer = seen[index_of(seen, "bridge answer: list_library_papers")]
        size = int(answer.split(" 200 ")[1].split(" bytes")[0]) if " 200 " in answer else -1
        # Three papers are several hundred bytes of JSON each; an empty list is "[]".
        if size < 3 * 300:
            fail(f"the window's Library list came back as: {answer}")
        # The rows arrive a moment after the list's answer; a screen of them has far more colours than the frame.
        colours = screenshot_when_painted(args, os.path.join(args.artifacts, "window-library.png"), 64)
        if colours < 64:
            fail(f"the Library window shows only {colours} colours after {args.paint_timeout} s: no rows painted")
        stop_with_sigterm(program)
    finally:
        kill_if_running(program)


def png_pixels(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG, as the screenshot tool writes."""
    with open(path, "rb") as handle:
        data = handle.read()
    position, chunks, header = 8, [], None
    while position < len(data):
        length = int.from_bytes(data[position:position + 4], "big")
        kind = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            chunks.append(body)
        position += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    channels = {2: 3, 6: 4}[header[9]]
    raw, stride, rows, previous = zlib.decompress(b"".join(chunks)), width * channels, [], bytearray(width * channels)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def reader_start(args, root):
    """Opens a paper in the window's reader: the rendering library's worker runs under the window's content
    policy, the document opens (the reader then records the opening) and its first page is painted."""
    from accessibility import click, find, start_accessibility_bus
    start_accessibility_bus()
    config_home = os.path.join(root, "reader-config")
    papers = os.path.join(root, "reader-papers")
    os.makedirs(papers)
    path = os.path.join(papers, "Window-reader.pdf")
    with open(path, "wb") as handle:
        handle.write(tiny_pdf("Reader in the real window"))
    import_through_headless(args, config_home, [path])

    program = subprocess.Popen([args.quorvel, "--cloud-api-url", "http://localhost:3000/api/v1"], env=environment(root, config_home), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    lines, seen = queue.Queue(), []
    threading.Thread(target=read_lines, args=(program.stdout, lines), daemon=True).start()
    try:
        wait_for(lines, seen, "bridge answer: list_library_papers", 90)
        # The cloud check decides whether the offline banner pushes the list down; click after it, on the row
        # found by its accessible name once its place on the screen has settled.
        if index_of(seen, "bridge answer: check_cloud_health") < 0:
            wait_for(lines, seen, "bridge answer: check_cloud_health", 30)
        click(lambda: find("the paper's row", lambda role, name, node: role == "push button" and name.startswith(
            "Window reader Window-reader.pdf"))[0])
        wait_for(lines, seen, "bridge answer: read_pdf_bytes 200", 60)
        wait_for(lines, seen, "bridge call: mark_paper_opened", 90)
        shot = os.path.join(args.artifacts, "window-reader.png")
        deadline, painted = time.monotonic() + args.paint_timeout, False
        while not painted and time.monotonic() < deadline:
            time.sleep(1)
            captured = subprocess.run([args.screenshot_tool, shot], capture_output=True, text=True, timeout=30)
            if captured.returncode != 0:
                continue
            _, _, rows = png_pixels(shot)
            # Under the text line the page is plain white; the stage around it is dark grey.
            blank = [rows[y][x] for y in range(400, 700, 10) for x in range(200, 700, 10)]
            text_line = [rows[y][x] for y in range(140, 200, 2) for x in range(150, 500, 2)]
            painted = all(pixel == (255, 255, 255) for pixel in blank) and any(max(p) < 120 for p in text_line)
        print(f"screenshot: {shot}")
        if not painted:
            fail("the reader showed no painted page in the window; the program wrote:\n" + "\n".join(seen))
        stop_with_sigterm(program)
    finally:
        kill_if_running(program)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--headless", required=True)
    parser.add_argument("--screenshot-tool", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--paint-timeout", type=float, default=45.0)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("run under xvfb-run and dbus-run-session")
    with tempfile.TemporaryDirectory(prefix="quorvel-window-") as root:
        first_start(args, root)
        print("first start: database migrated before the window, first bridge call seen, SIGTERM -> 0")
        unwritable_start(args, root)
        print("unwritable configuration directory: error dialog, exit 101, no window")
        library_start(args, root)
        print("Library of three papers: the window's interface received them over ipc://")
        reader_start(args, root)
        print("reader: a paper opened in the window and its first page was painted")


if __name__ == "__main__":
    main()
