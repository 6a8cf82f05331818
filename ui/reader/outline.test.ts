import { describe, expect, it } from "vitest";
import { buildOutline, destinationTop, sectionPath, visibleRows, type OutlineEntry, type RawOutlineNode } from "./outline";

const entry = (id: string, page: number | null, children: OutlineEntry[] = []): OutlineEntry => ({
  id,
  title: id,
  page,
  top: null,
  children,
});

const TREE = [
  entry("Preface", 1),
  entry("1 Basics", 3, [entry("1.1 Objects", 3), entry("1.2 Vectors", 7, [entry("1.2.1 Indexing", 9)])]),
  entry("Appendix", null, [entry("A Data", 20), entry("B Links", null)]),
];

describe("visibleRows", () => {
  it("shows the top level, and children of open entries with their depth", () => {
    const rows = (open: string[]) => visibleRows(TREE, new Set(open)).map((row) => `${row.depth}:${row.entry.id}`);
    expect(rows([])).toEqual(["0:Preface", "0:1 Basics", "0:Appendix"]);
    expect(rows(["1 Basics", "1.2 Vectors"])).toEqual([
      "0:Preface",
      "0:1 Basics",
      "1:1.1 Objects",
      "1:1.2 Vectors",
      "2:1.2.1 Indexing",
      "0:Appendix",
    ]);
    // An open entry inside a closed one stays hidden.
    expect(rows(["1.2 Vectors"])).toEqual(["0:Preface", "0:1 Basics", "0:Appendix"]);
  });
});

describe("sectionPath", () => {
  it.each([
    [1, ["Preface"]],
    [2, ["Preface"]],
    [3, ["1 Basics", "1.1 Objects"]],
    [8, ["1 Basics", "1.2 Vectors"]],
    [12, ["1 Basics", "1.2 Vectors", "1.2.1 Indexing"]],
    // A bookmark without a page starts where its first child with one does.
    [25, ["Appendix", "A Data"]],
  ])("page %d lies in %j", (page, path) => {
    expect(sectionPath(TREE, page).map((found) => found.id)).toEqual(path);
  });

  it("on a page of several sections, the one whose top the view has reached", () => {
    const placed = (id: string, top: number): OutlineEntry => ({ ...entry(id, 5), top });
    const page5 = [entry("4 Before", 2), placed("5.1 High", 700), placed("5.2 Middle", 420), placed("5.3 Low", 130)];
    const cases: [number | null, string][] = [
      // No place known: the last section starting on the page.
      [null, "5.3 Low"],
      // Above the first heading of the page the section of the page before goes on.
      [760, "4 Before"],
      [700, "5.1 High"],
      // Put a little above a heading, as a jump to it does, the view is in its section.
      [430, "5.2 Middle"],
      [300, "5.2 Middle"],
      [100, "5.3 Low"],
    ];
    for (const [top, id] of cases) expect(sectionPath(page5, 5, top).map((found) => found.id)).toEqual([id]);
  });

  it("before the first bookmark there is no section", () => {
    expect(sectionPath([entry("Late", 5)], 2)).toEqual([]);
  });
});

describe("buildOutline", () => {
  it("resolves destinations to pages, keeps dead ones without a page, and cleans titles", async () => {
    const nodes: RawOutlineNode[] = [
      { title: "Intro\r\n", dest: "intro", items: [] },
      { title: "Web\u0000link", dest: null, items: [{ title: "Broken", dest: [{ num: 9 }], items: [] }] },
    ];
    const resolve = async (dest: string | unknown[]) => {
      if (dest === "intro") return { pageIndex: 4, top: 700 };
      throw new Error("no such page");
    };
    const tree = await buildOutline(nodes, resolve);
    expect(tree.map((node) => [node.title, node.page, node.top])).toEqual([
      ["Intro", 5, 700],
      ["Web link", null, null],
    ]);
    expect(tree[1]!.children[0]).toMatchObject({ title: "Broken", page: null });
    expect(new Set([tree[0]!.id, tree[1]!.id, tree[1]!.children[0]!.id]).size).toBe(3);
  });

  it.each([
    [[{ num: 1 }, { name: "XYZ" }, 72, 640, 0], 640],
    [[{ num: 1 }, { name: "FitH" }, 500], 500],
    [[{ num: 1 }, { name: "Fit" }], null],
    [[{ num: 1 }, { name: "XYZ" }, null, null, null], null],
  ])("the top of %j is %j", (dest, top) => {
    expect(destinationTop(dest)).toBe(top);
  });
});
