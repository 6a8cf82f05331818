// What import_bibliography answers: counts, and the entries each list names.
import type { ImportSummary } from "../shell/importSummary";

export interface BibEntryRef {
  key: string;
  title: string;
  line: number;
  detail: string;
}

export interface BibImportSummary {
  format: "bibtex" | "ris" | "csl-json";
  entries: number;
  imported: number;
  duplicates: number;
  updated: number;
  withoutPdf: BibEntryRef[];
  failed: BibEntryRef[];
  duplicateList: BibEntryRef[];
  keysTaken: BibEntryRef[];
  refused: BibEntryRef[];
  problems: string[];
  collectionsCreated: string[];
  tagsAdded: number;
  notesAdded: number;
  cancelled: boolean;
  pdfImport: ImportSummary;
}
