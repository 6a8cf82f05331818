// The paper open in the reader: which paper, at which page, and the Library search text to highlight.
export interface ReaderTarget {
  paperId: string;
  pageNumber: number;
  highlightQuery?: string;
}
