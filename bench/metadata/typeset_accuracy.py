#!/usr/bin/env python3
"""Accuracy of the metadata read from papers typeset by LaTeX with real journal and conference classes.

Typesets papers with known title, authors, year and DOI in IEEEtran (conference, journal, and journal with
its publication-id footer), elsarticle (plain and with title notes and its preprint footer), llncs, acmart
(preprint, with the ACM rights block, and anonymous for review), revtex (APS, and AIP with a short running
title and a footnote on the title), amsart (title in capitals, date footnote), TUGboat (title at the top of a
column, volume line, DOI footer), SPIE and AASTeX; some titles and names carry TeX accents, half the papers
are short enough for their references (with another paper's DOI) to share the first pages, and the paper's
own DOI carries digits of another year. Reads every PDF with `metadata_bench show` and prints, per class and
in all: right titles (compared without case), the family-name F1 of the authors, right years and DOIs where
the page prints them, and wrong DOIs (any DOI that is not the paper's own). Only what this run typeset and
read is printed.

Usage: bench/metadata/typeset_accuracy.py <metadata_bench> <work-folder> [-v]
"""
import random
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from sample_accuracy import read, report, score  # noqa: E402

# (as written in TeX, as printed)
TITLES = [
    ("Trust Calibration in Human-AI Teams: Evidence from Two Field Experiments",) * 2,
    ("Sparse Attention Mechanisms for Long Document Retrieval",) * 2,
    ("A Longitudinal Study of Open-Source Maintainer Burnout",) * 2,
    ("Measuring Carbon Leakage with Firm-Level Trade Data",) * 2,
    ("Graph Neural Networks for Molecular Property Prediction under Distribution Shift",) * 2,
    ("Adaptive Sampling Strategies for Monte Carlo Ray Tracing",) * 2,
    (r"An\'alisis Din\'amico de Se\~nales en Redes de Sensores", "Análisis Dinámico de Señales en Redes de Sensores"),
    (r"Sch\"atzung der Nachfrage nach \"Offentlichem Verkehr", "Schätzung der Nachfrage nach Öffentlichem Verkehr"),
]
# (given name in TeX, family name in TeX, family name as printed)
PEOPLE = [("Maria", "Garcia", "Garcia"), ("Wei", "Zhang", "Zhang"), ("John", "Smith", "Smith"),
          ("Aisha", "Khan", "Khan"), ("Lukas", "Becker", "Becker"), ("Yuki", "Tanaka", "Tanaka"),
          ("Olga", "Petrova", "Petrova"), ("Carlos", "Mendes", "Mendes"), ("Priya", "Raman", "Raman"),
          ("Tom", "O'Neil", "O'Neil"), (r"Jos\'e", r"Mart\'{\i}nez", "Martínez"),
          (r"Ren\'ee", r"M\"uller", "Müller")]
FILLER = ("Prior work has examined many aspects of this question from different angles, with mixed findings "
          "that depend on context, measurement and the populations studied. ")
# The references carry a DOI of another paper: it must never be taken for the paper's own.
REFERENCES = (r"\begin{thebibliography}{1}\bibitem%s{x} A. Author, Some paper, J. Things 3 (2019) 1--10. "
              r"doi:10.1016/j.respol.2019.01.001\end{thebibliography}")
ABSTRACT = "We report a study of the question with new data and methods; results show clear effects."
MONTHS = ["January", "March", "June", "October"]


def body(p, label=""):
    return (r"\section{Introduction}Research on this topic has grown \cite{x}.\section{Background}" +
            FILLER * p["filler"] + r"\section{Method}We collected data from several sources." +
            REFERENCES % label)


def listed(names):
    return ", ".join(names[:-1]) + (" and " if len(names) > 1 else "") + names[-1]


def ieee_conference(p):
    blocks = r"\and ".join(r"\IEEEauthorblockN{%s}\IEEEauthorblockA{University %d\\ City\\ a%d@uni.edu}" % (n, k, k)
                           for k, n in enumerate(p["names"]))
    return (r"\documentclass[conference]{IEEEtran}\begin{document}\title{%s}\author{%s}\maketitle"
            r"\begin{abstract}%s\end{abstract}%s\end{document}" % (p["title"], blocks, ABSTRACT, body(p)))


def ieee_journal(p):
    return (r"\documentclass[journal]{IEEEtran}\begin{document}\title{%s}\author{%s\thanks{Manuscript received "
            r"March 3, %d. Digital Object Identifier %s}}\maketitle\begin{abstract}%s\end{abstract}%s\end{document}"
            % (p["title"], listed(p["names"]), p["year"], p["doi"], ABSTRACT, body(p)))


def ieee_pubid(p):
    names = [n + r",~\IEEEmembership{Member,~IEEE}" for n in p["names"]]
    return (r"\documentclass[journal]{IEEEtran}\begin{document}\title{%s}\author{%s}"
            r"\IEEEpubid{\makebox[\columnwidth]{0018-9286/%02d\$31.00~\copyright~%d IEEE. DOI: %s\hfill}"
            r"\hspace{\columnsep}\makebox[\columnwidth]{ }}\maketitle\begin{abstract}%s\end{abstract}"
            r"\IEEEpubidadjcol %s\end{document}"
            % (p["title"], listed(names), p["year"] % 100, p["year"], p["doi"], ABSTRACT, body(p)))


def elsarticle(p):
    authors = "".join(r"\author{%s}" % n for n in p["names"])
    return (r"\documentclass[preprint]{elsarticle}\begin{document}\begin{frontmatter}\title{%s}%s"
            r"\address{Department of Studies, Some University, City}\begin{abstract}%s\end{abstract}"
            r"\end{frontmatter}%s\end{document}" % (p["title"], authors, ABSTRACT, body(p)))


def elsarticle_notes(p):
    authors = "".join(r"\author[a]{%s\corref{c1}}" % n if k == 0 else r"\author[a]{%s}" % n
                      for k, n in enumerate(p["names"]))
    return (r"\documentclass[preprint,12pt]{elsarticle}\journal{Research Policy}\def\today{%s 3, %d}"
            r"\begin{document}\begin{frontmatter}\title{%s\tnoteref{t1}}\tnotetext[t1]{Funded by a grant.}%s"
            r"\cortext[c1]{Corresponding author}\ead{someone@uni.edu}"
            r"\address[a]{Department of Studies, Some University, City}\begin{abstract}%s\end{abstract}"
            r"\end{frontmatter}%s\end{document}"
            % (p["month"], p["year"], p["title"], authors, ABSTRACT, body(p)))


def llncs(p):
    return (r"\documentclass{llncs}\begin{document}\title{%s}\author{%s}\institute{Some University, City\\"
            r"\email{a@b.org}}\maketitle\begin{abstract}%s\end{abstract}%s\end{document}"
            % (p["title"], r" \and ".join(p["names"]), ABSTRACT, body(p)))


def acm_authors(p):
    return "".join(r"\author{%s}\affiliation{\institution{Uni %d}\city{City}\country{Country}}" % (n, k)
                   for k, n in enumerate(p["names"]))


def acmart_preprint(p):
    return (r"\documentclass[sigconf,nonacm]{acmart}\begin{document}\title{%s}%s\begin{abstract}%s"
            r"\end{abstract}\maketitle%s\end{document}" % (p["title"], acm_authors(p), ABSTRACT, body(p)))


def acm_rights(p):
    year = p["year"]
    return (r"\acmConference[CONF '%02d]{Conference}{June}{City}\acmYear{%d}\copyrightyear{%d}\acmDOI{%s}"
            r"\acmISBN{978-1-4503-0000-0}" % (year % 100, year, year, p["doi"]))


def acmart_published(p):
    return (r"\documentclass[sigconf]{acmart}%s\begin{document}\title{%s}%s"
            r"\begin{abstract}%s\end{abstract}\maketitle%s\end{document}"
            % (acm_rights(p), p["title"], acm_authors(p), ABSTRACT, body(p)))


def acmart_anonymous(p):
    return (r"\documentclass[sigconf,anonymous,review]{acmart}%s\begin{document}\title{%s}%s"
            r"\begin{abstract}%s\end{abstract}\maketitle%s\end{document}"
            % (acm_rights(p), p["title"], acm_authors(p), ABSTRACT, body(p)))


def revtex(p):
    authors = "".join(r"\author{%s}" % n for n in p["names"])
    return (r"\documentclass[aps,prl,twocolumn]{revtex4-1}\begin{document}\title{%s}%s\affiliation{Some "
            r"University, City}\begin{abstract}%s\end{abstract}\maketitle%s\end{document}"
            % (p["title"], authors, ABSTRACT, body(p)))


def revtex_aip(p):
    authors = "".join(r"\author{%s}\email{a%d@uni.edu}\affiliation{University %d, City}" % (n, k, k)
                      for k, n in enumerate(p["names"]))
    return (r"\documentclass[aip,jap,reprint]{revtex4-1}\begin{document}\title[Short running title]"
            r"{%s\footnote{A note on the title.}}%s\date{3 %s %d}\begin{abstract}%s\end{abstract}\maketitle"
            r"%s\end{document}" % (p["title"], authors, p["month"], p["year"], ABSTRACT, body(p)))


def amsart(p):
    authors = "".join(r"\author{%s}\address{Department of Mathematics, University %d, City}"
                      r"\email{a%d@uni.edu}" % (n, k, k) for k, n in enumerate(p["names"]))
    return (r"\documentclass{amsart}\begin{document}\title{%s}%s\date{%s 3, %d}\keywords{testing}"
            r"\begin{abstract}%s\end{abstract}\maketitle%s\end{document}"
            % (p["title"], authors, p["month"], p["year"], ABSTRACT, body(p)))


def tugboat(p):
    return (r"\documentclass[final]{ltugboat}\vol 40, 2.\issyear %d.\begin{document}\title{%s}"
            r"%s\maketitle\begin{abstract}%s\end{abstract}%s\makesignature\end{document}"
            % (p["year"], p["title"], "".join(r"\author{%s}\address{Some Town}\netaddress{a%d@uni.edu}" % (n, k)
                                             for k, n in enumerate(p["names"])), ABSTRACT, body(p)))


def spie(p):
    letters = "abcd"
    names = [r"%s\supit{%s}" % (n, letters[k % 4]) for k, n in enumerate(p["names"])]
    affils = r"\\ ".join(r"\supit{%s}University %d, City, Country" % (letters[k], k)
                          for k in range(min(4, len(p["names"]))))
    return (r"\documentclass[]{spie}\title{%s}\author{%s\skiplinehalf %s}\begin{document}\maketitle"
            r"\begin{abstract}%s\end{abstract}%s\end{document}"
            % (p["title"], listed(names), affils, ABSTRACT, body(p)))


def aastex(p):
    authors = "".join(r"\author{%s}\affiliation{University %d, City}" % (n, k) for k, n in enumerate(p["names"]))
    return (r"\documentclass[twocolumn]{aastex631}\def\today{%s 3, %d}\begin{document}\title{%s}%s"
            r"\begin{abstract}%s\end{abstract}%s\end{document}"
            % (p["month"], p["year"], p["title"], authors, ABSTRACT, body(p, "[{Author}(2019)]")))


# Class name, writer, whether the page prints the year, whether it prints the DOI, whether it names the
# authors.
CLASSES = [
    ("IEEEtran conference", ieee_conference, False, False, True),
    ("IEEEtran journal", ieee_journal, True, True, True),
    ("IEEEtran pubid", ieee_pubid, True, True, True),
    ("elsarticle", elsarticle, False, False, True),
    ("elsarticle notes", elsarticle_notes, True, False, True),
    ("llncs", llncs, False, False, True),
    ("acmart preprint", acmart_preprint, False, False, True),
    ("acmart published", acmart_published, True, True, True),
    ("acmart anonymous", acmart_anonymous, True, True, False),
    ("revtex", revtex, False, False, True),
    ("revtex aip", revtex_aip, True, False, True),
    ("amsart", amsart, True, False, True),
    ("tugboat", tugboat, True, True, True),
    ("spie", spie, False, False, True),
    ("aastex", aastex, True, False, True),
]
PER_CLASS = 4


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv
    bench, work = args[0], Path(args[1])
    work.mkdir(parents=True, exist_ok=True)
    rng = random.Random(7)
    totals = defaultdict(lambda: defaultdict(int))
    for number in range(len(CLASSES) * PER_CLASS):
        name, write, prints_year, prints_doi, named = CLASSES[number // PER_CLASS]
        people = rng.sample(PEOPLE, 1 + number % 4)
        year = 2012 + number % 13
        title_tex, title = TITLES[number % len(TITLES)]
        # The DOI's own digits hold another year, which must never be read as the paper's.
        doi = "10.%d/demo.%d.%d" % (1100 + number, year - 3, 3100000 + number)
        stem = f"tb{number}" if write is tugboat else f"download {number}"
        if write is tugboat:
            doi = f"10.47397/tb/40-2/{stem}"
        paper = {"title": title_tex, "names": [f"{g} {f}" for g, f, _ in people], "year": year, "doi": doi,
                 "month": MONTHS[number % len(MONTHS)], "filler": 3 if number % 2 else 40}
        tex = work / f"{stem}.tex"
        tex.write_text(write(paper))
        pdf = work / f"{stem}.pdf"
        run = subprocess.run(["pdflatex", "-interaction=batchmode", tex.name], cwd=work, capture_output=True)
        if run.returncode != 0 or not pdf.exists():
            sys.exit(f"pdflatex failed on {tex} ({name}); see its .log")
        truth = {"title": title, "families": [f for _, _, f in people] if named else [],
                 "year": year if prints_year else None, "doi": doi if prints_doi else None}
        got = read(bench, pdf)
        if verbose:
            print(f"{pdf.name} [{name}]\n  want {truth}\n  got  {got}")
        score(totals, name, truth, got)
        score(totals, "all", truth, got)
    report(totals, [c[0] for c in CLASSES] + ["all"])


if __name__ == "__main__":
    main()
