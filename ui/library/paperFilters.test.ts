import { describe, expect, test } from "vitest";
import type { LibraryPaper } from "./libraryTypes";
import { filterPapers, nextTagFilter, sortPapers, type PaperFilter } from "./paperFilters";

function paper(id: string, fields: Partial<LibraryPaper> = {}): LibraryPaper {
  return {
    id,
    title: id,
    filename: null,
    authors: [],
    year: null,
    readingStatus: "to_read",
    lastOpenedAt: null,
    lastAnalyzedAt: null,
    fileState: "available",
    favorite: false,
    tags: [],
    collectionIds: [],
    noteCount: 0,
    extractionStatus: "complete",
    extractionError: null,
    pageCount: 3,
    ocrStatus: "not_required",
    ocrReading: null,
    ...fields,
  };
}

const noFilter: PaperFilter = { searchText: "", favoritesOnly: false, status: "all", collectionId: null, locale: "en" };

const library = [
  paper("Trust in AI", { authors: ["Ada Lovelace"], favorite: true, collectionIds: ["c1"] }),
  paper("Sleep and memory", { filename: "Walker_2017.pdf", readingStatus: "read" }),
  paper("Untitled", {
    tags: [{ id: "t1", name: "Replication", color: null }],
    readingStatus: "reading",
    watchedFolder: "/home/r/papers",
  }),
  paper("İstanbul survey", { year: 2001 }),
];

describe("filterPapers", () => {
  const cases: Array<{ name: string; filter: Partial<PaperFilter>; expected: string[] }> = [
    { name: "nothing set keeps every paper", filter: {}, expected: ["Trust in AI", "Sleep and memory", "Untitled", "İstanbul survey"] },
    { name: "blank search text keeps every paper", filter: { searchText: "   " }, expected: ["Trust in AI", "Sleep and memory", "Untitled", "İstanbul survey"] },
    { name: "title, case-insensitive", filter: { searchText: "TRUST" }, expected: ["Trust in AI"] },
    { name: "author", filter: { searchText: "lovelace" }, expected: ["Trust in AI"] },
    { name: "file name", filter: { searchText: "walker_" }, expected: ["Sleep and memory"] },
    { name: "tag name", filter: { searchText: "replic" }, expected: ["Untitled"] },
    { name: "one character still filters metadata", filter: { searchText: "y" }, expected: ["Sleep and memory", "İstanbul survey"] },
    { name: "favourites only", filter: { favoritesOnly: true }, expected: ["Trust in AI"] },
    { name: "reading status", filter: { status: "reading" }, expected: ["Untitled"] },
    { name: "collection", filter: { collectionId: "c1" }, expected: ["Trust in AI"] },
    { name: "watched folder", filter: { watchedFolder: "/home/r/papers" }, expected: ["Untitled"] },
    { name: "a folder whose name merely starts the same", filter: { watchedFolder: "/home/r/pap" }, expected: [] },
    { name: "Turkish lower-casing with the Turkish locale", filter: { searchText: "İstanbul", locale: "tr" }, expected: ["İstanbul survey"] },
  ];
  test.each(cases)("$name", ({ filter, expected }) => {
    expect(filterPapers(library, { ...noFilter, ...filter }).map((p) => p.title)).toEqual(expected);
  });
});

describe("sortPapers", () => {
  const ids = (papers: LibraryPaper[]) => papers.map((p) => p.id);

  test("title uses the locale's collation, not code points", () => {
    const papers = [paper("b"), paper("Á"), paper("a"), paper("Z")];
    expect(ids(sortPapers(papers, "title", "en"))).toEqual(["a", "Á", "b", "Z"]);
  });

  test("year: newest first, undated last in title order, equal years by title", () => {
    const papers = [
      paper("undated-b"),
      paper("2019-b", { year: 2019 }),
      paper("undated-a"),
      paper("2021", { year: 2021 }),
      paper("2019-a", { year: 2019 }),
      paper("year-zero", { year: 0 }),
    ];
    expect(ids(sortPapers(papers, "year", "en"))).toEqual(["2021", "2019-a", "2019-b", "year-zero", "undated-a", "undated-b"]);
  });

  test("recent: opened, else analysed; papers with neither keep their load order at the end", () => {
    const papers = [
      paper("never-1"),
      paper("analysed-2024", { lastAnalyzedAt: "2024-05-01T00:00:00.000Z" }),
      paper("never-2"),
      paper("opened-2023-but-analysed-2025", { lastOpenedAt: "2023-01-01T00:00:00.000Z", lastAnalyzedAt: "2025-01-01T00:00:00.000Z" }),
      paper("opened-2025", { lastOpenedAt: "2025-03-01T00:00:00.000Z" }),
      paper("never-3"),
    ];
    expect(ids(sortPapers(papers, "recent", "en"))).toEqual([
      "opened-2025",
      "analysed-2024",
      "opened-2023-but-analysed-2025",
      "never-1",
      "never-2",
      "never-3",
    ]);
  });

  test("does not reorder the array it was given", () => {
    const papers = [paper("b"), paper("a")];
    sortPapers(papers, "title", "en");
    expect(ids(papers)).toEqual(["b", "a"]);
  });
});

describe("the tag pane's filter", () => {
  const tag = (id: string) => ({ id, name: id, color: null });
  const papers = [
    paper("ml-and-survey", { tags: [tag("ml"), tag("survey")] }),
    paper("ml-only", { tags: [tag("ml")] }),
    paper("untagged"),
  ];
  test.each([
    ["no tags chosen shows every paper", [], ["ml-and-survey", "ml-only", "untagged"]],
    ["one tag", ["ml"], ["ml-and-survey", "ml-only"]],
    ["two tags: papers carrying both", ["ml", "survey"], ["ml-and-survey"]],
    ["a tag no paper carries", ["ml", "gone"], []],
  ])("%s", (_name, tagIds, shown) => {
    expect(filterPapers(papers, { ...noFilter, tagIds }).map((p) => p.id)).toEqual(shown);
  });

  test.each([
    ["a click chooses only that tag", ["ml"], "survey", false, ["survey"]],
    ["a click on the only chosen tag clears it", ["ml"], "ml", false, []],
    ["a click on one of several keeps only it", ["ml", "survey"], "ml", false, ["ml"]],
    ["Shift adds a tag", ["ml"], "survey", true, ["ml", "survey"]],
    ["Shift on a chosen tag takes it out", ["ml", "survey"], "ml", true, ["survey"]],
  ])("%s", (_name, current, clicked, shift, next) => {
    expect(nextTagFilter(current, clicked, shift)).toEqual(next);
  });
});
