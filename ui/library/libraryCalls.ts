// The commands the Library view calls; each resolves when the core has stored the change.
import { invoke, listen, type Unlisten } from "../bridge";
import { messageDialog } from "../bridge/services";
import type {
  CollectionKind,
  OcrProgress,
  PaperNote,
  PaperRemoval,
  ReadingStatus,
  SearchHit,
} from "./libraryTypes";

export const FULL_TEXT_LIMIT = 40;

// A newer search of the Library view stops the older one still running in the core; the older one then
// fails, and its answer is no longer awaited.
export function searchFullText(query: string): Promise<SearchHit[]> {
  return invoke<SearchHit[]>("search_full_text", { query, limit: FULL_TEXT_LIMIT, view: "library" });
}

export function createCollection(name: string, kind: CollectionKind): Promise<string> {
  return invoke<string>("create_collection", { name, kind });
}

export function setCollectionMembership(paperId: string, collectionId: string, member: boolean): Promise<null> {
  return invoke<null>("set_collection_membership", { paperId, collectionId, member });
}

export function toggleFavorite(paperId: string): Promise<null> {
  return invoke<null>("toggle_favorite", { paperId });
}

export function setReadingStatus(paperId: string, status: ReadingStatus): Promise<null> {
  return invoke<null>("set_reading_status", { paperId, status });
}

export function addPaperTag(paperId: string, tagName: string): Promise<null> {
  return invoke<null>("add_paper_tag", { paperId, tagName });
}

export function removePaperTag(paperId: string, tagId: string): Promise<null> {
  return invoke<null>("remove_paper_tag", { paperId, tagId });
}

export function listPaperNotes(paperId: string): Promise<PaperNote[]> {
  return invoke<PaperNote[]>("list_paper_notes", { paperId });
}

export function addPaperNote(paperId: string, content: string): Promise<null> {
  return invoke<null>("add_paper_note", { paperId, content });
}

export function deletePaperNote(noteId: string): Promise<null> {
  return invoke<null>("delete_paper_note", { noteId });
}

export function removePaper(paperId: string, deleteFile: boolean): Promise<PaperRemoval> {
  return invoke<PaperRemoval>("remove_paper", { paperId, deleteFile });
}

// Extracts a 'failed' or 'partial' paper's text again in the background.
export function retryExtraction(paperId: string): Promise<null> {
  return invoke<null>("retry_extraction", { paperId });
}

// Queues a paper whose text recognition failed (or was cancelled) again.
export function retryOcr(paperId: string): Promise<null> {
  return invoke<null>("retry_ocr", { paperId });
}

export function onOcrProgress(handler: (progress: OcrProgress) => void): Promise<Unlisten> {
  return listen<OcrProgress>("ocr-progress", handler);
}

// True only when the researcher pressed the confirm button of the native warning dialog.
export async function confirmWarning(title: string, message: string, confirmLabel: string): Promise<boolean> {
  const pressed = await messageDialog(message, { title, kind: "warning", okLabel: confirmLabel, cancelLabel: "Cancel" });
  return pressed === confirmLabel;
}
