// The one-line outcome of an import, and the progress text while one runs.
import type { MessageKey } from "../i18n/en";
import type { UiLanguage } from "../i18n/preferences";
import { localizeCoreMessage } from "../i18n/coreMessages";
import { translate, translatePlural, type MessageValues } from "../i18n/translate";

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
  // PDFs that open only with a password: imported, with none of their text stored.
  passwordNeeded?: number;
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

// Failures named in the summary before the rest are only counted.
export const NAMED_FAILURES = 3;

function fileName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).at(-1) ?? path;
}

// A failure's reason in `language`; a reason no catalogue knows reads "this file could not be read" and is
// kept as the detail.
function failureReason(failure: ImportFailure, language: UiLanguage) {
  return localizeCoreMessage(language, failure.error, translate(language, "import.unreadable"));
}

// "2 imported · 1 already in Library · 20 pages indexed"; the count of imported papers is always first. The
// failures name their files and why (the first few, then how many more). A cancelled import says so before
// the same line. Every part is a catalogue text of `language`; the core's reasons are localised as notices.
export function importSummaryLine(summary: ImportSummary, language: UiLanguage = "en"): string {
  const t = (key: MessageKey, values?: MessageValues) => translate(language, key, values);
  const parts = [t("import.imported", { count: summary.imported })];
  if (summary.duplicates > 0) parts.push(t("import.duplicates", { count: summary.duplicates }));
  if (summary.indexedPages > 0) parts.push(translatePlural(language, "import.indexedPages", summary.indexedPages));
  if (summary.ocrRequired > 0) parts.push(translatePlural(language, "import.ocr", summary.ocrRequired));
  if (summary.extractionFailed > 0) parts.push(t("import.extractionFailed", { count: summary.extractionFailed }));
  if ((summary.passwordNeeded ?? 0) > 0) parts.push(t("import.passwordNeeded", { count: summary.passwordNeeded ?? 0 }));
  const doiDuplicates = summary.doiDuplicates?.length ?? 0;
  if (doiDuplicates > 0) parts.push(t("import.doiDuplicates", { count: doiDuplicates }));
  if (summary.failed.length > 0) {
    const named = summary.failed
      .slice(0, NAMED_FAILURES)
      .map((failure) => t("import.failure", { file: fileName(failure.path), error: failureReason(failure, language).text }));
    const rest = summary.failed.length - named.length;
    if (rest > 0) named.push(t("import.more", { count: rest }));
    parts.push(t("import.failed", { count: summary.failed.length, failures: named.join("; ") }));
  }
  const line = parts.join(" · ");
  return summary.cancelled ? t("import.cancelled", { summary: line }) : line;
}

// The core's own words for the named failures the summary line could not put in `language`, one per line;
// null when there are none.
export function importSummaryDetail(summary: ImportSummary, language: UiLanguage = "en"): string | null {
  const lines = summary.failed.slice(0, NAMED_FAILURES).flatMap((failure) => {
    const { detail } = failureReason(failure, language);
    return detail === null ? [] : [`${fileName(failure.path)}: ${detail}`];
  });
  return lines.length > 0 ? lines.join("\n") : null;
}

// How far a running import is, as the numbers its progress text shows; null until the files are counted.
export function importProgressCounts(progress: ImportProgress | null): { done: number; total: number } | null {
  if (!progress || progress.filesTotal <= 0) return null;
  return { done: Math.min(progress.filesProcessed, progress.filesTotal), total: progress.filesTotal };
}
