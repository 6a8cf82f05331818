"""The start the window suites share: their arguments, the X and D-Bus session they must run under with the
accessibility bus up, and a Library of one small paper written through the headless shell beforehand."""
import argparse
import os

from accessibility import start_accessibility_bus
from window_smoke import fail, import_through_headless, tiny_pdf


def window_arguments(*options):
    """--quorvel and --headless, then the optional ones named; fails outside xvfb-run and dbus-run-session."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--headless", required=True)
    for option in options:
        parser.add_argument(option)
    args, _ = parser.parse_known_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        fail("run under xvfb-run and dbus-run-session")
    start_accessibility_bus()
    return args


def library_of_one_paper(args, root, file_name, title):
    """Writes root/papers/<file_name>, a one-page PDF that shows title, and imports it through the headless
    shell into the Library of root/config. Gives the PDF's path and that configuration folder."""
    papers = os.path.join(root, "papers")
    os.makedirs(papers)
    path = os.path.join(papers, file_name)
    with open(path, "wb") as handle:
        handle.write(tiny_pdf(title))
    config_home = os.path.join(root, "config")
    import_through_headless(args, config_home, [path])
    return path, config_home
