// The reason a paper's text extraction failed or stopped short, as the drawer shows it: the core stores its
// own English sentence, and each known sentence becomes a catalogue text of the interface language.
import type { MessageKey } from "../i18n/en";

export interface FailureText {
  key: MessageKey;
  values?: Record<string, string>;
}

const PAGE_LINE = /^Page (\d+): /;

// Null for a paper that has nothing to retry; otherwise the text that explains its stored reason.
export function extractionFailureText(status: string, error: string | null): FailureText | null {
  if (status !== "failed" && status !== "partial") return null;
  const reason = error ?? "";
  const pages = reason
    .split("\n")
    .map((line) => PAGE_LINE.exec(line)?.[1])
    .filter((page): page is string => page !== undefined);
  if (pages.length > 0) return { key: "drawer.failurePages", values: { pages: pages.join(", ") } };
  if (reason.startsWith("Unable to access file:") || reason === "The selected path is not a file.") {
    return { key: "drawer.failureMissing" };
  }
  if (reason.startsWith("The PDF changed after import")) return { key: "drawer.failureChanged" };
  if (reason.startsWith("The Library path now leads through a symbolic link")) return { key: "error.linkedPath" };
  if (
    reason.startsWith("Unable to parse PDF:") ||
    reason.startsWith("Unable to open PDF:") ||
    reason.startsWith("Unable to read PDF") ||
    reason === "The file is too small to be a valid PDF." ||
    reason === "The selected file does not have a valid PDF header."
  ) {
    return { key: "drawer.failureUnreadable" };
  }
  return { key: "drawer.failureGeneric" };
}

// The notice after a removal whose record is gone but whose PDF is still on disk.
export function removedFileNoticeKey(fileError: string): MessageKey {
  if (fileError === "The local PDF changed after import and was not deleted.") return "drawer.removedFileChanged";
  if (fileError === "This file system has no Trash; the PDF was not deleted.") return "drawer.removedNoTrash";
  return "drawer.removedFileKept";
}
