import { describe, expect, test } from "vitest";
import { changedFields, formOf, withExtension } from "./detailsForm";
import type { PaperMetadata } from "./libraryTypes";

const loaded: PaperMetadata = {
  paperId: "p1",
  title: "Trust in AI",
  authors: ["Ana García", "Wei Zhang"],
  year: 2021,
  venue: null,
  doi: "10.1000/x",
  abstract: null,
  arxivId: null,
  sources: { title: "layout" },
  edited: [],
};

describe("changedFields", () => {
  const cases: Array<{ name: string; change: Partial<ReturnType<typeof formOf>>; sent: object }> = [
    { name: "nothing changed sends nothing", change: {}, sent: {} },
    { name: "white space alone is no change", change: { title: "  Trust in AI " }, sent: {} },
    { name: "authors one per line, blank lines dropped", change: { authors: "Ana García\n\n  张伟 \n" }, sent: { authors: ["Ana García", "张伟"] } },
    { name: "a cleared field is sent empty", change: { doi: "" }, sent: { doi: "" } },
    { name: "year as typed, checked by the core", change: { year: "20x1" }, sent: { year: "20x1" } },
  ];
  test.each(cases)("$name", ({ change, sent }) => {
    const before = formOf(loaded);
    expect(changedFields(before, { ...before, ...change })).toEqual(sent);
  });
});

describe("withExtension", () => {
  test("adds the format's extension only when missing", () => {
    expect(withExtension("/home/r/refs", "bibtex")).toBe("/home/r/refs.bib");
    expect(withExtension("/home/r/refs.BIB", "bibtex")).toBe("/home/r/refs.BIB");
    expect(withExtension("/home/r/refs.bib", "csl-json")).toBe("/home/r/refs.bib.json");
  });
});
