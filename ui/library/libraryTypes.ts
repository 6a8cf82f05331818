// The Library records as the core sends them.

export interface LibraryOverview {
  papers: number;
  projects: number;
  theories: number;
  variables: number;
  gaps: number;
  models: number;
}

export const EMPTY_OVERVIEW: LibraryOverview = { papers: 0, projects: 0, theories: 0, variables: 0, gaps: 0, models: 0 };

export type ReadingStatus = "to_read" | "reading" | "read";
export type FileState = "available" | "missing" | "permission_denied";

export interface PaperTag {
  id: string;
  name: string;
  color: string | null;
}

export interface LibraryPaper {
  id: string;
  title: string;
  filename: string | null;
  authors: string[];
  year: number | null;
  readingStatus: ReadingStatus;
  lastOpenedAt: string | null;
  lastAnalyzedAt: string | null;
  fileState: FileState;
  favorite: boolean;
  tags: PaperTag[];
  collectionIds: string[];
  noteCount: number;
  extractionStatus: string;
  // The reason of the last failed or partial extraction, as the core stored it (English).
  extractionError: string | null;
  pageCount: number | null;
  ocrStatus: string;
  // How recognition read the pages, once it has: null before.
  ocrReading: OcrReading | null;
  // The folder holding the PDF, and the watched folder it lies in (if any).
  folder?: string | null;
  watchedFolder?: string | null;
  // When the file was last followed to a new place by its fingerprint, without the researcher's help.
  relinkedAutomaticallyAt?: string | null;
  // The PDF opens only with its password: none of its text is stored until textIndexConsentedAt.
  passwordProtected?: boolean;
  textIndexConsentedAt?: string | null;
  // Filled in by the view from "ocr-progress" while the paper's pages are being recognised; never by the core.
  ocrProgress?: OcrPageCount;
}

export interface OcrReading {
  pages: number;
  turned: number; // pages found turned by a right angle and read upright
  scripts: string[]; // detected scripts, most pages first; "" where detection could not tell
}

export interface OcrPageCount {
  done: number;
  total: number;
}

// The "ocr-progress" event: each recognised page while running, then the outcome.
export interface OcrProgress {
  paperId: string;
  page: number;
  pagesDone: number;
  pagesTotal: number;
  ocrStatus: "running" | "complete" | "failed";
  error?: string;
}

// What removing a paper did with its PDF: fileError is set when the record is gone but the PDF stays.
export interface PaperRemoval {
  fileDeleted: boolean;
  // The file went to the desktop's Trash (the undo puts it back).
  fileTrashed: boolean;
  fileError: string | null;
  undoToken: string;
}

export type BulkActionName = "add_to_collection" | "remove_from_collection" | "add_tag" | "set_reading_status" | "set_favorite";

export interface BulkChange {
  undoToken: string;
  papers: number;
  changed: number;
  // The collection's or tag's name as stored.
  name: string;
}

export interface PapersRemoval {
  undoToken: string;
  removed: number;
  files: { paperId: string; trashed: boolean; deleted: boolean; error: string | null }[];
}

export interface UndoneChange {
  action: string;
  papers: number;
  filesRestored: number;
  fileErrors: string[];
}

export interface TagCount {
  id: string;
  name: string;
  paperCount: number;
}

export interface SavedSearchFilters {
  favoritesOnly: boolean;
  status: "all" | ReadingStatus;
  collectionId: string | null;
  tagIds: string[];
}

export interface SavedSearch {
  id: string;
  name: string;
  query: string;
  filters: SavedSearchFilters;
  paperCount: MatchCount;
}

export type CollectionKind = "collection" | "folder";

export interface CollectionSummary {
  id: string;
  parentId: string | null;
  name: string;
  kind: CollectionKind;
  paperCount: number;
}

export interface SearchHit {
  paperId: string;
  title: string;
  pageNumber: number;
  snippet: string;
  rank: number;
  /** Ranked among the newest matching pages only: ranking them all took too long. */
  newestOnly: boolean;
}

// A count the search proved, or (not exact) a number the true count is greater than.
export interface MatchCount {
  count: number;
  exact: boolean;
}

// One paper of the search's list: its best pages whose text holds the query (at most three) and how many more
// there are; bestRank is null for a paper found by a tag or, without indexed text, by its details.
export interface PaperSearchHit {
  paperId: string;
  bestRank: number | null;
  pageHits: SearchHit[];
  morePages: number;
  paper: LibraryPaper;
}

// A part of the list of every paper with a hit, ranked by its best page.
export interface PaperSearch {
  papers: PaperSearchHit[];
  paperCount: MatchCount;
  pageCount: MatchCount;
  morePapers: boolean;
  newestOnly: boolean;
}

// More pages of one paper, best first; total counts all its pages whose text holds the query.
export interface PaperPages {
  hits: SearchHit[];
  total: number;
}

export interface PaperNote {
  id: string;
  paperId: string;
  content: string;
  pageNumber: number | null;
  color: string | null;
  createdAt: string;
  updatedAt: string;
}

// Where a field of a paper's details came from: read from the PDF's metadata or first page, the file name,
// or the researcher's own edit (never overwritten by a later reading).
export type MetadataSource = "xmp" | "info" | "layout" | "filename" | "edited";
export type MetadataField = "title" | "authors" | "year" | "venue" | "doi" | "abstract";

export interface PaperMetadata {
  paperId: string;
  title: string;
  authors: string[];
  year: number | null;
  venue: string | null;
  doi: string | null;
  abstract: string | null;
  arxivId: string | null;
  sources: Partial<Record<MetadataField, MetadataSource>>;
  edited: MetadataField[];
}

// The changed fields only: a field sent is marked as edited by the researcher.
export interface PaperMetadataEdit {
  title?: string;
  authors?: string[];
  year?: string;
  venue?: string;
  doi?: string;
  abstract?: string;
}

export type CitationFormat = "bibtex" | "ris" | "csl-json";
