// The three imports (chosen files, chosen folders, dropped files and folders) and relink, each reported in
// the notice line. Imports may overlap (a drop while the button's import runs); each reports its own summary.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import { openDialog } from "../bridge/services";
import { importSummaryDetail, importSummaryLine, type ImportProgress, type ImportSummary } from "./importSummary";
import { cancelImports, onImportProgress, relinkPaperFile, runImport, type ImportCommand } from "./shellCalls";
import { addWatchedFolder } from "../settings/watchCalls";
import type { ShowNotice } from "./notice";

export function dialogPaths(answer: string | string[] | null): string[] {
  if (answer === null) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export interface Imports {
  importing: boolean;
  // A file dialog of an import or relink is open: a second click must not open another.
  choosing: boolean;
  progress: ImportProgress | null;
  importFiles: () => Promise<void>;
  importFolder: () => Promise<void>;
  // Resolves with the summary, or null when nothing ran or the import failed (the notice says why).
  importEntries: (paths: string[]) => Promise<ImportSummary | null>;
  relink: (paperId: string) => Promise<void>;
  cancel: () => Promise<void>;
  // The folders of the last folder import, offered to be kept watched; null when there is no offer.
  watchOffer: string[] | null;
  keepWatching: () => Promise<void>;
  dismissWatchOffer: () => void;
}

// While an import writes papers, the Library list is read again at most this often, so rows appear as
// papers are written.
export const LIST_REFRESH_MS = 1000;

export function useImports(
  desktopRuntime: boolean,
  showNotice: ShowNotice,
  libraryChanged: () => Promise<void>,
): Imports {
  const [running, setRunning] = useState(0);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [watchOffer, setWatchOffer] = useState<string[] | null>(null);
  const dialogOpen = useRef(false);
  // Counts the imports started: a folder import's offer is made only when no import started after it.
  const started = useRef(0);
  const live = useRef(true);
  const { preferences, t } = useLanguage();
  const language = useRef(preferences.uiLanguage);
  language.current = preferences.uiLanguage;
  const texts = useRef(t);
  texts.current = t;
  const changed = useRef(libraryChanged);
  changed.current = libraryChanged;
  const refreshed = useRef({ written: 0, at: 0 });

  // Runs `choose` unless a dialog is already open; the flag is a ref so two clicks in one frame see it.
  const withDialog = useCallback(async <T,>(choose: () => Promise<T>): Promise<T | null> => {
    if (dialogOpen.current) return null;
    dialogOpen.current = true;
    setChoosing(true);
    try {
      return await choose();
    } finally {
      dialogOpen.current = false;
      setChoosing(false);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    if (!desktopRuntime) return;
    let unlisten: (() => void) | null = null;
    const onProgress = (event: ImportProgress) => {
      if (!live.current) return;
      setProgress(event);
      const last = refreshed.current;
      const now = Date.now();
      if (event.papersWritten !== last.written && now - last.at >= LIST_REFRESH_MS) {
        refreshed.current = { written: event.papersWritten, at: now };
        void changed.current();
      }
    };
    onImportProgress(onProgress).then(
      (stop) => (live.current ? (unlisten = stop) : stop()),
      () => {
        // Without progress events an import still runs and reports its summary.
      },
    );
    return () => {
      live.current = false;
      unlisten?.();
    };
  }, [desktopRuntime]);

  const run = useCallback(
    async (command: ImportCommand, paths: string[]): Promise<ImportSummary | null> => {
      setRunning((count) => count + 1);
      setProgress(null);
      // The offer belongs to the import that made it: any later import takes it away.
      started.current += 1;
      setWatchOffer(null);
      try {
        const summary = await runImport(command, paths);
        showNotice(
          importSummaryLine(summary, language.current),
          summary.failed.length > 0 ? "error" : "info",
          importSummaryDetail(summary, language.current),
        );
        void libraryChanged();
        return summary;
      } catch (error) {
        showNotice(errorText(error, "Unable to import PDFs."), "error");
        return null;
      } finally {
        setRunning((count) => count - 1);
      }
    },
    [showNotice, libraryChanged],
  );

  const importFiles = useCallback(async () => {
    if (!desktopRuntime) {
      showNotice("PDF import is available inside the Quorvel Desktop runtime.", "info");
      return;
    }
    try {
      const answer = await withDialog(() =>
        openDialog({
          multiple: true,
          directory: false,
          filters: [{ name: texts.current("app.filesFilter"), extensions: ["pdf"] }],
        }),
      );
      const paths = dialogPaths(answer);
      if (paths.length > 0) await run("import_pdf_files", paths);
    } catch (error) {
      showNotice(errorText(error, "Unable to import PDFs."), "error");
    }
  }, [desktopRuntime, showNotice, run, withDialog]);

  const importFolder = useCallback(async () => {
    if (!desktopRuntime) {
      showNotice("Folder import is available inside the Quorvel Desktop runtime.", "info");
      return;
    }
    try {
      const paths = dialogPaths(await withDialog(() => openDialog({ multiple: true, directory: true })));
      if (paths.length > 0) {
        const running = run("import_pdf_directories", paths);
        const ours = started.current;
        const summary = await running;
        if (summary !== null && !summary.cancelled && ours === started.current) setWatchOffer(paths);
      }
    } catch (error) {
      showNotice(errorText(error, "Unable to import PDFs."), "error");
    }
  }, [desktopRuntime, showNotice, run, withDialog]);

  const importEntries = useCallback(
    async (paths: string[]) => {
      if (!desktopRuntime || paths.length === 0) return null;
      return run("import_pdf_entries", paths);
    },
    [desktopRuntime, run],
  );

  const relink = useCallback(
    async (paperId: string) => {
      if (!desktopRuntime) return;
      try {
        const [path] = dialogPaths(
          await withDialog(() =>
            openDialog({
              multiple: false,
              directory: false,
              filters: [{ name: texts.current("app.fileFilter"), extensions: ["pdf"] }],
            }),
          ),
        );
        if (path === undefined) return;
        await relinkPaperFile(paperId, path);
        showNotice("PDF location updated. The fingerprint matches the original file.", "info");
        void libraryChanged();
      } catch (error) {
        showNotice(errorText(error, "Unable to relink the PDF."), "error");
      }
    },
    [desktopRuntime, showNotice, libraryChanged, withDialog],
  );

  const cancel = useCallback(async () => {
    try {
      await cancelImports();
    } catch (error) {
      showNotice(errorText(error, "Unable to cancel the import."), "error");
    }
  }, [showNotice]);

  const keepWatching = useCallback(async () => {
    const folders = watchOffer ?? [];
    setWatchOffer(null);
    try {
      for (const folder of folders) await addWatchedFolder(folder);
      showNotice(texts.current("watch.added"), "info");
      void libraryChanged();
    } catch (error) {
      showNotice(errorText(error, texts.current("watch.addFailed")), "error");
    }
  }, [watchOffer, showNotice, libraryChanged]);

  const dismissWatchOffer = useCallback(() => setWatchOffer(null), []);

  return {
    importing: running > 0,
    choosing,
    progress: running > 0 ? progress : null,
    importFiles,
    importFolder,
    importEntries,
    relink,
    cancel,
    watchOffer,
    keepWatching,
    dismissWatchOffer,
  };
}
