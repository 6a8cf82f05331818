// Turns the rendering library's text items of one page into the page text the reader shows, stores back
// into the index and measures evidence offsets in. Pure: the same items always give the same text.

// The shape of a text item this rule reads; marked-content items carry no `str` and are skipped.
export interface PageTextItem {
  str?: string;
  hasEOL?: boolean;
}

const WHITE_SPACE = /^\s$/;
const CJK_SCRIPT = /^[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]$/u;
const LETTER_OR_NUMBER = /^[\p{L}\p{N}]$/u;
const CONTROL_CHARACTERS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g;
const NO_SPACE_BEFORE = ",.;:!?%)]}";
const NO_SPACE_AFTER = "([{";

// Whether a space separates two neighbouring items. Looks at single UTF-16 units on purpose: half of a
// surrogate pair matches no class, so characters outside the Basic Multilingual Plane never get a space.
export function needsSpaceBetween(prev: string, next: string): boolean {
  if (WHITE_SPACE.test(prev) || WHITE_SPACE.test(next)) return false;
  if (CJK_SCRIPT.test(prev) || CJK_SCRIPT.test(next)) return false;
  if (NO_SPACE_BEFORE.includes(next)) return false;
  if (NO_SPACE_AFTER.includes(prev)) return false;
  return LETTER_OR_NUMBER.test(prev) && LETTER_OR_NUMBER.test(next);
}

export function joinPageText(items: ReadonlyArray<PageTextItem | object>): string {
  return joinPageTextWithRanges(items).text;
}

// Where one item's text ended up in the joined page text: [start, end) in UTF-16 units, or null for an item
// that contributed nothing. `exact` is false when normalisation changed the item's length, so positions
// inside the item cannot be mapped one to one.
export interface ItemRange {
  start: number;
  end: number;
  exact: boolean;
}

// The cleanup rules of the join, in order, each with what replaces a match.
const CLEANUPS: [RegExp, (match: string) => string][] = [
  [/[ \t]+\n/g, () => "\n"],
  [/\n[ \t]+/g, () => "\n"],
  [/\n{3,}/g, () => "\n\n"],
  [/[ \t]{2,}/g, () => " "],
];

// The same join, also telling where each item's text lies in the result, so that a place on the rendered
// page (the text layer) and a place in the page text are the same offsets.
export function joinPageTextWithRanges(items: ReadonlyArray<PageTextItem | object>): {
  text: string;
  ranges: (ItemRange | null)[];
} {
  let text = "";
  const raw: ({ start: number; end: number; exact: boolean } | null)[] = [];
  for (const item of items) {
    if (!("str" in item) || typeof item.str !== "string") {
      raw.push(null);
      continue;
    }
    // A font without a Unicode map gives control characters for its glyphs: shown, stored and quoted as the
    // replacement character, one for one, so offsets on the page still line up.
    const piece = item.str.normalize("NFC").replace(CONTROL_CHARACTERS, "\uFFFD");
    if (piece === "") {
      raw.push(null);
      continue;
    }
    if (text !== "" && !text.endsWith("\n") && needsSpaceBetween(text.charAt(text.length - 1), piece.charAt(0))) {
      text += " ";
    }
    raw.push({ start: text.length, end: text.length + piece.length, exact: piece.length === item.str.length });
    text += piece;
    if ("hasEOL" in item && item.hasEOL === true) text += "\n";
  }
  // positions[i]: where the unit at raw offset i lands in the cleaned text (one past the end included).
  let positions = Array.from({ length: text.length + 1 }, (_, index) => index);
  for (const [pattern, replacement] of CLEANUPS) {
    let out = "";
    const moved = new Array<number>(text.length + 1);
    let last = 0;
    for (const match of text.matchAll(pattern)) {
      for (let i = last; i < match.index; i++) moved[i] = out.length + (i - last);
      out += text.slice(last, match.index);
      const kept = replacement(match[0]);
      // Units of a shortened run keep their place while the replacement lasts, then join its end.
      for (let i = 0; i < match[0].length; i++) moved[match.index + i] = out.length + Math.min(i, kept.length);
      out += kept;
      last = match.index + match[0].length;
    }
    for (let i = last; i <= text.length; i++) moved[i] = out.length + (i - last);
    out += text.slice(last);
    positions = positions.map((at) => moved[at]!);
    text = out;
  }
  const leading = text.length - text.trimStart().length;
  const trimmed = text.trim();
  const place = (at: number) => Math.min(trimmed.length, Math.max(0, positions[at]! - leading));
  const ranges = raw.map((range) => {
    if (range === null) return null;
    const start = place(range.start);
    const end = place(range.end);
    return { start, end, exact: range.exact && end - start === range.end - range.start };
  });
  return { text: trimmed, ranges };
}
