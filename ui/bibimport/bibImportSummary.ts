// The summary of a finished import as the dialog lists it: how an entry is named, and why one has no PDF,
// in the interface language.
import type { MessageKey } from "../i18n/en";
import type { BibEntryRef } from "./bibImportTypes";

// Lists show this many entries, then "and N more".
export const LIST_LIMIT = 12;

// "key — title", the title alone, or the key alone.
export function entryName(entry: BibEntryRef, untitled: string): string {
  const title = entry.title.trim();
  const key = entry.key.trim();
  if (title && key) return `${key} — ${title}`;
  return title || key || untitled;
}

// The core says why in fixed English ("file not found: papers/a.pdf"); the kind picks the catalogue text and
// the rest is the path as the file wrote it.
const REASONS: Array<[string, MessageKey]> = [
  ["file not found: ", "bibimport.reasonMissing"],
  ["outside the bibliography's folder: ", "bibimport.reasonOutside"],
  ["not a PDF: ", "bibimport.reasonNotPdf"],
];

export function missingReason(detail: string): { key: MessageKey; path: string } {
  for (const [prefix, key] of REASONS) {
    if (detail.startsWith(prefix)) return { key, path: detail.slice(prefix.length) };
  }
  if (detail === "import cancelled") return { key: "bibimport.reasonCancelled", path: "" };
  return { key: "bibimport.reasonNotFound", path: "" };
}

// The first LIST_LIMIT items and how many are left out.
export function shortList<T>(items: readonly T[]): { shown: T[]; more: number } {
  return { shown: items.slice(0, LIST_LIMIT), more: Math.max(0, items.length - LIST_LIMIT) };
}
