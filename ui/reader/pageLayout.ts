// Where every page frame of the stack sits, computed from page sizes instead of measured from the DOM, so
// only the frames near the view need to exist while the stack keeps the full scroll height. Pages whose
// size is not known yet take the first page's size (papers rarely mix sizes); a page that turns out
// different is corrected when it loads.

// CSS pixels per PDF point at zoom 1.
export const BASE_SCALE = 1.2;
export const PAGE_GAP = 24;
// The frame's border on each side; the frame hugs the canvas at every zoom.
export const FRAME_BORDER = 2;

export interface PageSize {
  width: number;
  height: number;
}

export interface PageLayout {
  count: number;
  tops: Float64Array;
  heights: Float64Array;
  widths: Float64Array;
  totalHeight: number;
  maxWidth: number;
}

// The displayed canvas size of a page at a zoom, in whole CSS pixels (rounded down, like the canvas).
export function canvasSize(size: PageSize, zoom: number): PageSize {
  return {
    width: Math.floor(size.width * BASE_SCALE * zoom),
    height: Math.floor(size.height * BASE_SCALE * zoom),
  };
}

export function layoutPages(
  count: number,
  defaultSize: PageSize,
  sizes: ReadonlyMap<number, PageSize>,
  zoom: number,
): PageLayout {
  const tops = new Float64Array(count);
  const heights = new Float64Array(count);
  const widths = new Float64Array(count);
  let y = 0;
  let maxWidth = 0;
  for (let index = 0; index < count; index++) {
    const shown = canvasSize(sizes.get(index + 1) ?? defaultSize, zoom);
    tops[index] = y;
    heights[index] = shown.height + 2 * FRAME_BORDER;
    widths[index] = shown.width + 2 * FRAME_BORDER;
    maxWidth = Math.max(maxWidth, widths[index]!);
    y += heights[index]! + PAGE_GAP;
  }
  return { count, tops, heights, widths, totalHeight: Math.max(0, y - PAGE_GAP), maxWidth };
}

// The 1-based page whose frame (with the gap after it) holds the offset `y` from the top of the stack.
export function pageAt(layout: PageLayout, y: number): number {
  let low = 0;
  let high = layout.count - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (layout.tops[middle]! <= y) low = middle;
    else high = middle - 1;
  }
  return Math.max(1, low + 1);
}

// The pages whose frames meet the band [from, to] of the stack, as a 1-based inclusive range.
export function pagesIn(layout: PageLayout, from: number, to: number): { first: number; last: number } {
  if (layout.count === 0) return { first: 1, last: 0 };
  let first = pageAt(layout, from);
  const index = first - 1;
  if (from > layout.tops[index]! + layout.heights[index]! && first < layout.count) first += 1;
  return { first, last: Math.max(first, pageAt(layout, to)) };
}

// The stack offset of a page's frame top, and the page and fraction of its height at a stack offset: a
// place that survives a zoom or a size correction.
export function topOf(layout: PageLayout, page: number): number {
  return layout.tops[page - 1] ?? 0;
}

export interface PagePlace {
  page: number;
  fraction: number;
}

export function placeAt(layout: PageLayout, y: number): PagePlace {
  const page = pageAt(layout, y);
  const height = layout.heights[page - 1] ?? 1;
  return { page, fraction: Math.min(1, Math.max(0, (y - topOf(layout, page)) / height)) };
}

export function offsetOf(layout: PageLayout, place: PagePlace): number {
  return topOf(layout, place.page) + place.fraction * (layout.heights[place.page - 1] ?? 0);
}
