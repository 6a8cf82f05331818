// The watched folders: the Library folders the core keeps the Library current with, and the events it sends
// while doing so.
import { invoke, listen, type Unlisten } from "../bridge";
import type { ImportSummary } from "../shell/importSummary";

export interface WatchedFolder {
  path: string;
  addedAt: string;
  paperCount: number;
}

export function listWatchedFolders(): Promise<WatchedFolder[]> {
  return invoke<WatchedFolder[]>("list_watched_folders");
}

// Resolves with the folder's canonical path; its PDFs are then imported in the background.
export function addWatchedFolder(path: string): Promise<string> {
  return invoke<string>("add_watched_folder", { path });
}

export function removeWatchedFolder(path: string): Promise<boolean> {
  return invoke<boolean>("remove_watched_folder", { path });
}

// The summary of each import the watching started.
export function onWatchImport(handler: (summary: ImportSummary) => void): Promise<Unlisten> {
  return listen<ImportSummary>("watch-import", handler);
}

// Papers went missing, came back or were relinked without an import.
export function onLibraryChanged(handler: () => void): Promise<Unlisten> {
  return listen<unknown>("library-changed", () => handler());
}
