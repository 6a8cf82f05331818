import { describe, expect, it } from "vitest";
import { fitZoom, layoutPages, offsetOf, pageAt, pagesIn, placeAt, rowStart, topOf } from "./pageLayout";

const LETTER = { width: 612, height: 792 };

describe("page layout", () => {
  it("stacks frames that hug the canvas, with a gap between them", () => {
    const layout = layoutPages(3, LETTER, new Map(), 1);
    // 612 × 1.2 = 734.4 → 734, 792 × 1.2 = 950.4 → 950, plus a 2 px border on each side.
    expect([...layout.widths]).toEqual([738, 738, 738]);
    expect([...layout.tops]).toEqual([0, 978, 1956]);
    expect(layout.totalHeight).toBe(1956 + 954);
  });

  it("a page of its own size moves every later page", () => {
    const layout = layoutPages(3, LETTER, new Map([[2, { width: 792, height: 612 }]]), 0.6);
    // Letter at 60 %: 440 × 570 (+4); the landscape page: 570 × 440 (+4).
    expect([...layout.tops]).toEqual([0, 598, 598 + 444 + 24]);
    expect(layout.maxWidth).toBe(574);
  });

  it("finds the page at an offset, gaps belonging to the page above", () => {
    const layout = layoutPages(300, LETTER, new Map(), 1);
    const cases: [number, number][] = [
      [0, 1],
      [953, 1],
      [960, 1],
      [978, 2],
      [topOf(layout, 42) + 1, 42],
      [layout.totalHeight + 500, 300],
      [-20, 1],
    ];
    for (const [y, page] of cases) expect(pageAt(layout, y)).toBe(page);
  });

  it("the band of pages near a view skips a page whose frame ends above it", () => {
    const layout = layoutPages(10, LETTER, new Map(), 1);
    expect(pagesIn(layout, 960, 1000)).toEqual({ first: 2, last: 2 });
    expect(pagesIn(layout, 0, 2000)).toEqual({ first: 1, last: 3 });
  });

  it("a place inside a page survives a zoom", () => {
    const before = layoutPages(50, LETTER, new Map(), 1);
    const place = placeAt(before, topOf(before, 3) + 477);
    expect(place.page).toBe(3);
    const after = layoutPages(50, LETTER, new Map(), 0.6);
    expect(pageAt(after, offsetOf(after, place))).toBe(3);
    expect(placeAt(after, offsetOf(after, place)).fraction).toBeCloseTo(place.fraction, 6);
  });
});

describe("two-page spread", () => {
  const spread = layoutPages(5, LETTER, new Map([[4, { width: 612, height: 1000 }]]), 1, true);

  it("sets pages side by side in rows 1–2, 3–4, a last page alone on the left", () => {
    expect([...spread.tops]).toEqual([0, 0, 978, 978, 978 + 1204 + 24]);
    // Left pages end half the gap left of the centre line, right pages start half the gap right of it.
    expect([...spread.lefts]).toEqual([-746, 8, -746, 8, -746]);
    expect(spread.maxWidth).toBe(2 * 738 + 16);
  });

  it("a row's pages are found as its first page, and a band takes whole rows", () => {
    const cases: [number, number][] = [
      [0, 1],
      [977, 1],
      [978, 3],
      [978 + 1203, 3],
      [spread.totalHeight + 10, 5],
    ];
    for (const [y, page] of cases) expect(pageAt(spread, y)).toBe(page);
    expect(pagesIn(spread, 0, 100)).toEqual({ first: 1, last: 2 });
    // Below row 1's frames, in the gap before row 2, the band starts at row 2; the tall page 4 sets its height.
    expect(pagesIn(spread, 960, 1100)).toEqual({ first: 3, last: 4 });
    expect(pagesIn(spread, 2000, 2100)).toEqual({ first: 3, last: 4 });
    expect(rowStart(spread, 4)).toBe(3);
    expect(rowStart(layoutPages(5, LETTER, new Map(), 1), 4)).toBe(4);
  });
});

describe("fitZoom", () => {
  const cases: [string, { width: number; height: number }, "width" | "page", boolean, number][] = [
    // (800 − 4) / 734.4
    ["width fills the room across", { width: 800, height: 600 }, "width", false, 1.08],
    // down: (600 − 4) / 950.4 is smaller than across
    ["page fits the height when that is tighter", { width: 800, height: 600 }, "page", false, 0.62],
    ["page fits the width when that is tighter", { width: 500, height: 2000 }, "page", false, 0.67],
    // (800 − 16 − 8) / 1468.8
    ["a spread shares the width between two pages", { width: 800, height: 2000 }, "width", true, 0.52],
  ];
  it.each(cases)("%s", (_name, room, mode, spreadOn, zoom) => {
    expect(fitZoom(LETTER, room, mode, spreadOn)).toBe(zoom);
  });
});
