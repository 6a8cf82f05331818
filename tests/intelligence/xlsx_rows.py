#!/usr/bin/env python3
"""Prints an XLSX workbook as JSON, read straight from its XML parts with the standard library only.

{"sheets": [{"name", "rows": [[text, ...], ...], "frozen": {"rows", "columns"}, "wrapped": bool}]}
Cells are given as text (numbers as written in the file); a row's missing cells are empty texts.
"""
import json
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
      "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships"}


def column_index(reference):
    letters = re.match(r"[A-Z]+", reference).group(0)
    index = 0
    for letter in letters:
        index = index * 26 + (ord(letter) - 64)
    return index - 1


def main(path):
    book = zipfile.ZipFile(path)
    shared = []
    if "xl/sharedStrings.xml" in book.namelist():
        for item in ET.fromstring(book.read("xl/sharedStrings.xml")).findall("m:si", NS):
            shared.append("".join(t.text or "" for t in item.iter("{%s}t" % NS["m"])))
    styles = ET.fromstring(book.read("xl/styles.xml"))
    wrapping = [xf.find("m:alignment", NS) is not None and xf.find("m:alignment", NS).get("wrapText") == "1"
                for xf in styles.find("m:cellXfs", NS).findall("m:xf", NS)]
    workbook = ET.fromstring(book.read("xl/workbook.xml"))
    relations = ET.fromstring(book.read("xl/_rels/workbook.xml.rels"))
    targets = {rel.get("Id"): rel.get("Target") for rel in relations}
    sheets = []
    for sheet in workbook.find("m:sheets", NS):
        target = targets[sheet.get("{%s}id" % NS["r"])]
        root = ET.fromstring(book.read("xl/" + target.lstrip("/").replace("xl/", "")))
        rows, wrapped = [], True
        for row in root.find("m:sheetData", NS):
            cells = []
            for cell in row.findall("m:c", NS):
                at = column_index(cell.get("r"))
                while len(cells) < at:
                    cells.append("")
                value = cell.find("m:v", NS)
                text = "" if value is None else value.text or ""
                if cell.get("t") == "s":
                    text = shared[int(text)]
                elif cell.get("t") == "inlineStr":
                    text = "".join(t.text or "" for t in cell.iter("{%s}t" % NS["m"]))
                wrapped = wrapped and wrapping[int(cell.get("s", "0"))]
                cells.append(text)
            rows.append(cells)
        pane = root.find("m:sheetViews/m:sheetView/m:pane", NS)
        frozen = {"rows": 0, "columns": 0}
        if pane is not None and pane.get("state") == "frozen":
            frozen = {"rows": int(float(pane.get("ySplit", "0"))), "columns": int(float(pane.get("xSplit", "0")))}
        sheets.append({"name": sheet.get("name"), "rows": rows, "frozen": frozen, "wrapped": wrapped})
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
