// The three imports (chosen files, chosen folders, dropped files and folders) and relink, each reported in
// the notice line. Imports may overlap (a drop while the button's import runs); each reports its own summary.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/errors";
import { openDialog } from "../bridge/services";
import { importSummaryLine, type ImportProgress, type ImportSummary } from "./importSummary";
import { cancelImports, onImportProgress, relinkPaperFile, runImport, type ImportCommand } from "./shellCalls";

export function dialogPaths(answer: string | string[] | null): string[] {
  if (answer === null) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export interface Imports {
  importing: boolean;
  progress: ImportProgress | null;
  importFiles: () => Promise<void>;
  importFolder: () => Promise<void>;
  // Resolves with the summary, or null when nothing ran or the import failed (the notice says why).
  importEntries: (paths: string[]) => Promise<ImportSummary | null>;
  relink: (paperId: string) => Promise<void>;
  cancel: () => Promise<void>;
}

export function useImports(
  desktopRuntime: boolean,
  showNotice: (text: string) => void,
  libraryChanged: () => Promise<void>,
): Imports {
  const [running, setRunning] = useState(0);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    if (!desktopRuntime) return;
    let unlisten: (() => void) | null = null;
    onImportProgress((event) => live.current && setProgress(event)).then(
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
      try {
        const summary = await runImport(command, paths);
        showNotice(importSummaryLine(summary));
        void libraryChanged();
        return summary;
      } catch (error) {
        showNotice(errorText(error, "Unable to import PDFs."));
        return null;
      } finally {
        setRunning((count) => count - 1);
      }
    },
    [showNotice, libraryChanged],
  );

  const importFiles = useCallback(async () => {
    if (!desktopRuntime) {
      showNotice("PDF import is available inside the Quorvel Desktop runtime.");
      return;
    }
    try {
      const paths = dialogPaths(
        await openDialog({ multiple: true, directory: false, filters: [{ name: "Research papers", extensions: ["pdf"] }] }),
      );
      if (paths.length > 0) await run("import_pdf_files", paths);
    } catch (error) {
      showNotice(errorText(error, "Unable to import PDFs."));
    }
  }, [desktopRuntime, showNotice, run]);

  const importFolder = useCallback(async () => {
    if (!desktopRuntime) {
      showNotice("Folder import is available inside the Quorvel Desktop runtime.");
      return;
    }
    try {
      const paths = dialogPaths(await openDialog({ multiple: true, directory: true }));
      if (paths.length > 0) await run("import_pdf_directories", paths);
    } catch (error) {
      showNotice(errorText(error, "Unable to import PDFs."));
    }
  }, [desktopRuntime, showNotice, run]);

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
          await openDialog({ multiple: false, directory: false, filters: [{ name: "Research paper", extensions: ["pdf"] }] }),
        );
        if (path === undefined) return;
        await relinkPaperFile(paperId, path);
        showNotice("PDF location updated. The fingerprint matches the original file.");
        void libraryChanged();
      } catch (error) {
        showNotice(errorText(error, "Unable to relink the PDF."));
      }
    },
    [desktopRuntime, showNotice, libraryChanged],
  );

  const cancel = useCallback(async () => {
    try {
      await cancelImports();
    } catch (error) {
      showNotice(errorText(error, "Unable to cancel the import."));
    }
  }, [showNotice]);

  return {
    importing: running > 0,
    progress: running > 0 ? progress : null,
    importFiles,
    importFolder,
    importEntries,
    relink,
    cancel,
  };
}
