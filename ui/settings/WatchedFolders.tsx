// The watched folders in Settings: the list with each folder's paper count, a button that adds a folder
// chosen in the folder dialog (its PDFs are then imported in the background), and one that stops watching a
// folder (its papers stay in the Library).
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { openDialog } from "../bridge/services";
import { useLanguage } from "../i18n/LanguageContext";
import {
  addWatchedFolder,
  listWatchedFolders,
  onLibraryChanged,
  onWatchImport,
  removeWatchedFolder,
  type WatchedFolder,
} from "./watchCalls";
import type { ShowNotice } from "../shell/notice";

export function WatchedFolders(props: { desktopRuntime: boolean; onNotice: ShowNotice }) {
  const { desktopRuntime, onNotice } = props;
  const { t } = useLanguage();
  const [folders, setFolders] = useState<WatchedFolder[]>([]);
  const [busy, setBusy] = useState(false);

  const refresh = useCallback(async () => {
    if (!desktopRuntime) return;
    try {
      setFolders(await listWatchedFolders());
    } catch (error) {
      onNotice(errorText(error, t("watch.listFailed")), "error");
    }
  }, [desktopRuntime, onNotice, t]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // A folder's count changes when a walk of it has imported its PDFs (right after it was added, too) and when
  // its files go missing or come back, so the list is read again then.
  useEffect(() => {
    if (!desktopRuntime) return;
    const stops = [onWatchImport(() => void refresh()), onLibraryChanged(() => void refresh())];
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [desktopRuntime, refresh]);

  async function add(): Promise<void> {
    setBusy(true);
    try {
      const answer = await openDialog({ multiple: false, directory: true });
      const path = Array.isArray(answer) ? answer[0] : answer;
      if (path === undefined || path === null) return;
      await addWatchedFolder(path);
      onNotice(t("watch.added"), "info");
      await refresh();
    } catch (error) {
      onNotice(errorText(error, t("watch.addFailed")), "error");
    } finally {
      setBusy(false);
    }
  }

  async function remove(path: string): Promise<void> {
    setBusy(true);
    try {
      await removeWatchedFolder(path);
      onNotice(t("watch.removed"), "info");
      await refresh();
    } catch (error) {
      onNotice(errorText(error, t("watch.removeFailed")), "error");
    } finally {
      setBusy(false);
    }
  }

  return (
    <section className="content-card settings-card" aria-label={t("watch.title")}>
      <p className="feature-kicker">{t("watch.kicker")}</p>
      <h2 className="settings-title">{t("watch.title")}</h2>
      <p className="settings-desc">{t("watch.desc")}</p>
      {!desktopRuntime ? (
        <p className="settings-desc">{t("settings.desktopRequired")}</p>
      ) : (
        <>
          {folders.length === 0 ? (
            <p className="settings-desc">{t("watch.none")}</p>
          ) : (
            <ul className="watched-folders">
              {folders.map((folder) => (
                <li key={folder.path} className="settings-row">
                  <div className="settings-label">
                    <strong className="watched-path" title={folder.path}>
                      {folder.path}
                    </strong>
                    <small>{t("watch.paperCount", { count: folder.paperCount })}</small>
                  </div>
                  <button
                    type="button"
                    className="tertiary-action"
                    disabled={busy}
                    aria-label={`${t("watch.remove")} ${folder.path}`}
                    onClick={() => void remove(folder.path)}
                  >
                    {t("watch.remove")}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <button type="button" className="secondary-action" disabled={busy} onClick={() => void add()}>
            {t("watch.add")}
          </button>
        </>
      )}
    </section>
  );
}
