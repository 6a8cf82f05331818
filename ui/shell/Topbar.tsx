// The workspace header: kicker and title on the left; cloud status, import button and account shortcut on
// the right. While an import runs the button counts the files done and a thin bar shows how far it is.
import { useEffect, useRef, useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { CloudStatus } from "./cloudStatus";
import { importProgressCounts, type ImportProgress } from "./importSummary";

interface TopbarProps {
  title: string;
  cloudStatus: CloudStatus;
  onCheckCloud: () => void;
  showImport: boolean;
  importing: boolean;
  // A file dialog is open: the import buttons wait for it.
  choosing: boolean;
  progress: ImportProgress | null;
  onImport: () => void;
  onImportFolder: () => void;
  // A BibTeX, RIS or CSL JSON file with its PDFs, in its own dialog.
  onImportBibliography: () => void;
  onCancelImport: () => void;
  showAccount: boolean;
  accountConnected: boolean;
  onOpenAccount: () => void;
}

const CLOUD_LABEL = { checking: "app.cloudChecking", online: "app.cloudOnline", offline: "app.cloudOffline" } as const;

export function Topbar(props: TopbarProps) {
  const { t } = useLanguage();
  const counts = importProgressCounts(props.progress);
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  // The menu closes on a click elsewhere and on Escape.
  useEffect(() => {
    if (!menuOpen) return;
    const close = (event: Event) => {
      if (event instanceof KeyboardEvent ? event.key === "Escape" : !menu.current?.contains(event.target as Node)) {
        setMenuOpen(false);
      }
    };
    document.addEventListener("mousedown", close);
    document.addEventListener("keydown", close);
    return () => {
      document.removeEventListener("mousedown", close);
      document.removeEventListener("keydown", close);
    };
  }, [menuOpen]);
  const busy = props.importing || props.choosing;
  const choose = (run: () => void) => {
    setMenuOpen(false);
    run();
  };
  const accountLine =
    props.cloudStatus === "offline" ? t("app.cloudOffline") : t(props.accountConnected ? "app.connected" : "app.signIn");
  return (
    <header className="topbar">
      <div>
        <p className="feature-kicker">{t("app.tagline")}</p>
        <h1>{props.title}</h1>
      </div>
      <div className="topbar-actions">
        <button
          type="button"
          className={`cloud-status ${props.cloudStatus}`}
          title={t("cloud.retry")}
          onClick={props.onCheckCloud}
        >
          <span className="status-dot" aria-hidden="true" />
          {t(CLOUD_LABEL[props.cloudStatus])}
        </button>
        {props.importing && (
          <button type="button" className="tertiary-action" onClick={props.onCancelImport}>
            {t("app.cancelImport")}
          </button>
        )}
        {props.showImport && (
          <div className="import-action" ref={menu}>
            <button type="button" className="primary-action" disabled={busy} onClick={props.onImport}>
              {props.importing ? (
                counts ? (
                  t("app.importProgress", { done: counts.done.toLocaleString(), total: counts.total.toLocaleString() })
                ) : (
                  t("app.importing")
                )
              ) : (
                <>
                  <span aria-hidden="true">＋</span> {t("app.import")}
                </>
              )}
            </button>
            <button
              type="button"
              className="primary-action import-more"
              aria-label={t("app.importMenu")}
              aria-haspopup="menu"
              aria-expanded={menuOpen}
              disabled={busy}
              onClick={() => setMenuOpen((open) => !open)}
            >
              ▾
            </button>
            {menuOpen && (
              <div className="import-menu" role="menu">
                <button type="button" role="menuitem" onClick={() => choose(props.onImport)}>
                  {t("app.importFiles")}
                </button>
                <button type="button" role="menuitem" onClick={() => choose(props.onImportFolder)}>
                  {t("app.importFolder")}
                </button>
                <button type="button" role="menuitem" onClick={() => choose(props.onImportBibliography)}>
                  {t("bibimport.menu")}
                </button>
              </div>
            )}
            {props.importing && (
              <div
                className="import-progress"
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={counts?.total ?? 0}
                aria-valuenow={counts?.done ?? 0}
              >
                <span style={{ width: counts ? `${(100 * counts.done) / counts.total}%` : "0%" }} />
              </div>
            )}
          </div>
        )}
        {props.showAccount && (
          <button type="button" className="account-shortcut" onClick={props.onOpenAccount}>
            <span className="account-icon" aria-hidden="true">
              ◎
            </span>
            <span>
              <strong>{t("nav.account")}</strong>
              <small>{accountLine}</small>
            </span>
          </button>
        )}
      </div>
    </header>
  );
}
