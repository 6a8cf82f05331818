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
  let text = "";
  for (const item of items) {
    if (!("str" in item) || typeof item.str !== "string") continue;
    const piece = item.str.normalize("NFC");
    if (piece === "") continue;
    if (text !== "" && !text.endsWith("\n") && needsSpaceBetween(text.charAt(text.length - 1), piece.charAt(0))) {
      text += " ";
    }
    text += piece;
    if ("hasEOL" in item && item.hasEOL === true) text += "\n";
  }
  return text
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n[ \t]+/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .replace(/[ \t]{2,}/g, " ")
    .trim();
}
