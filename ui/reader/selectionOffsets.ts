// Reads a text selection inside the page text element as a snippet with UTF-16 offsets into the text the
// element shows. Highlight marks split the text into several nodes; counting through a range keeps the
// offsets those of the whole text.

export interface PageSelection {
  snippet: string;
  startOffset: number;
  endOffset: number;
}

export function selectionIn(container: HTMLElement, selection: Selection | null): PageSelection | null {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  if (!container.contains(range.startContainer) || !container.contains(range.endContainer)) return null;
  const before = container.ownerDocument.createRange();
  before.selectNodeContents(container);
  before.setEnd(range.startContainer, range.startOffset);
  const snippet = range.toString();
  if (snippet.trim() === "") return null;
  const startOffset = before.toString().length;
  return { snippet, startOffset, endOffset: startOffset + snippet.length };
}
