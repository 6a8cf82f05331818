// The database's health as the core reports it after start (its page check runs in the background), the
// restore of the latest backup when the check found damage, and the files the desktop was asked to open.
import { useCallback, useEffect, useState } from "react";
import { invoke, keepWhileMounted, listen, type Unlisten } from "../bridge";
import type { ImportSummary } from "./importSummary";

export interface DatabaseHealth {
  status: "checking" | "sound" | "damaged";
  detail: string | null;
  latestBackup: string | null;
}

export function readDatabaseHealth(): Promise<DatabaseHealth> {
  return invoke<DatabaseHealth>("database_health");
}

export function onDatabaseHealth(handler: (health: DatabaseHealth) => void): Promise<Unlisten> {
  return listen<DatabaseHealth>("database-health", handler);
}

export function restoreLatestBackup(): Promise<DatabaseHealth> {
  return invoke<DatabaseHealth>("restore_backup");
}

// The paths handed to the desktop since the last call; each is handed out once.
export function takeOpenedFiles(): Promise<string[]> {
  return invoke<string[]>("take_opened_files");
}

export function onFilesOpened(handler: () => void): Promise<Unlisten> {
  return listen<{ count: number }>("files-opened", () => handler());
}

// Follows the health from the first read on; an event that arrives first wins over an older answer.
export function useDatabaseHealth(desktopRuntime: boolean) {
  const [health, setHealth] = useState<DatabaseHealth | null>(null);
  useEffect(() => {
    if (!desktopRuntime) return;
    let live = true;
    let heard = false;
    // Without events the state read below still shows.
    const stopListening = keepWhileMounted(
      onDatabaseHealth((next) => {
        heard = true;
        if (live) setHealth(next);
      }),
    );
    readDatabaseHealth().then(
      (current) => live && !heard && setHealth(current),
      () => {
        // A shell without the check (a browser preview) has nothing to report.
      },
    );
    return () => {
      live = false;
      stopListening();
    };
  }, [desktopRuntime]);
  const restore = useCallback(async () => {
    const restored = await restoreLatestBackup();
    setHealth(restored);
    return restored;
  }, []);
  return { health, restore };
}

// Imports the files the desktop was asked to open (those waiting when the page starts, then each handover)
// and shows the paper of the first one in the reader, as opening a file from the desktop means.
export function useOpenedFiles(
  desktopRuntime: boolean,
  importEntries: (paths: string[]) => Promise<ImportSummary | null>,
  openPaper: (paperId: string) => void,
) {
  useEffect(() => {
    if (!desktopRuntime) return;
    let live = true;
    let unlisten: Unlisten | null = null;
    const take = () => {
      takeOpenedFiles().then(
        (paths) => {
          if (!live || paths.length === 0) return;
          void importEntries(paths).then((summary) => {
            if (live && summary?.firstPaperId) openPaper(summary.firstPaperId);
          });
        },
        () => {
          // Only the desktop is asked to open files; other shells have none to hand out.
        },
      );
    };
    onFilesOpened(take).then(
      (stop) => {
        if (!live) return stop();
        unlisten = stop;
        take();
      },
      () => live && take(),
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [desktopRuntime, importEntries, openPaper]);
}
