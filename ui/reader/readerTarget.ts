// What the shell hands the reader: the paper to show, the page to start on, and what to mark on that page:
// either the Library search text whose terms the page text highlights, or the card evidence whose snippet
// ("View source") is marked as one phrase at its own offsets.
export interface EvidenceSource {
  snippet: string;
  startOffset: number | null;
  endOffset: number | null;
  // The core's check of the quote against the paper ("not_found": no page holds it), when known.
  quoteStatus?: string;
}

export interface ReaderTarget {
  paperId: string;
  pageNumber: number;
  highlightQuery?: string;
  evidenceSource?: EvidenceSource;
}

// What a screen passes along with the page when it opens the reader.
export type ReaderHighlight = string | EvidenceSource;

export function makeReaderTarget(paperId: string, pageNumber: number, highlight?: ReaderHighlight): ReaderTarget {
  if (highlight === undefined || highlight === "") return { paperId, pageNumber };
  return typeof highlight === "string"
    ? { paperId, pageNumber, highlightQuery: highlight }
    : { paperId, pageNumber, evidenceSource: highlight };
}
