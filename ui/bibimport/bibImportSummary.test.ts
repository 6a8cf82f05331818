import { describe, expect, it } from "vitest";
import { entryName, LIST_LIMIT, missingReason, shortList } from "./bibImportSummary";

const ref = (key: string, title: string) => ({ key, title, line: 1, detail: "" });

describe("bibliography import summary", () => {
  it.each([
    [ref("li2020", "Graph Methods"), "li2020 — Graph Methods"],
    [ref("", "深度学习综述"), "深度学习综述"],
    [ref("li2020", "  "), "li2020"],
    [ref(" ", ""), "(untitled)"],
  ])("names %o", (entry, name) => {
    expect(entryName(entry, "(untitled)")).toBe(name);
  });

  it.each([
    ["file not found: papers/a: b.pdf", "bibimport.reasonMissing", "papers/a: b.pdf"],
    ["outside the bibliography's folder: ../x.pdf", "bibimport.reasonOutside", "../x.pdf"],
    ["not a PDF: notes.docx", "bibimport.reasonNotPdf", "notes.docx"],
    ["import cancelled", "bibimport.reasonCancelled", ""],
    ["not found", "bibimport.reasonNotFound", ""],
  ])("reads the reason %s", (detail, key, path) => {
    expect(missingReason(detail)).toEqual({ key, path });
  });

  it("shortens long lists and counts the rest", () => {
    const items = Array.from({ length: LIST_LIMIT + 3 }, (_, i) => i);
    expect(shortList(items)).toEqual({ shown: items.slice(0, LIST_LIMIT), more: 3 });
    expect(shortList([1, 2])).toEqual({ shown: [1, 2], more: 0 });
  });
});
