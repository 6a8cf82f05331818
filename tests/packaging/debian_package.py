#!/usr/bin/env python3
"""The Debian package as a packager would check it: CPack builds it from the build folder, lintian finds no
error and no warning (the package's own overrides, each explained, apply), and the control fields say what
the program needs: the Debian revision, a summary without the package name, a wrapped description, the
orientation model every scan goes through, and the statically linked MuPDF in Built-Using."""
import argparse
import glob
import os
import shutil
import subprocess
import sys


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--lintian", required=True)
    args = parser.parse_args()
    missing = [tool for tool, path in (("lintian", args.lintian), ("dpkg-deb", shutil.which("dpkg-deb")))
               if not path or not os.path.exists(path)]
    if missing:
        print(f"SKIP: {' and '.join(missing)} not installed (scripts/install-deps installs them)")
        sys.exit(77)

    for old in glob.glob(os.path.join(args.build, "quorvel_*.deb")):
        os.remove(old)
    built = subprocess.run([args.cpack, "-G", "DEB"], cwd=args.build, capture_output=True, text=True)
    if built.returncode != 0 or "CPack Error" in built.stdout + built.stderr:
        fail(f"cpack failed:\n{built.stdout}\n{built.stderr}")
    packages = glob.glob(os.path.join(args.build, "quorvel_*.deb"))
    if len(packages) != 1:
        fail(f"expected one package, found {packages}")
    package = packages[0]

    def field(name):
        return subprocess.run(["dpkg-deb", "-f", package, name], capture_output=True, text=True).stdout.strip()

    if field("Version") != f"{args.version}-1":
        fail(f"the package version is {field('Version')!r}, expected {args.version}-1")
    if not field("Built-Using").startswith("mupdf (= "):
        fail(f"Built-Using is {field('Built-Using')!r}")
    depends = [part.strip().split(" ")[0] for part in field("Depends").split(",")]
    for model in ("tesseract-ocr-osd", "tesseract-ocr-eng", "tesseract-ocr-chi-sim", "tesseract-ocr-chi-tra"):
        if model not in depends:
            fail(f"Depends lacks {model}: {field('Depends')}")
    description = field("Description").splitlines()
    if description[0].lower().startswith("quorvel"):
        fail(f"the summary starts with the package name: {description[0]!r}")
    long_lines = [line for line in description if len(line) > 80]
    if long_lines:
        fail(f"description lines over 80 columns: {long_lines}")

    checked = subprocess.run([args.lintian, "--tag-display-limit", "0", package], capture_output=True, text=True)
    findings = [line for line in checked.stdout.splitlines() if line[:2] in ("E:", "W:")]
    if findings or checked.returncode not in (0, 1):
        fail("lintian:\n" + checked.stdout + checked.stderr)
    if checked.returncode == 1:
        fail("lintian reported tags:\n" + checked.stdout)
    print(f"{os.path.basename(package)}: lintian reports no error and no warning")


if __name__ == "__main__":
    main()
