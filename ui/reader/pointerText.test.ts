import { describe, expect, it } from "vitest";
import { textTargetAt, type Box } from "./pointerText";

// Two columns of three lines, 20 px apart with 6 px between lines; the left column from x 100 to 300,
// the right one from 360 to 560, its second line short (360 to 420). Element 6 shows nothing.
const line = (left: number, right: number, row: number): Box => ({ left, right, top: 100 + row * 20, bottom: 114 + row * 20 });
const BOXES: (Box | null)[] = [
  line(100, 300, 0),
  line(100, 300, 1),
  line(100, 300, 2),
  line(360, 560, 0),
  line(360, 420, 1),
  line(360, 560, 2),
  null,
];

describe("textTargetAt", () => {
  const mid = (row: number) => 107 + row * 20;
  const cases: Array<{ name: string; x: number; y: number; textX: number; expected: ReturnType<typeof textTargetAt> }> = [
    { name: "over text", x: 150, y: mid(1), textX: 150, expected: { index: 1, edge: "inside" } },
    { name: "right margin ends the line", x: 700, y: mid(2), textX: 500, expected: { index: 5, edge: "end" } },
    { name: "left margin starts the line", x: 20, y: mid(1), textX: 150, expected: { index: 1, edge: "start" } },
    { name: "gap between columns, coming from the left column", x: 330, y: mid(1), textX: 250, expected: { index: 1, edge: "end" } },
    { name: "gap between columns, coming from the right column", x: 330, y: mid(1), textX: 400, expected: { index: 4, edge: "start" } },
    { name: "right of a short line, before the page's right margin", x: 500, y: mid(1), textX: 380, expected: { index: 4, edge: "end" } },
    { name: "gap between columns, from the gap itself: the nearer column", x: 340, y: mid(0), textX: 340, expected: { index: 3, edge: "start" } },
    { name: "between two lines: the nearer line", x: 150, y: 116, textX: 150, expected: { index: 0, edge: "inside" } },
    { name: "above the page: the first line", x: 150, y: -40, textX: 150, expected: { index: 0, edge: "inside" } },
    { name: "below the page, to its right: the end of the last line", x: 900, y: 2000, textX: 500, expected: { index: 5, edge: "end" } },
    { name: "below the page, under the left column", x: 150, y: 2000, textX: 150, expected: { index: 2, edge: "inside" } },
  ];
  it.each(cases)("$name", ({ x, y, textX, expected }) => {
    expect(textTargetAt(BOXES, x, y, textX)).toEqual(expected);
  });

  it("finds nothing when no element shows text", () => {
    expect(textTargetAt([null, { left: 5, right: 5, top: 1, bottom: 9 }], 5, 5, 5)).toBeNull();
  });
});
