import { describe, expect, it } from "vitest";
import { layoutPages, offsetOf, pageAt, pagesIn, placeAt, topOf } from "./pageLayout";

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
