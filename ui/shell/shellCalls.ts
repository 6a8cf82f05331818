// The commands and events the app shell uses: the Library reload, the three imports, relink, the cloud check
// and whether an account is connected (the token itself never reaches the page).
import { invoke, listen, type Unlisten } from "../bridge";
import { storageErrorKey } from "../bridge/errors";
import type { CollectionSummary, LibraryOverview, LibraryPaper } from "../library/libraryTypes";
import type { ImportProgress, ImportSummary } from "./importSummary";

export const LIBRARY_PAGE_SIZE = 500;
// The most papers one list call may ask for; the core refuses more.
export const LIBRARY_MAX_LIST = 100_000;
export const CLOUD_CHECK_TIMEOUT_MS = 4000;

export type ImportCommand = "import_pdf_files" | "import_pdf_directories" | "import_pdf_entries";

export interface LibrarySnapshot {
  overview: LibraryOverview;
  papers: LibraryPaper[];
  collections: CollectionSummary[];
  // Why today's file states could not be recorded, when the Library cannot be written; null otherwise.
  verifyFailure: unknown;
}

// Re-verifies every Library file first, so the list shows today's file states, then reads the three parts
// together. `paperCount` papers are read (at least one page), so a reload keeps what the list had reached.
// Recording the states is a write: on a full disk or a damaged file the papers are still listed, with the
// states recorded last, and the failure comes back beside them.
export async function loadLibrary(paperCount: number): Promise<LibrarySnapshot> {
  let verifyFailure: unknown = null;
  try {
    await invoke<null>("verify_file_states");
  } catch (error) {
    if (storageErrorKey(error) === null) throw error;
    verifyFailure = error;
  }
  const limit = Math.min(
    LIBRARY_MAX_LIST,
    Math.max(LIBRARY_PAGE_SIZE, Math.ceil(paperCount / LIBRARY_PAGE_SIZE) * LIBRARY_PAGE_SIZE),
  );
  const [overview, papers, collections] = await Promise.all([
    invoke<LibraryOverview>("load_library_overview"),
    invoke<LibraryPaper[]>("list_library_papers", { limit }),
    invoke<CollectionSummary[]>("list_collections"),
  ]);
  return { overview, papers, collections, verifyFailure };
}

export function listMorePapers(offset: number): Promise<LibraryPaper[]> {
  return invoke<LibraryPaper[]>("list_library_papers", { limit: LIBRARY_PAGE_SIZE, offset });
}

export function runImport(command: ImportCommand, paths: string[]): Promise<ImportSummary> {
  return invoke<ImportSummary>(command, { paths });
}

// Stops every running import; each answers with what it had done. Resolves with whether one was running.
export function cancelImports(): Promise<boolean> {
  return invoke<boolean>("cancel_import");
}

export function onImportProgress(handler: (progress: ImportProgress) => void): Promise<Unlisten> {
  return listen<ImportProgress>("import-progress", handler);
}

export function relinkPaperFile(paperId: string, path: string): Promise<null> {
  return invoke<null>("relink_paper_file", { paperId, path });
}

export function checkCloudHealth(): Promise<boolean> {
  return invoke<boolean>("check_cloud_health", { timeoutMs: CLOUD_CHECK_TIMEOUT_MS });
}

export function hasAccessToken(): Promise<boolean> {
  return invoke<boolean>("has_access_token");
}
