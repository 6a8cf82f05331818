// The core commands the PDF reader calls, with their typed results.
import { invoke } from "../bridge";

export interface ReaderPaper {
  paperId: string;
  title: string;
  path: string;
  filename: string;
  sha256: string;
  pageCount: number | null;
  // The PDF opens only with its password; its text is stored only after textIndexConsentedAt.
  passwordProtected?: boolean;
  textIndexConsentedAt?: string | null;
  // Pages of text the Library holds for the paper (for a protected one without consent: an earlier version's).
  storedPageCount?: number;
}

export interface PageEvidence {
  id: string;
  fieldKey: string;
  pageNumber: number | null;
  snippet: string | null;
  startOffset: number | null;
  endOffset: number | null;
  extractionSource: string;
  verificationStatus: string;
  // The core's check of the snippet against the page's stored text: "on_page" with the anchor (where it
  // stands now, in the page's own characters), "not_found", or "none" without a snippet.
  quoteStatus?: string;
  anchor?: { pageNumber: number; startOffset: number; endOffset: number; snippet: string } | null;
}

export function loadReaderPaper(paperId: string): Promise<ReaderPaper> {
  return invoke<ReaderPaper>("load_reader_paper", { paperId });
}

// The file's bytes, only while their SHA-256 still matches the recorded fingerprint.
export function readPdfBytes(path: string, expectedSha256: string): Promise<ArrayBuffer> {
  return invoke<ArrayBuffer>("read_pdf_bytes", { path, expectedSha256 });
}

export function markPaperOpened(paperId: string): Promise<null> {
  return invoke<null>("mark_paper_opened", { paperId });
}

// The indexed text of a page; empty when the index holds none.
export function readPageText(paperId: string, pageNumber: number): Promise<string> {
  return invoke<string>("read_page_text", { paperId, pageNumber });
}

// The stored text of pages first..last (at most 500), in page order; pages without stored text are absent.
export function readPageTexts(paperId: string, firstPage: number, lastPage: number): Promise<{ pageNumber: number; text: string }[]> {
  return invoke<{ pageNumber: number; text: string }[]>("read_page_texts", { paperId, firstPage, lastPage });
}

export function storeCapturedPageText(paperId: string, pageNumber: number, text: string): Promise<null> {
  return invoke<null>("store_captured_page_text", { paperId, pageNumber, text });
}

// Allows the text of a password-protected paper into the Library; answers when that was first allowed.
export function consentToPaperText(paperId: string): Promise<string> {
  return invoke<string>("consent_to_paper_text", { paperId });
}

// Deletes every stored page of a password-protected paper (and its index rows) and the consent.
export function revokePaperTextConsent(paperId: string): Promise<{ deletedPages: number }> {
  return invoke<{ deletedPages: number }>("revoke_paper_text_consent", { paperId });
}

export function listPageEvidence(paperId: string, pageNumber: number): Promise<PageEvidence[]> {
  return invoke<PageEvidence[]>("list_page_evidence", { paperId, pageNumber });
}

export function saveManualEvidence(
  paperId: string,
  pageNumber: number,
  snippet: string,
  startOffset: number,
  endOffset: number,
): Promise<string> {
  return invoke<string>("save_manual_evidence", { paperId, pageNumber, snippet, startOffset, endOffset });
}
