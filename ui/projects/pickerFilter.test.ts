import { describe, expect, it } from "vitest";
import type { LibraryPaper } from "../library/libraryTypes";
import { pickablePapers } from "./pickerFilter";

function paper(id: string, title: string, extra: Partial<LibraryPaper> = {}): LibraryPaper {
  return {
    id,
    title,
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
    pageCount: 1,
    ocrStatus: "not_required",
    ocrReading: null,
    ...extra,
  };
}

const papers = [
  paper("c", "Study 10 on trust", { collectionIds: ["review"], authors: ["Ana García"] }),
  paper("a", "study 2 on adoption", { collectionIds: ["review"], tags: [{ id: "t", name: "survey", color: null }] }),
  paper("b", "Organisational commitment", { filename: "commitment-2019.pdf" }),
  paper("d", "信任与采纳意愿", { collectionIds: ["review"] }),
];

describe("the Add papers picker", () => {
  it.each([
    ["everything, in title order with numbers by value", { text: "", collectionId: null }, ["b", "a", "c", "d"]],
    ["a collection", { text: "", collectionId: "review" }, ["a", "c", "d"]],
    ["a collection and an author", { text: "garcía", collectionId: "review" }, ["c"]],
    ["a tag", { text: "SURVEY", collectionId: null }, ["a"]],
    ["a file name", { text: "2019", collectionId: null }, ["b"]],
    ["every word, in any field", { text: "study trust", collectionId: null }, ["c"]],
    ["Chinese text", { text: "采纳", collectionId: null }, ["d"]],
    ["nothing", { text: "zebra", collectionId: null }, []],
    ["what the full text holds, within the collection", { text: "zebra", collectionId: "review", hitIds: new Set(["b", "d"]) }, ["d"]],
  ])("lists %s", (_, filter, expected) => {
    expect(pickablePapers(papers, { ...filter, locale: "en" }).map((entry) => entry.id)).toEqual(expected);
  });
});
