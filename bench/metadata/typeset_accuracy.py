#!/usr/bin/env python3
"""Accuracy of the metadata read from papers typeset by LaTeX with real journal and conference classes.

Typesets papers with known title, authors, year and DOI in IEEEtran (conference and journal), elsarticle,
llncs, acmart (with and without the ACM rights block) and revtex, each with a DOI in its references, then
reads every PDF with `metadata_bench show` and prints, per class and in all: right titles, the family-name F1
of the authors, right years and DOIs where the page prints them, and wrong DOIs (any DOI that is not the
paper's own). Only what this run typeset and read is printed.

Usage: bench/metadata/typeset_accuracy.py <metadata_bench> <work-folder>
"""
import json
import random
import re
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

TITLES = [
    "Trust Calibration in Human-AI Teams: Evidence from Two Field Experiments",
    "Sparse Attention Mechanisms for Long Document Retrieval",
    "A Longitudinal Study of Open-Source Maintainer Burnout",
    "Measuring Carbon Leakage with Firm-Level Trade Data",
    "Graph Neural Networks for Molecular Property Prediction under Distribution Shift",
    "Adaptive Sampling Strategies for Monte Carlo Ray Tracing",
]
PEOPLE = [("Maria", "Garcia"), ("Wei", "Zhang"), ("John", "Smith"), ("Aisha", "Khan"), ("Lukas", "Becker"),
          ("Yuki", "Tanaka"), ("Olga", "Petrova"), ("Carlos", "Mendes"), ("Priya", "Raman"), ("Tom", "O'Neil")]
FILLER = ("Prior work has examined many aspects of this question from different angles, with mixed findings "
          "that depend on context, measurement and the populations studied. ") * 40
# The references carry a DOI of another paper: it must never be taken for the paper's own.
BODY = (r"\section{Introduction}Research on this topic has grown \cite{x}.\section{Background}" + FILLER +
        r"\section{Method}We collected data from several sources.\begin{thebibliography}{1}\bibitem{x} "
        r"A. Author, Some paper, J. Things 3 (2019) 1--10. doi:10.1016/j.respol.2019.01.001"
        r"\end{thebibliography}")
ABSTRACT = "We report a study of the question with new data and methods; results show clear effects."


def ieee_conference(p):
    blocks = r"\and ".join(r"\IEEEauthorblockN{%s}\IEEEauthorblockA{University %d\\ City\\ a%d@uni.edu}" % (n, k, k)
                           for k, n in enumerate(p["names"]))
    return (r"\documentclass[conference]{IEEEtran}\begin{document}\title{%s}\author{%s}\maketitle"
            r"\begin{abstract}%s\end{abstract}%s\end{document}" % (p["title"], blocks, ABSTRACT, BODY))


def ieee_journal(p):
    names = p["names"]
    listed = ", ".join(names[:-1]) + (" and " if len(names) > 1 else "") + names[-1]
    return (r"\documentclass[journal]{IEEEtran}\begin{document}\title{%s}\author{%s\thanks{Manuscript received "
            r"March 3, %d. Digital Object Identifier %s}}\maketitle\begin{abstract}%s\end{abstract}%s\end{document}"
            % (p["title"], listed, p["year"], p["doi"], ABSTRACT, BODY))


def elsarticle(p):
    authors = "".join(r"\author{%s}" % n for n in p["names"])
    return (r"\documentclass[preprint]{elsarticle}\begin{document}\begin{frontmatter}\title{%s}%s"
            r"\address{Department of Studies, Some University, City}\begin{abstract}%s\end{abstract}"
            r"\end{frontmatter}%s\end{document}" % (p["title"], authors, ABSTRACT, BODY))


def llncs(p):
    return (r"\documentclass{llncs}\begin{document}\title{%s}\author{%s}\institute{Some University, City\\"
            r"\email{a@b.org}}\maketitle\begin{abstract}%s\end{abstract}%s\end{document}"
            % (p["title"], r" \and ".join(p["names"]), ABSTRACT, BODY))


def acm_authors(p):
    return "".join(r"\author{%s}\affiliation{\institution{Uni %d}\city{City}\country{Country}}" % (n, k)
                   for k, n in enumerate(p["names"]))


def acmart_preprint(p):
    return (r"\documentclass[sigconf,nonacm]{acmart}\begin{document}\title{%s}%s\begin{abstract}%s"
            r"\end{abstract}\maketitle%s\end{document}" % (p["title"], acm_authors(p), ABSTRACT, BODY))


def acmart_published(p):
    year = p["year"]
    return (r"\documentclass[sigconf]{acmart}\acmConference[CONF '%02d]{Conference}{June}{City}\acmYear{%d}"
            r"\copyrightyear{%d}\acmDOI{%s}\acmISBN{978-1-4503-0000-0}\begin{document}\title{%s}%s"
            r"\begin{abstract}%s\end{abstract}\maketitle%s\end{document}"
            % (year % 100, year, year, p["doi"], p["title"], acm_authors(p), ABSTRACT, BODY))


def revtex(p):
    authors = "".join(r"\author{%s}" % n for n in p["names"])
    return (r"\documentclass[aps,prl,twocolumn]{revtex4-1}\begin{document}\title{%s}%s\affiliation{Some "
            r"University, City}\begin{abstract}%s\end{abstract}\maketitle%s\end{document}"
            % (p["title"], authors, ABSTRACT, BODY))


# Class name, writer, whether the page prints the year and the DOI.
CLASSES = [
    ("IEEEtran conference", ieee_conference, False),
    ("IEEEtran journal", ieee_journal, True),
    ("elsarticle", elsarticle, False),
    ("llncs", llncs, False),
    ("acmart preprint", acmart_preprint, False),
    ("acmart published", acmart_published, True),
    ("revtex", revtex, False),
]
PER_CLASS = 4


def field(shown, name):
    match = re.search(name + r"[ \t]+\[[^\]]*\][ \t]*(.*)", shown)
    return match.group(1).strip() if match else ""


def main():
    bench, work = sys.argv[1], Path(sys.argv[2])
    work.mkdir(parents=True, exist_ok=True)
    rng = random.Random(7)
    papers = []
    for number in range(len(CLASSES) * PER_CLASS):
        name, write, prints = CLASSES[number // PER_CLASS]
        people = rng.sample(PEOPLE, 1 + number % 4)
        year = 2012 + number % 13
        doi = "10.%d/demo.%d.%d" % (1100 + number, year, 3100000 + number)
        paper = {"class": name, "title": TITLES[number % len(TITLES)], "names": [f"{a} {b}" for a, b in people],
                 "families": [b for _, b in people], "year": year, "doi": doi, "prints": prints,
                 "file": work / f"download {number}.pdf"}
        tex = work / f"download {number}.tex"
        tex.write_text(write(paper))
        run = subprocess.run(["pdflatex", "-interaction=batchmode", tex.name], cwd=work, capture_output=True)
        if run.returncode != 0 or not paper["file"].exists():
            sys.exit(f"pdflatex failed on {tex} ({name}); see its .log")
        papers.append(paper)

    totals = defaultdict(lambda: defaultdict(int))
    for paper in papers:
        shown = subprocess.run([bench, "show", str(paper["file"])], capture_output=True, text=True, check=True).stdout
        authors = field(shown, "authors")
        got = {a.split()[-1].replace("\u2019", "'") for a in (json.loads(authors) if authors.startswith("[") else [])}
        want = set(paper["families"])
        doi = field(shown, "doi")
        for key in (paper["class"], "all"):
            t = totals[key]
            t["papers"] += 1
            t["titles"] += field(shown, "title") == paper["title"]
            t["tp"] += len(want & got)
            t["fp"] += len(got - want)
            t["fn"] += len(want - got)
            t["printed"] += paper["prints"]
            t["years"] += paper["prints"] and field(shown, "year") == str(paper["year"])
            t["dois"] += paper["prints"] and doi == paper["doi"]
            t["wrong_dois"] += bool(doi) and doi != paper["doi"]

    print(f"{'class':<22}{'papers':>7}{'titles':>8}{'author F1':>11}{'years':>9}{'DOIs':>8}{'wrong DOIs':>12}")
    for key in [c[0] for c in CLASSES] + ["all"]:
        t = totals[key]
        precision = t["tp"] / (t["tp"] + t["fp"]) if t["tp"] + t["fp"] else 0.0
        recall = t["tp"] / (t["tp"] + t["fn"]) if t["tp"] + t["fn"] else 0.0
        f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
        printed = t["printed"]
        years = f"{t['years']}/{printed}" if printed else "-"
        dois = f"{t['dois']}/{printed}" if printed else "-"
        print(f"{key:<22}{t['papers']:>7}{t['titles']:>8}{f1:>11.3f}{years:>9}{dois:>8}{t['wrong_dois']:>12}")


if __name__ == "__main__":
    main()
