// Splits page text into plain and highlighted stretches for the Library search terms. The text itself is
// never changed, so the stretches concatenate back to it and selection offsets stay valid.

export interface TextStretch {
  text: string;
  highlighted: boolean;
}

const REGEX_SPECIALS = /[.*+?^${}()|[\]\\]/g;

// A quoted phrase (from a quote at the start of a word to the next quote or the end), or a word.
const QUERY_PIECE = /(-?)"([^"]*)"?|\S+/gu;

// The escaped terms of a query as the Library search reads it, longest first; equal lengths keep the
// query's order. A quoted phrase is one term whose words may be apart by any white space; excluded words
// and phrases (-word) and the OR between words are not looked for.
export function highlightTerms(query: string): string[] {
  const pieces: string[] = [];
  for (const match of query.matchAll(QUERY_PIECE)) {
    const [piece, excluded, phrase] = match;
    if (phrase !== undefined) {
      const words = phrase.trim();
      if (excluded === "" && words !== "") pieces.push(words.split(/\s+/u).map(escape).join("\\s+"));
    } else if (piece !== "OR" && !(piece.length > 1 && piece.startsWith("-"))) {
      pieces.push(escape(piece));
    }
  }
  return pieces.sort((a, b) => b.length - a.length);
}

function escape(text: string): string {
  return text.replace(REGEX_SPECIALS, "\\$&");
}

export function highlightStretches(text: string, query: string | undefined): TextStretch[] {
  const terms = highlightTerms(query ?? "");
  if (terms.length === 0 || text === "") return text === "" ? [] : [{ text, highlighted: false }];
  // Alternation tries the terms in order at each position, so a longer term beats its own prefix.
  const pattern = new RegExp(terms.join("|"), "giu");
  const stretches: TextStretch[] = [];
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    const start = match.index;
    if (start > last) stretches.push({ text: text.slice(last, start), highlighted: false });
    stretches.push({ text: match[0], highlighted: true });
    last = start + match[0].length;
  }
  if (last < text.length) stretches.push({ text: text.slice(last), highlighted: false });
  return stretches;
}

// Where a card's evidence snippet lies in the page text: at its recorded offsets when the text there is the
// snippet, else at the snippet's first occurrence (the text was re-extracted since), else nowhere.
export function evidenceRange(
  text: string,
  source: { snippet: string; startOffset: number | null; endOffset: number | null },
): { start: number; end: number } | null {
  const { snippet, startOffset, endOffset } = source;
  if (snippet === "") return null;
  if (startOffset !== null && endOffset !== null && text.slice(startOffset, endOffset) === snippet) {
    return { start: startOffset, end: endOffset };
  }
  const found = text.indexOf(snippet);
  return found < 0 ? null : { start: found, end: found + snippet.length };
}

// The page text with one stretch marked as a whole phrase.
export function rangeStretches(text: string, range: { start: number; end: number } | null): TextStretch[] {
  if (text === "") return [];
  if (range === null) return [{ text, highlighted: false }];
  return [
    { text: text.slice(0, range.start), highlighted: false },
    { text: text.slice(range.start, range.end), highlighted: true },
    { text: text.slice(range.end), highlighted: false },
  ].filter((stretch) => stretch.text !== "");
}

// The page text with several stretches marked (in order, not overlapping).
export function rangesStretches(text: string, ranges: readonly { start: number; end: number }[]): TextStretch[] {
  if (text === "") return [];
  const stretches: TextStretch[] = [];
  let last = 0;
  for (const range of ranges) {
    if (range.start < last) continue;
    if (range.start > last) stretches.push({ text: text.slice(last, range.start), highlighted: false });
    stretches.push({ text: text.slice(range.start, range.end), highlighted: true });
    last = range.end;
  }
  if (last < text.length) stretches.push({ text: text.slice(last), highlighted: false });
  return stretches;
}

// The offsets of the highlighted stretches.
export function highlightedRanges(stretches: TextStretch[]): { start: number; end: number }[] {
  const ranges: { start: number; end: number }[] = [];
  let at = 0;
  for (const stretch of stretches) {
    if (stretch.highlighted) ranges.push({ start: at, end: at + stretch.text.length });
    at += stretch.text.length;
  }
  return ranges;
}
