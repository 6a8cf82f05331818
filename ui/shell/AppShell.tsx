// The root screen: the fixed frame (sidebar, header, offline banner, notice bar, drop overlay), the screen of
// the current destination, and the application-wide state those share: the Library data, the cloud status,
// the notice line, the imports and the paper open in the reader.
import { useCallback, useEffect, useState } from "react";
import { inShell, keepWhileMounted } from "../bridge";
import { errorText } from "../bridge/errors";
import { onDragDrop } from "../bridge/services";
import { useLanguage } from "../i18n/LanguageContext";
import { LibraryView } from "../library/LibraryView";
import { AccountView } from "../account/AccountView";
import { BibImportDialog } from "../bibimport/BibImportDialog";
import { IntelligenceView, type IntelligenceTool } from "../intelligence/IntelligenceView";
import { ProjectsView } from "../projects/ProjectsView";
import { SettingsView } from "../settings/SettingsView";
import { PdfReader } from "../reader/PdfReader";
import { makeReaderTarget, type ReaderHighlight, type ReaderTarget } from "../reader/readerTarget";
import { useCloudStatus } from "./cloudStatus";
import { useDatabaseHealth, useOpenedFiles } from "./databaseHealth";
import { DESTINATIONS, type Destination } from "./destinations";
import { NoticeStack, useNotices } from "./NoticeStack";
import { hasAccessToken } from "./shellCalls";
import { importSummaryDetail, importSummaryLine } from "./importSummary";
import { onLibraryChanged, onWatchImport } from "../settings/watchCalls";
import { Sidebar } from "./Sidebar";
import { Topbar } from "./Topbar";
import { useImports } from "./useImports";
import { useLibrary } from "./useLibrary";

// Decided once when the interface loads: inside a Quorvel shell, or a browser preview without a database.
const desktopRuntime = inShell;
const WATCH_RELOAD_DELAY_MS = 400;

export function AppShell() {
  const { t, preferences } = useLanguage();
  const [destination, setDestination] = useState<Destination>("library");
  const [dragActive, setDragActive] = useState(false);
  const [readerTarget, setReaderTarget] = useState<ReaderTarget | null>(null);
  const [accountConnected, setAccountConnected] = useState(false);
  const [intelligenceTool, setIntelligenceTool] = useState<IntelligenceTool | null>(null);

  const notices = useNotices();
  const showNotice = notices.show;
  const library = useLibrary(desktopRuntime, showNotice);
  const imports = useImports(desktopRuntime, showNotice, library.reload);
  const cloud = useCloudStatus();
  const database = useDatabaseHealth(desktopRuntime);
  const [restoring, setRestoring] = useState(false);
  const [bibImportOpen, setBibImportOpen] = useState(false);

  const restoreBackup = useCallback(async () => {
    setRestoring(true);
    try {
      const restored = await database.restore();
      if (restored.status === "sound") showNotice(t("database.restored"), "info");
      else showNotice(t("database.stillDamaged"), "error");
      void library.reload();
    } catch (error: unknown) {
      showNotice(errorText(error, t("database.restoreFailed")), "error");
    } finally {
      setRestoring(false);
    }
  }, [database, library, showNotice, t]);

  useEffect(() => {
    if (!desktopRuntime) return;
    let live = true;
    hasAccessToken().then(
      (stored) => live && setAccountConnected(stored),
      () => {
        // The credential store is unavailable: the shortcut offers to sign in.
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const { importEntries } = imports;
  useEffect(() => {
    if (!desktopRuntime) return;
    return keepWhileMounted(
      onDragDrop((event) => {
        if (event.type === "over") setDragActive(true);
        else if (event.type === "drop") {
          setDragActive(false);
          void importEntries(event.paths);
        } else setDragActive(false);
      }),
      (error) => showNotice(errorText(error, "Unable to enable PDF drag and drop."), "error"),
    );
  }, [importEntries, showNotice]);

  // The watched folders change the Library on their own: reload once a burst of changes has passed, and
  // report each import they ran as any other import is reported.
  const { reload } = library;
  useEffect(() => {
    if (!desktopRuntime) return;
    let timer: number | undefined;
    const reloadSoon = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => void reload(), WATCH_RELOAD_DELAY_MS);
    };
    const stopChanges = keepWhileMounted(onLibraryChanged(reloadSoon));
    const stopImports = keepWhileMounted(
      onWatchImport((summary) => {
        if (summary.imported > 0 || summary.failed.length > 0) {
          showNotice(
            importSummaryLine(summary, preferences.uiLanguage),
            summary.failed.length > 0 ? "error" : "info",
            importSummaryDetail(summary, preferences.uiLanguage),
          );
        }
        reloadSoon();
      }),
    );
    return () => {
      window.clearTimeout(timer);
      stopChanges();
      stopImports();
    };
  }, [reload, preferences.uiLanguage, showNotice]);

  const openPaper = useCallback((paperId: string, pageNumber: number, highlight?: ReaderHighlight) => {
    setReaderTarget(makeReaderTarget(paperId, pageNumber, highlight));
  }, []);
  const openFromDesktop = useCallback((paperId: string) => openPaper(paperId, 1), [openPaper]);
  useOpenedFiles(desktopRuntime, importEntries, openFromDesktop);

  const current = DESTINATIONS.find((entry) => entry.id === destination) ?? DESTINATIONS[0]!;

  return (
    <div className={dragActive ? "app-shell drag-active" : "app-shell"} data-reader-paper={readerTarget?.paperId}>
      <Sidebar
        destination={destination}
        desktopRuntime={desktopRuntime}
        onNavigate={(next) => {
          setIntelligenceTool(null);
          setDestination(next);
        }}
      />
      <main className="workspace">
        {bibImportOpen && (
          <BibImportDialog onClose={() => setBibImportOpen(false)} onLibraryChanged={library.reload} />
        )}
        <Topbar
          title={t(current.label)}
          cloudStatus={cloud.status}
          onCheckCloud={cloud.check}
          showImport={destination === "library"}
          importing={imports.importing}
          choosing={imports.choosing}
          progress={imports.progress}
          onImport={() => void imports.importFiles()}
          onImportFolder={() => void imports.importFolder()}
          onImportBibliography={() =>
            desktopRuntime
              ? setBibImportOpen(true)
              : showNotice("Bibliography import is available inside the Quorvel Desktop runtime.", "info")
          }
          onCancelImport={() => void imports.cancel()}
          showAccount={destination !== "account"}
          accountConnected={accountConnected}
          onOpenAccount={() => setDestination("account")}
        />
        {cloud.status === "offline" && (
          <div className="offline-banner" role="alert">
            <span className="offline-icon" aria-hidden="true">
              ↯
            </span>
            <div>
              <strong>{t("cloud.offlineTitle")}</strong>
              <p>{t("cloud.offlineDesc")}</p>
            </div>
            <button type="button" className="tertiary-action" onClick={cloud.check}>
              {t("cloud.retry")}
            </button>
          </div>
        )}
        {database.health?.status === "damaged" && (
          <div className="offline-banner database-banner" role="alert">
            <span className="offline-icon" aria-hidden="true">
              !
            </span>
            <div>
              <strong>{t("database.damagedTitle")}</strong>
              <p>{t(database.health.latestBackup ? "database.damagedDesc" : "database.damagedNoBackup")}</p>
            </div>
            {database.health.latestBackup && (
              <button
                type="button"
                className="tertiary-action"
                disabled={restoring}
                onClick={() => void restoreBackup()}
              >
                {t("database.restore")}
              </button>
            )}
          </div>
        )}
        {destination === "library" ? (
          <LibraryView
            overview={library.overview}
            papers={library.papers}
            collections={library.collections}
            loading={library.loading}
            loadFailure={library.loadFailure}
            hasMore={library.hasMore}
            loadingMore={library.loadingMore}
            fullTextEnabled={desktopRuntime}
            onImportFiles={() => void imports.importFiles()}
            onImportFolder={() => void imports.importFolder()}
            onRelink={(paperId) => void imports.relink(paperId)}
            onLibraryChanged={library.reload}
            onLoadMore={() => void library.loadMore()}
            onNotice={showNotice}
            onOpenPaper={openPaper}
            onOpenIntelligence={(tool) => {
              setIntelligenceTool(tool);
              setDestination("intelligence");
            }}
          />
        ) : destination === "projects" ? (
          <ProjectsView
            desktopRuntime={desktopRuntime}
            papers={library.papers}
            collections={library.collections}
            onOpenPaper={openPaper}
            onLibraryChanged={library.reload}
            onNotice={showNotice}
          />
        ) : destination === "intelligence" ? (
          <IntelligenceView
            counts={library.overview}
            tool={intelligenceTool}
            papers={library.papers}
            collections={library.collections}
            onTool={setIntelligenceTool}
            onOpenPaper={openPaper}
            onLibraryChanged={library.reload}
            onNotice={showNotice}
          />
        ) : destination === "account" ? (
          <AccountView
            cloudStatus={cloud.status}
            onRetryCloud={cloud.check}
            onNotice={showNotice}
            onConnectionChanged={setAccountConnected}
          />
        ) : (
          <SettingsView desktopRuntime={desktopRuntime} onNotice={showNotice} />
        )}
      </main>
      {dragActive && <div className="drop-overlay">{t("app.dropHint")}</div>}
      {readerTarget !== null && (
        <PdfReader
          target={readerTarget}
          onRelink={imports.relink}
          onClose={() => {
            setReaderTarget(null);
            void library.reload();
          }}
        />
      )}
      {/* Above every layer (drawer, card, reader), so an outcome shows where the researcher is looking. */}
      <NoticeStack
        notices={notices.notices}
        besideReader={readerTarget !== null}
        onDismiss={notices.dismiss}
        onHold={notices.hold}
        offer={
          imports.watchOffer === null ? null : (
            <div className="notice watch-offer" role="region" aria-label={t("watch.offerLabel")}>
              <span>{t("watch.offer")}</span>
              <button type="button" className="secondary-action" onClick={() => void imports.keepWatching()}>
                {t("watch.keepWatching")}
              </button>
              <button type="button" aria-label={t("app.dismiss")} onClick={imports.dismissWatchOffer}>
                ×
              </button>
            </div>
          )
        }
      />
    </div>
  );
}
