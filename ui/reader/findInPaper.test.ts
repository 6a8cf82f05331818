import { describe, expect, it } from "vitest";
import {
  findAcrossPages,
  findPattern,
  findRanges,
  firstMatchFrom,
  matchPlace,
  stepMatch,
  type FindProgress,
  type PageText,
} from "./findInPaper";

const found = (text: string, query: string) => findRanges(text, findPattern(query)).map((r) => text.slice(r.start, r.end));

describe("findRanges", () => {
  const cases: [string, string, string, string[]][] = [
    ["any case", "Trust and TRUST and trusted", "trust", ["Trust", "TRUST", "trust"]],
    ["a space in the query matches a line break", "decision\naids and decision  aids", "decision aids", ["decision\naids", "decision  aids"]],
    ["regex characters are plain", "C++ and C+ and (n = 412)", "c++", ["C++"]],
    ["a parenthesis is plain", "(n = 412) and n = 412", "(n = 412)", ["(n = 412)"]],
    ["Chinese without word boundaries", "本研究考察信任如何影响员工对信任的采纳", "信任", ["信任", "信任"]],
    ["Chinese across a line break", "结果表明信任显\n著预测使用意愿", "信任显著", ["信任显\n著"]],
    ["Latin letters do not join across a space", "trus t", "trust", []],
    ["matches do not overlap", "aaaa", "aa", ["aa", "aa"]],
    ["nothing in empty text", "", "trust", []],
    ["a blank query finds nothing", "trust", "   ", []],
  ];
  it.each(cases)("%s", (_name, text, query, expected) => {
    expect(found(text, query)).toEqual(expected);
  });

  it("offsets are UTF-16 offsets of the text searched", () => {
    const text = "𝑥 trust 𝑦 trust";
    expect(findRanges(text, findPattern("trust"))).toEqual([
      { start: 3, end: 8 },
      { start: 12, end: 17 },
    ]);
  });
});

describe("moving through the matches of a paper", () => {
  const pages = [
    { page: 2, count: 3 },
    { page: 5, count: 1 },
    { page: 9, count: 2 },
  ];
  it.each([
    [0, { page: 2, onPage: 0 }],
    [2, { page: 2, onPage: 2 }],
    [3, { page: 5, onPage: 0 }],
    [5, { page: 9, onPage: 1 }],
    [6, null],
    [-1, null],
  ])("match %d is at %j", (index, place) => {
    expect(matchPlace(pages, index)).toEqual(place);
  });

  it.each([
    [1, 0],
    [2, 0],
    [3, 3],
    [6, 4],
    [10, 0],
  ])("from page %d the first match is %d", (page, index) => {
    expect(firstMatchFrom(pages, page)).toBe(index);
  });

  it("steps wrap at both ends, and no matches give none", () => {
    expect(stepMatch(5, 6, 1)).toBe(0);
    expect(stepMatch(0, 6, -1)).toBe(5);
    expect(stepMatch(-1, 6, -1)).toBe(5);
    expect(stepMatch(2, 0, 1)).toBe(-1);
    expect(firstMatchFrom([], 1)).toBe(-1);
  });
});

describe("findAcrossPages", () => {
  const paper: PageText[] = Array.from({ length: 7 }, (_, index) => ({
    pageNumber: index + 1,
    text: index % 3 === 0 ? `page ${index + 1}: trust, trust` : `page ${index + 1}`,
  }));
  const read = async (first: number, last: number) => paper.filter((p) => p.pageNumber >= first && p.pageNumber <= last).reverse();

  it("reads in chunks, reporting matches as they come and the whole count at the end", async () => {
    const seen: FindProgress[] = [];
    const end = await findAcrossPages(findPattern("trust")!, 7, read, (progress) => seen.push(progress), () => true, 3);
    expect(seen.map((progress) => [progress.searched, progress.done, progress.pages.length])).toEqual([
      [3, false, 1],
      [6, false, 2],
      [7, true, 3],
    ]);
    expect(end.pages).toEqual([
      { page: 1, count: 2 },
      { page: 4, count: 2 },
      { page: 7, count: 2 },
    ]);
  });

  it("stops once the search is no longer wanted", async () => {
    let chunks = 0;
    const end = await findAcrossPages(findPattern("trust")!, 7, read, () => chunks++, () => chunks < 1, 3);
    expect(chunks).toBe(1);
    expect(end.done).toBe(false);
  });
});
