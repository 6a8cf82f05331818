// The one-line outcome of an import, and the progress text while one runs.

export interface ImportFailure {
  path: string;
  error: string;
}

export interface ImportSummary {
  imported: number;
  duplicates: number;
  indexedPages: number;
  ocrRequired: number;
  extractionFailed: number;
  failed: ImportFailure[];
  // Papers kept without the DOI their PDF names, because another paper of the Library has it.
  doiDuplicates?: { path: string; message: string }[];
  // The researcher cancelled the import: the counters say what was done before it stopped.
  cancelled?: boolean;
  // The paper of the first file the import reached, new or already in the Library.
  firstPaperId?: string | null;
}

export interface ImportProgress {
  importId?: string;
  filesInspected: number;
  filesTotal: number;
  filesProcessed: number;
  currentFile: string | null;
  papersWritten: number;
  pagesIndexed: number;
}

// "2 imported · 1 already in Library · 20 pages indexed"; the count of imported papers is always first. A
// cancelled import says so before the same line.
export function importSummaryLine(summary: ImportSummary): string {
  const parts = [`${summary.imported} imported`];
  if (summary.duplicates > 0) parts.push(`${summary.duplicates} already in Library`);
  if (summary.indexedPages > 0) parts.push(`${summary.indexedPages} pages indexed`);
  if (summary.ocrRequired > 0) parts.push(`${summary.ocrRequired} needs OCR`);
  if (summary.extractionFailed > 0) parts.push(`${summary.extractionFailed} extraction failed`);
  const doiDuplicates = summary.doiDuplicates?.length ?? 0;
  if (doiDuplicates > 0) parts.push(`${doiDuplicates} kept without a DOI another paper has`);
  const first = summary.failed[0];
  if (first) parts.push(`${summary.failed.length} failed: ${first.error}`);
  const line = parts.join(" · ");
  return summary.cancelled ? `Import cancelled. ${line}` : line;
}

// How far a running import is, as the numbers its progress text shows; null until the files are counted.
export function importProgressCounts(progress: ImportProgress | null): { done: number; total: number } | null {
  if (!progress || progress.filesTotal <= 0) return null;
  return { done: Math.min(progress.filesProcessed, progress.filesTotal), total: progress.filesTotal };
}
