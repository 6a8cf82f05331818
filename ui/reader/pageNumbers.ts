// Page arithmetic of the reader: where an opening starts and where navigation lands.

// The page an opening starts on: the requested page (1 when absent or not a number), kept within
// 1..pageCount.
export function startPage(requested: number | undefined, pageCount: number): number {
  const wanted = requested !== undefined && Number.isFinite(requested) ? requested : 1;
  return clampPage(wanted, pageCount);
}

// A navigation target: rounded, then kept within 1..pageCount.
export function clampPage(page: number, pageCount: number): number {
  return Math.min(Math.max(1, Math.round(page)), Math.max(1, pageCount));
}

export const MIN_ZOOM = 0.6;
export const MAX_ZOOM = 2.4;

// One zoom step, rounded to a tenth so that repeated steps land exactly on the limits.
export function stepZoom(zoom: number, direction: 1 | -1): number {
  const next = Math.round((zoom + direction * 0.1) * 10) / 10;
  return direction > 0 ? Math.min(MAX_ZOOM, next) : Math.max(MIN_ZOOM, next);
}

// What the number field's text asks for, or null when it is not a finite number (an empty field is 0).
export function typedPage(value: string): number | null {
  const number = Number(value);
  return Number.isFinite(number) ? number : null;
}
