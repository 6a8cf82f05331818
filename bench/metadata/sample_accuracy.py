#!/usr/bin/env python3
"""Accuracy of the metadata read from real sample papers that nobody here typeset.

Reads every paper listed in sample_papers.json (shipped by Debian's TeX documentation packages) with
`metadata_bench show` and prints, per class and in all: right titles (compared without case, with
compatibility forms folded), the family-name F1 of the authors, right years and DOIs where the page prints
them, and wrong DOIs (any DOI that is not the paper's own). Papers whose file is not installed are skipped
and counted. The same comparison as typeset_accuracy.py, which imports it.

Usage: bench/metadata/sample_accuracy.py <metadata_bench> [sample_papers.json] [-v]
"""
import json
import re
import subprocess
import sys
import unicodedata
from collections import Counter, defaultdict
from pathlib import Path

ROOT = Path("/usr/share/doc/texlive-doc/latex")
SUFFIXES = {"jr", "jr.", "sr", "sr.", "ii", "iii", "iv", "v"}


def fold(text):
    """A title as a reader compares it: case, compatibility forms, quotes, dashes and spacing ignored."""
    text = unicodedata.normalize("NFKC", text or "").casefold()
    text = re.sub(r"[\u2018\u2019\u201c\u201d`'\"]", "'", text)
    text = re.sub(r"[\u2010-\u2015]", "-", text)
    return re.sub(r"\s+", " ", text).strip()


def family(name):
    """The family name a display name ends with (a Chinese name begins with it), folded for comparison."""
    name = unicodedata.normalize("NFC", name).strip()
    if re.search(r"[\u3400-\u9fff]", name):
        return name.replace(" ", "")[:1]
    words = name.replace(",", " ").split()
    while len(words) > 1 and words[-1].casefold() in SUFFIXES:
        words.pop()
    return words[-1].casefold().replace("\u2019", "'") if words else ""


def field(shown, name):
    match = re.search(name + r"[ \t]+\[[^\]]*\][ \t]*(.*)", shown)
    return match.group(1).strip() if match else ""


def read(bench, path):
    shown = subprocess.run([bench, "show", str(path)], capture_output=True, check=True).stdout.decode("utf-8", "replace")
    authors = field(shown, "authors")
    return {"title": field(shown, "title"),
            "authors": json.loads(authors) if authors.startswith("[") else [],
            "year": field(shown, "year"), "doi": field(shown, "doi")}


def score(totals, key, truth, got):
    """Adds one paper to the tallies of `key`. truth: title, families, year (or None), doi (or None)."""
    t = totals[key]
    t["papers"] += 1
    t["titles"] += fold(got["title"]) == fold(truth["title"])
    want = Counter(family(f) for f in truth["families"])
    have = Counter(family(a) for a in got["authors"])
    t["tp"] += sum((want & have).values())
    t["fp"] += sum((have - want).values())
    t["fn"] += sum((want - have).values())
    if truth.get("year"):
        t["printed_years"] += 1
        t["years"] += got["year"] == str(truth["year"])
    if truth.get("doi"):
        t["printed_dois"] += 1
        t["dois"] += got["doi"].casefold() == truth["doi"].casefold()
    t["wrong_dois"] += bool(got["doi"]) and got["doi"].casefold() != (truth.get("doi") or "").casefold()


def report(totals, keys):
    print(f"{'class':<26}{'papers':>7}{'titles':>8}{'author F1':>11}{'years':>9}{'DOIs':>8}{'wrong DOIs':>12}")
    for key in keys:
        t = totals[key]
        precision = t["tp"] / (t["tp"] + t["fp"]) if t["tp"] + t["fp"] else 1.0
        recall = t["tp"] / (t["tp"] + t["fn"]) if t["tp"] + t["fn"] else 1.0
        f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
        years = f"{t['years']}/{t['printed_years']}" if t["printed_years"] else "-"
        dois = f"{t['dois']}/{t['printed_dois']}" if t["printed_dois"] else "-"
        print(f"{key:<26}{t['papers']:>7}{t['titles']:>8}{f1:>11.3f}{years:>9}{dois:>8}{t['wrong_dois']:>12}")
    t = totals["all"]
    if t["papers"]:
        print(f"all: title {100 * t['titles'] / t['papers']:.0f} %, years "
              f"{100 * t['years'] / max(1, t['printed_years']):.0f} % of printed, DOIs "
              f"{100 * t['dois'] / max(1, t['printed_dois']):.0f} % of printed, {t['wrong_dois']} wrong")


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv
    bench = args[0]
    listing = Path(args[1]) if len(args) > 1 else Path(__file__).with_name("sample_papers.json")
    papers = json.loads(listing.read_text())["papers"]
    totals = defaultdict(lambda: defaultdict(int))
    keys, missing = [], 0
    for paper in papers:
        path = ROOT / paper["file"]
        if not path.exists():
            missing += 1
            continue
        got = read(bench, path)
        score(totals, paper["class"], paper, got)
        score(totals, "all", paper, got)
        keys.append(paper["class"])
        if verbose:
            print(f"{paper['file']}\n  {got}")
    report(totals, keys + ["all"])
    if missing:
        print(f"{missing} listed papers are not installed (install {' '.join(json.loads(listing.read_text())['packages'])})")


if __name__ == "__main__":
    main()
