import { describe, expect, it } from "vitest";
import { clampPage, MAX_ZOOM, MIN_ZOOM, startPage, stepZoom, typedPage } from "./pageNumbers";

describe("startPage", () => {
  const cases: Array<[string, number | undefined, number, number]> = [
    ["beyond the last page opens the last", 40, 12, 12],
    ["missing opens page 1", undefined, 12, 1],
    ["zero opens page 1", 0, 12, 1],
    ["negative opens page 1", -3, 12, 1],
    ["within range stays", 7, 12, 7],
    ["not a number opens page 1", Number.NaN, 12, 1],
    ["a document of one page", 5, 1, 1],
  ];
  it.each(cases)("%s", (_name, requested, count, expected) => {
    expect(startPage(requested, count)).toBe(expected);
  });
});

describe("clampPage", () => {
  it.each([
    [2.6, 10, 3],
    [0, 10, 1],
    [11, 10, 10],
    [-0.4, 10, 1],
  ])("%d of %d goes to %d", (page, count, expected) => {
    expect(clampPage(page, count)).toBe(expected);
  });
});

describe("stepZoom", () => {
  function steps(direction: 1 | -1, count: number): number[] {
    const seen: number[] = [];
    let zoom = 1;
    for (let i = 0; i < count; i++) seen.push(Math.round((zoom = stepZoom(zoom, direction)) * 100));
    return seen;
  }
  it("zooming out from 100 % stops at 60 % after four steps", () => {
    expect(steps(-1, 6)).toEqual([90, 80, 70, 60, 60, 60]);
    expect(stepZoom(MIN_ZOOM, -1)).toBe(MIN_ZOOM);
  });
  it("zooming in stops at 240 %", () => {
    expect(steps(1, 16).slice(-3)).toEqual([240, 240, 240]);
    expect(stepZoom(2.35, 1)).toBe(MAX_ZOOM);
  });
});

describe("typedPage", () => {
  it.each([
    ["12", 12],
    ["", 0],
    [" 3 ", 3],
    ["abc", null],
    ["1e400", null],
  ])("%j asks for %s", (value, expected) => {
    expect(typedPage(value)).toBe(expected);
  });
});
