// The page's own text layer speaks in offsets of the renderer's page text: the search terms (or the card
// evidence) are marked on the rendered page at the same offsets as in the side text, and a selection made on
// the page is read back as offsets into that text.
import type { ItemRange } from "./pageTextJoin";

export interface TextRange {
  start: number;
  end: number;
}

// A drawn text layer: its element, its text elements in item order, where each one's text lies in the
// renderer's page text, and that text.
export interface DrawnPageText {
  element: HTMLElement;
  divs: HTMLElement[];
  ranges: (ItemRange | null)[];
  text: string;
}

// Marks the stretches of `marks` inside the text elements, one <mark> per piece that falls in an element;
// the pieces of the mark at `current` (the find's present match) carry the class "current".
// Elements whose text length differs from their place in the page text (normalisation) are marked whole.
export function markTextLayer(
  divs: HTMLElement[],
  ranges: (ItemRange | null)[],
  marks: TextRange[],
  current = -1,
): void {
  const currentMark = marks[current];
  divs.forEach((div, index) => {
    const range = ranges[index];
    const text = div.textContent ?? "";
    if (!range || text === "") return;
    const pieces = marks
      .filter((mark) => mark.start < range.end && mark.end > range.start)
      .map((mark) => ({
        ...(range.exact
          ? { start: Math.max(0, mark.start - range.start), end: Math.min(text.length, mark.end - range.start) }
          : { start: 0, end: text.length }),
        current: mark === currentMark,
      }));
    if (pieces.length === 0) return;
    const document = div.ownerDocument;
    div.textContent = "";
    let last = 0;
    for (const piece of pieces) {
      if (piece.start < last) continue;
      if (piece.start > last) div.append(text.slice(last, piece.start));
      const mark = document.createElement("mark");
      if (piece.current) mark.className = "current";
      mark.textContent = text.slice(piece.start, piece.end);
      div.append(mark);
      last = piece.end;
    }
    if (last < text.length) div.append(text.slice(last));
  });
}

// The offset in the page text of a DOM position inside the layer, or null when it is outside every text
// element and not between them.
function offsetAt(
  layer: HTMLElement,
  divs: HTMLElement[],
  ranges: (ItemRange | null)[],
  node: Node,
  offset: number,
  textLength: number,
): number | null {
  const index = divs.findIndex((div) => div.contains(node));
  if (index >= 0) {
    const range = ranges[index];
    if (!range) return null;
    const before = layer.ownerDocument.createRange();
    before.selectNodeContents(divs[index]!);
    before.setEnd(node, offset);
    const local = before.toString().length;
    if (range.exact) return Math.min(range.end, range.start + local);
    return local === 0 ? range.start : range.end;
  }
  // A position between elements (on the layer, a line break): the start of the next element with a place.
  if (node === layer || layer.contains(node)) {
    const point = layer.ownerDocument.createRange();
    point.setStart(node, offset);
    for (let at = 0; at < divs.length; at++) {
      const div = divs[at]!;
      if (ranges[at] && div.isConnected && point.comparePoint(div, 0) > 0) return ranges[at]!.start;
    }
    return textLength;
  }
  return null;
}

export function selectionInTextLayer(
  layer: HTMLElement,
  divs: HTMLElement[],
  ranges: (ItemRange | null)[],
  text: string,
  selection: Selection | null,
): TextRange | null {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  if (!layer.contains(range.startContainer) || !layer.contains(range.endContainer)) return null;
  const start = offsetAt(layer, divs, ranges, range.startContainer, range.startOffset, text.length);
  const end = offsetAt(layer, divs, ranges, range.endContainer, range.endOffset, text.length);
  if (start === null || end === null || end <= start) return null;
  return { start, end };
}

// The same selection in the text the side pane shows: the same offsets when it shows the renderer's text,
// else the occurrence of the snippet nearest to the same relative place, else none.
export function selectionInShownText(
  shown: string,
  rendered: string,
  range: TextRange,
): { snippet: string; startOffset: number; endOffset: number } | null {
  const snippet = rendered.slice(range.start, range.end);
  if (snippet.trim() === "") return null;
  if (shown === rendered) return { snippet, startOffset: range.start, endOffset: range.end };
  const wanted = rendered.length === 0 ? 0 : (range.start / rendered.length) * shown.length;
  let best = -1;
  for (let at = shown.indexOf(snippet); at >= 0; at = shown.indexOf(snippet, at + 1)) {
    if (best < 0 || Math.abs(at - wanted) < Math.abs(best - wanted)) best = at;
  }
  return best < 0 ? null : { snippet, startOffset: best, endOffset: best + snippet.length };
}
