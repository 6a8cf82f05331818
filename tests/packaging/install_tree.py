#!/usr/bin/env python3
"""The installation the package is made from: `cmake --install` with DESTDIR into a temporary folder, once for
/usr and once for another prefix. The tree holds exactly the program, its text recognition helper, its
launcher entry, its metadata and its icons (no headless shell, no test helpers); the helper starts and
announces itself as the program expects; every icon is a PNG of its folder's size or the SVG; the desktop
entry and the metainfo pass desktop-file-validate and appstreamcli's pedantic validation; and the program
started from the other prefix finds its icon there (under xvfb-run and dbus-run-session)."""
import argparse
import configparser
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

APP_ID = "com.quorvel.desktop"
RECOGNIZER = "libexec/quorvel/quorvel-recognizer"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def expected_files():
    files = {"bin/quorvel", RECOGNIZER, f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
             f"share/icons/hicolor/scalable/apps/{APP_ID}.svg"}
    files |= {f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES}
    files |= {"share/doc/quorvel/copyright", "share/doc/quorvel/changelog.Debian.gz", "share/man/man1/quorvel.1.gz",
              "share/lintian/overrides/quorvel"}
    return files


def install(args, destdir, prefix):
    env = dict(os.environ, DESTDIR=destdir)
    done = subprocess.run([args.cmake, "--install", args.build, "--prefix", prefix], env=env, capture_output=True,
                          text=True)
    if done.returncode != 0:
        fail(f"cmake --install --prefix {prefix} failed:\n{done.stdout}\n{done.stderr}")
    root = destdir + prefix
    found = set()
    for folder, _, names in os.walk(destdir):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    if found != expected_files():
        fail(f"installed under {prefix}: unexpected {sorted(found - expected_files())}, "
             f"missing {sorted(expected_files() - found)}")
    return root


def png_size(path):
    with open(path, "rb") as handle:
        head = handle.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        fail(f"{path} is not a PNG")
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def recognizer_announces_itself(helper):
    """Starts the helper as the program does, with its socket as descriptor 3, and reads its first message."""
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    with ours:
        def as_descriptor_3():
            os.dup2(theirs.fileno(), 3)
            os.set_inheritable(3, True)

        # Every other descriptor of this script is close-on-exec, so the helper gets only 0, 1, 2 and 3.
        process = subprocess.Popen([helper, "--serve"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   env={}, preexec_fn=as_descriptor_3, close_fds=False)
        theirs.close()
        ours.settimeout(30)
        try:
            head = ours.recv(4, socket.MSG_WAITALL)
            body = ours.recv(int.from_bytes(head, "little"), socket.MSG_WAITALL) if len(head) == 4 else b""
        except OSError as error:
            body = str(error).encode()
    status = process.wait(timeout=30)  # it ends once its socket is closed
    try:
        ready = json.loads(body)
    except ValueError:
        ready = None
    if not isinstance(ready, dict) or ready.get("type") != "ready" or status != 0:
        fail(f"{helper} did not start as the program starts it: {body!r}, status {status}")


def check_files(args, root):
    program = os.path.join(root, "bin", "quorvel")
    for executable in (program, os.path.join(root, RECOGNIZER)):
        with open(executable, "rb") as handle:
            if handle.read(4) != b"\x7fELF" or not os.access(executable, os.X_OK):
                fail(f"{executable} is not an executable program")
    recognizer_announces_itself(os.path.join(root, RECOGNIZER))
    # --version and --help answer before the program looks for a display.
    bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for option, expected in (("--version", f"Quorvel {args.version}\n"), ("--help", "Usage: quorvel")):
        done = subprocess.run([program, option], env=bare, capture_output=True, text=True, timeout=30)
        if done.returncode != 0 or not done.stdout.startswith(expected):
            fail(f"quorvel {option} without a display: status {done.returncode}, {done.stdout!r} {done.stderr!r}")
    for size in ICON_SIZES:
        icon = os.path.join(root, f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
        if png_size(icon) != (size, size):
            fail(f"{icon} is {png_size(icon)}, expected {size}x{size}")
    svg = ElementTree.parse(os.path.join(root, f"share/icons/hicolor/scalable/apps/{APP_ID}.svg")).getroot()
    if svg.tag != "{http://www.w3.org/2000/svg}svg":
        fail(f"the scalable icon is a {svg.tag}, not an SVG drawing")

    desktop = os.path.join(root, f"share/applications/{APP_ID}.desktop")
    checked = subprocess.run([args.desktop_file_validate, desktop], capture_output=True, text=True)
    errors = [line for line in (checked.stdout + checked.stderr).splitlines() if "error:" in line or "warning:" in line]
    if checked.returncode != 0 or errors:
        fail(f"desktop-file-validate: {checked.stdout}{checked.stderr}")
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(desktop, encoding="utf-8")
    fields = entry["Desktop Entry"]
    for key, value in (("Exec", "quorvel %F"), ("Icon", APP_ID), ("MimeType", "application/pdf;"),
                       ("Categories", "Education;Science;"), ("StartupWMClass", APP_ID)):
        if fields.get(key) != value:
            fail(f"the desktop entry's {key} is {fields.get(key)!r}, expected {value!r}")

    metainfo = os.path.join(root, f"share/metainfo/{APP_ID}.metainfo.xml")
    checked = subprocess.run([args.appstreamcli, "validate", "--pedantic", "--no-net", "--explain", metainfo],
                             capture_output=True, text=True)
    if checked.returncode != 0 or "\nE:" in "\n" + checked.stdout or "\nW:" in "\n" + checked.stdout:
        fail(f"appstreamcli validate: {checked.stdout}{checked.stderr}")
    component = ElementTree.parse(metainfo).getroot()
    if component.findtext("launchable") != f"{APP_ID}.desktop":
        fail(f"the metainfo launches {component.findtext('launchable')!r}")
    releases = [release.get("version") for release in component.iter("release")]
    if not releases or releases[0] != args.version:
        fail(f"the metainfo's newest release is {releases[:1]}, the program's version is {args.version}")
    for image in component.iter("image"):
        if not (image.text or "").startswith("https://"):
            fail(f"a screenshot has no https address: {image.text!r}")


def read_lines(stream, lines):
    for raw in iter(stream.readline, b""):
        lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
    lines.put(None)


def starts_with_its_icon(root, scratch):
    """Starts the installed program and waits until its window is shown with the icon of its own prefix."""
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_CACHE_HOME=os.path.join(scratch, "cache"),
               G_MESSAGES_DEBUG="quorvel")
    program = subprocess.Popen([os.path.join(root, "bin", "quorvel"), "--cloud-api-url", "http://localhost:3000/api/v1"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    lines, seen = queue.Queue(), []
    threading.Thread(target=read_lines, args=(program.stdout, lines), daemon=True).start()
    try:
        deadline = time.monotonic() + 90
        while not any("window shown" in line for line in seen):
            if time.monotonic() > deadline:
                fail("the installed program showed no window; it wrote:\n" + "\n".join(seen))
            try:
                line = lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                fail("the installed program ended; it wrote:\n" + "\n".join(seen))
            seen.append(line)
        if not any(f"window icon: {APP_ID} from the icon theme" in line for line in seen):
            fail("the installed program did not find its installed icon; it wrote:\n" + "\n".join(seen))
        program.send_signal(signal.SIGTERM)
        if program.wait(timeout=30) != 0:
            fail("the installed program did not end cleanly on SIGTERM")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--build", "--version", "--cmake", "--desktop-file-validate", "--appstreamcli"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("run under xvfb-run and dbus-run-session")
    with tempfile.TemporaryDirectory(prefix="quorvel-install-") as scratch:
        for prefix in ("/usr", "/opt/quorvel"):
            root = install(args, os.path.join(scratch, "stage" + prefix.replace("/", "-")), prefix)
            check_files(args, root)
            print(f"{prefix}: the tree, the desktop entry and the metainfo are as expected")
        starts_with_its_icon(root, scratch)
        print("/opt/quorvel: the installed program shows its window with the icon of its prefix")


if __name__ == "__main__":
    main()
