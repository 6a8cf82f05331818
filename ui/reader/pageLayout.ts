// Where every page frame of the stack sits, computed from page sizes instead of measured from the DOM, so
// only the frames near the view need to exist while the stack keeps the full scroll height. Pages whose
// size is not known yet take the first page's size (papers rarely mix sizes); a page that turns out
// different is corrected when it loads.

// CSS pixels per PDF point at zoom 1.
export const BASE_SCALE = 1.2;
export const PAGE_GAP = 24;
// Between the two pages of a spread.
export const SPREAD_GAP = 16;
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
  // Each frame's left edge from the stack's centre line.
  lefts: Float64Array;
  // Two pages side by side per row (1–2, 3–4, …).
  spread: boolean;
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
  spread = false,
): PageLayout {
  const tops = new Float64Array(count);
  const heights = new Float64Array(count);
  const widths = new Float64Array(count);
  const lefts = new Float64Array(count);
  let y = 0;
  let maxWidth = 0;
  const perRow = spread ? 2 : 1;
  for (let first = 0; first < count; first += perRow) {
    const last = Math.min(count, first + perRow) - 1;
    let tallest = 0;
    for (let index = first; index <= last; index++) {
      const shown = canvasSize(sizes.get(index + 1) ?? defaultSize, zoom);
      tops[index] = y;
      heights[index] = shown.height + 2 * FRAME_BORDER;
      widths[index] = shown.width + 2 * FRAME_BORDER;
      tallest = Math.max(tallest, heights[index]!);
    }
    if (!spread) {
      lefts[first] = -widths[first]! / 2;
      maxWidth = Math.max(maxWidth, widths[first]!);
    } else if (first === last) {
      // A spread's last page alone takes the left place.
      lefts[first] = -widths[first]! - SPREAD_GAP / 2;
      maxWidth = Math.max(maxWidth, 2 * widths[first]! + SPREAD_GAP);
    } else {
      lefts[first] = -widths[first]! - SPREAD_GAP / 2;
      lefts[last] = SPREAD_GAP / 2;
      maxWidth = Math.max(maxWidth, 2 * Math.max(widths[first]!, widths[last]!) + SPREAD_GAP);
    }
    y += tallest + PAGE_GAP;
  }
  return { count, tops, heights, widths, lefts, spread, totalHeight: Math.max(0, y - PAGE_GAP), maxWidth };
}

// The first page of the row `page` is on (the page itself outside a spread).
export function rowStart(layout: PageLayout, page: number): number {
  return layout.spread && page % 2 === 0 ? page - 1 : page;
}

// The zoom at which a page of `size` (two side by side in a spread) fills the room across, or the room
// both across and down, with the frame borders and the spread's gap counted.
export function fitZoom(
  size: PageSize,
  room: PageSize,
  mode: "width" | "page",
  spread: boolean,
): number {
  const across = (room.width - (spread ? SPREAD_GAP + 4 * FRAME_BORDER : 2 * FRAME_BORDER)) / ((spread ? 2 : 1) * size.width * BASE_SCALE);
  const down = (room.height - 2 * FRAME_BORDER) / (size.height * BASE_SCALE);
  const zoom = mode === "width" ? across : Math.min(across, down);
  return Math.max(0.1, Math.floor(zoom * 100) / 100);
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
  // The pages of a row share their top: the row's first page.
  while (low > 0 && layout.tops[low - 1] === layout.tops[low]) low -= 1;
  return Math.max(1, low + 1);
}

// The pages whose frames meet the band [from, to] of the stack, as a 1-based inclusive range.
export function pagesIn(layout: PageLayout, from: number, to: number): { first: number; last: number } {
  if (layout.count === 0) return { first: 1, last: 0 };
  let first = pageAt(layout, from);
  const index = first - 1;
  const step = layout.spread ? 2 : 1;
  if (from > layout.tops[index]! + rowHeight(layout, first) && first + step <= layout.count) first += step;
  let last = Math.max(first, pageAt(layout, to));
  if (layout.spread && last % 2 === 1 && last < layout.count) last += 1;
  return { first, last };
}

function rowHeight(layout: PageLayout, page: number): number {
  const own = layout.heights[page - 1] ?? 0;
  return layout.spread && page % 2 === 1 && page < layout.count ? Math.max(own, layout.heights[page]!) : own;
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
