import { describe, expect, it } from "vitest";
import {
  DEFAULT_COLUMNS,
  exportFileName,
  filterRows,
  MAX_WIDTH,
  MIN_WIDTH,
  moveColumn,
  normaliseLayout,
  resizeColumn,
  sortRows,
  toggleColumn,
  withExportExtension,
  type ColumnLayout,
  type MatrixRow,
} from "./matrixModel";

function row(paperId: string, cells: Record<string, string>): MatrixRow {
  return {
    paperId,
    title: cells.title ?? paperId,
    cells: Object.fromEntries(
      Object.entries(cells).map(([key, text]) => [key, { text, evidence: null, evidenceIds: [] }]),
    ),
  };
}

const ids = (layout: readonly ColumnLayout[]) => layout.map((column) => column.id);
const order = (rows: readonly MatrixRow[]) => rows.map((entry) => entry.paperId);

describe("matrix layout", () => {
  it.each([
    ["nothing stored", undefined, DEFAULT_COLUMNS],
    ["an empty list", [], DEFAULT_COLUMNS],
    ["only unknown keys", [{ key: "colour" }, "x"], DEFAULT_COLUMNS],
    ["the title stored later", [{ key: "year" }, { key: "title" }, { key: "sample" }], ["title", "year", "sample"]],
    ["no title at all", [{ key: "keyFindings" }], ["title", "keyFindings"]],
    ["repeats and bare keys", ["title", { key: "year" }, "year", { key: "theories" }], ["title", "year", "theories"]],
  ])("%s", (_, stored, expected) => {
    expect(ids(normaliseLayout(stored))).toEqual(expected);
  });

  it("holds widths within bounds and gives a missing or broken width the column's default", () => {
    const layout = normaliseLayout([
      { key: "title", width: 5 },
      { key: "year", width: 99_999 },
      { key: "sample", width: "wide" },
      { key: "venue" },
    ]);
    expect(layout.map((column) => column.width)).toEqual([MIN_WIDTH, MAX_WIDTH, 240, 170]);
    expect(resizeColumn(layout, "sample", 10.6).find((column) => column.id === "sample")?.width).toBe(MIN_WIDTH);
  });

  it("keeps the title first and shown: it neither moves nor hides, and nothing moves before it", () => {
    const layout = normaliseLayout(["title", "authors", "year"]);
    expect(ids(moveColumn(layout, "title", 1))).toEqual(["title", "authors", "year"]);
    expect(ids(moveColumn(layout, "authors", -1))).toEqual(["title", "authors", "year"]);
    expect(ids(moveColumn(layout, "authors", 1))).toEqual(["title", "year", "authors"]);
    expect(ids(moveColumn(layout, "year", 1))).toEqual(["title", "authors", "year"]);
    expect(ids(toggleColumn(layout, "title", false))).toEqual(["title", "authors", "year"]);
    expect(ids(toggleColumn(layout, "authors", false))).toEqual(["title", "year"]);
    expect(ids(toggleColumn(layout, "hypotheses", true))).toEqual(["title", "authors", "year", "hypotheses"]);
    expect(ids(toggleColumn(layout, "year", true))).toEqual(["title", "authors", "year"]);
  });
});

describe("matrix rows", () => {
  const rows = [
    row("a", { title: "Beta", year: "2019", sample: "" }),
    row("b", { title: "alpha", year: "", sample: "412 employees" }),
    row("c", { title: "Gamma", year: "2021", sample: "students" }),
    row("d", { title: "Delta", year: "2019", sample: "Nurses" }),
  ];

  it.each([
    ["title ascending, case-blind", { id: "title", descending: false }, ["b", "a", "d", "c"]],
    ["year ascending, equal years in loaded order, no year last", { id: "year", descending: false }, ["a", "d", "c", "b"]],
    ["year descending, no year still last", { id: "year", descending: true }, ["c", "a", "d", "b"]],
    ["text descending, empty cell still last", { id: "sample", descending: true }, ["c", "d", "b", "a"]],
  ] as const)("sorts by %s", (_, sort, expected) => {
    expect(order(sortRows(rows, sort, "en"))).toEqual(expected);
  });

  it("keeps the loaded order without a sort and does not change its input", () => {
    const before = order(rows);
    expect(order(sortRows(rows, null, "en"))).toEqual(before);
    sortRows(rows, { id: "title", descending: true }, "en");
    expect(order(rows)).toEqual(before);
  });

  it("orders numbers inside text by value", () => {
    const numbered = [row("x", { sample: "n = 120" }), row("y", { sample: "n = 15" })];
    expect(order(sortRows(numbered, { id: "sample", descending: false }, "en"))).toEqual(["y", "x"]);
  });

  it("filters by every word across the shown columns only, case-blind", () => {
    expect(order(filterRows(rows, ["title", "sample"], "EMPLOYEES alpha", "en"))).toEqual(["b"]);
    expect(order(filterRows(rows, ["title", "sample"], "nurses", "en"))).toEqual(["d"]);
    expect(order(filterRows(rows, ["title"], "nurses", "en"))).toEqual([]);
    expect(order(filterRows(rows, ["title"], "   ", "en"))).toEqual(["a", "b", "c", "d"]);
  });

  it("finds Chinese text inside a cell", () => {
    const chinese = [row("z", { title: "信任与采纳意愿", sample: "大学生" }), row("w", { title: "组织承诺" })];
    expect(order(filterRows(chinese, ["title", "sample"], "采纳", "zh-Hans"))).toEqual(["z"]);
  });
});

describe("export file names", () => {
  it.each([
    ["Trust review", "csv", "Trust review.csv"],
    ["a/b: c*?", "xlsx", "a b c.xlsx"],
    ["信任研究", "markdown", "信任研究.md"],
    ["  ", "csv", "literature-matrix.csv"],
    ["..", "csv", "literature-matrix.csv"],
  ] as const)("%s as %s", (name, format, expected) => {
    expect(exportFileName(name, format)).toBe(expected);
  });

  it("adds the extension only when the chosen path lacks it", () => {
    expect(withExportExtension("/tmp/review", "xlsx")).toBe("/tmp/review.xlsx");
    expect(withExportExtension("/tmp/Review.XLSX", "xlsx")).toBe("/tmp/Review.XLSX");
    expect(withExportExtension("/tmp/review.csv", "markdown")).toBe("/tmp/review.csv.md");
  });
});
