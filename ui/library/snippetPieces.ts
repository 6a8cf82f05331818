// The index marks each match as ‹match›; the pieces of a snippet, every odd one a match. A marker left open
// (the snippet was cut inside a match) marks up to the end.
export function snippetPieces(snippet: string): string[] {
  const pieces: string[] = [];
  let rest = snippet;
  for (;;) {
    const open = rest.indexOf("‹");
    if (open < 0) break;
    const close = rest.indexOf("›", open + 1);
    pieces.push(rest.slice(0, open), rest.slice(open + 1, close < 0 ? undefined : close));
    if (close < 0) return pieces;
    rest = rest.slice(close + 1);
  }
  pieces.push(rest);
  return pieces;
}
