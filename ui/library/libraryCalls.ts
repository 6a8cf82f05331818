// The commands the Library view calls; each resolves when the core has stored the change.
import { invoke, listen, type Unlisten } from "../bridge";
import { messageDialog } from "../bridge/services";
import type {
  BulkActionName,
  BulkChange,
  CitationFormat,
  CollectionKind,
  OcrProgress,
  PaperMetadata,
  PaperMetadataEdit,
  PaperNote,
  PaperPages,
  PaperRemoval,
  PapersRemoval,
  PaperSearch,
  ReadingStatus,
  SavedSearch,
  SavedSearchFilters,
  TagCount,
  UndoneChange,
} from "./libraryTypes";

export const PAPERS_PER_SEARCH = 12;
export const PAGES_PER_REQUEST = 20;

// A part of the list of every paper with a hit. A newer search of the Library view stops the older one still
// running in the core; the older one then fails, and its answer is no longer awaited.
export function searchLibraryPapers(query: string, offset: number, limit = PAPERS_PER_SEARCH): Promise<PaperSearch> {
  return invoke<PaperSearch>("search_library_papers", { query, offset, limit, view: "library" });
}

// More of one paper's pages whose text holds the query, best first, from `offset` on.
export function searchPaperPages(query: string, paperId: string, offset: number): Promise<PaperPages> {
  return invoke<PaperPages>("search_paper_pages", { query, paperId, offset, limit: PAGES_PER_REQUEST });
}

export function createCollection(name: string, kind: CollectionKind): Promise<string> {
  return invoke<string>("create_collection", { name, kind });
}

export function setCollectionMembership(paperId: string, collectionId: string, member: boolean): Promise<null> {
  return invoke<null>("set_collection_membership", { paperId, collectionId, member });
}

export function renameCollection(collectionId: string, name: string): Promise<null> {
  return invoke<null>("rename_collection", { collectionId, name });
}

export function deleteCollection(collectionId: string): Promise<null> {
  return invoke<null>("delete_collection", { collectionId });
}

// `folderId` null moves the entry to the top level.
export function moveCollection(collectionId: string, folderId: string | null): Promise<null> {
  return invoke<null>("move_collection", folderId === null ? { collectionId } : { collectionId, folderId });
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

// With `deleteFile` the PDF goes to the desktop's Trash; where its file system has none it is deleted for
// good only with `permanentWhereNoTrash` (ask checkTrashSupport first and say so).
export function removePaper(paperId: string, deleteFile: boolean, permanentWhereNoTrash = false): Promise<PaperRemoval> {
  return invoke<PaperRemoval>("remove_paper", { paperId, deleteFile, permanentWhereNoTrash });
}

// One change over every chosen paper, in one transaction; the answer's token undoes it.
export function bulkUpdatePapers(paperIds: readonly string[], action: BulkActionName, value: string): Promise<BulkChange> {
  return invoke<BulkChange>("bulk_update_papers", { paperIds, action, value });
}

export function removePapers(paperIds: readonly string[], deleteFiles: boolean): Promise<PapersRemoval> {
  return invoke<PapersRemoval>("remove_papers", { paperIds, deleteFiles });
}

// Whether each paper's PDF would go to a Trash (false: its file system has none, a delete is for good).
export function checkTrashSupport(paperIds: readonly string[]): Promise<{ paperId: string; canTrash: boolean }[]> {
  return invoke<{ paperId: string; canTrash: boolean }[]>("check_trash_support", { paperIds });
}

export function undoLibraryChange(undoToken: string): Promise<UndoneChange> {
  return invoke<UndoneChange>("undo_library_change", { undoToken });
}

export function listTagCounts(): Promise<TagCount[]> {
  return invoke<TagCount[]>("list_tag_counts");
}

export function listSavedSearches(): Promise<SavedSearch[]> {
  return invoke<SavedSearch[]>("list_saved_searches");
}

export function createSavedSearch(name: string, query: string, filters: SavedSearchFilters): Promise<string> {
  return invoke<string>("create_saved_search", { name, query, filters });
}

export function renameSavedSearch(savedSearchId: string, name: string): Promise<null> {
  return invoke<null>("rename_saved_search", { savedSearchId, name });
}

export function deleteSavedSearch(savedSearchId: string): Promise<null> {
  return invoke<null>("delete_saved_search", { savedSearchId });
}

// Extracts a 'failed' or 'partial' paper's text again in the background.
export function retryExtraction(paperId: string): Promise<null> {
  return invoke<null>("retry_extraction", { paperId });
}

// Queues a paper whose text recognition failed (or was cancelled) again.
export function retryOcr(paperId: string): Promise<null> {
  return invoke<null>("retry_ocr", { paperId });
}

// One paper imported before details were read, read in the background; `remaining` counts those still waiting.
export interface MetadataProgress {
  paperId: string;
  done: number;
  remaining: number;
}

export function onMetadataProgress(handler: (progress: MetadataProgress) => void): Promise<Unlisten> {
  return listen<MetadataProgress>("metadata-progress", handler);
}

export function onOcrProgress(handler: (progress: OcrProgress) => void): Promise<Unlisten> {
  return listen<OcrProgress>("ocr-progress", handler);
}

// True only when the researcher pressed the confirm button of the native warning dialog.
export async function confirmWarning(
  title: string,
  message: string,
  confirmLabel: string,
  cancelLabel: string,
): Promise<boolean> {
  const pressed = await messageDialog(message, { title, kind: "warning", okLabel: confirmLabel, cancelLabel });
  return pressed === confirmLabel;
}

export function loadPaperMetadata(paperId: string): Promise<PaperMetadata> {
  return invoke<PaperMetadata>("load_paper_metadata", { paperId });
}

// Stores the researcher's values; the fields sent are never overwritten by a later reading of the PDF.
export function updatePaperMetadata(paperId: string, fields: PaperMetadataEdit): Promise<PaperMetadata> {
  return invoke<PaperMetadata>("update_paper_metadata", { paperId, fields });
}

// Reads the paper's details from its PDF again (fields the researcher edited stay).
export function extractPaperMetadata(paperId: string): Promise<PaperMetadata> {
  return invoke<PaperMetadata>("extract_paper_metadata", { paperId });
}

// The citations as text; with a path (from the save dialog) the core also writes them there.
export function exportCitations(paperIds: string[], format: CitationFormat, path?: string): Promise<string> {
  return invoke<string>("export_citations", path === undefined ? { paperIds, format } : { paperIds, format, path });
}
