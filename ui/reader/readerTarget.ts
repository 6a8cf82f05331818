// What the shell hands the reader: the paper to show, the page to start on and the Library search text
// whose terms the page text highlights.
export interface ReaderTarget {
  paperId: string;
  pageNumber: number;
  highlightQuery?: string;
}
