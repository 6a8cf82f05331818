// Splits page text into plain and highlighted stretches for the Library search terms. The text itself is
// never changed, so the stretches concatenate back to it and selection offsets stay valid.

export interface TextStretch {
  text: string;
  highlighted: boolean;
}

const REGEX_SPECIALS = /[.*+?^${}()|[\]\\]/g;

// The escaped terms of a query, longest first; equal lengths keep the query's order.
export function highlightTerms(query: string): string[] {
  const pieces = query
    .trim()
    .split(/\s+/u)
    .filter((piece) => piece !== "")
    .map((piece) => piece.replace(REGEX_SPECIALS, "\\$&"));
  return pieces.sort((a, b) => b.length - a.length);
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
