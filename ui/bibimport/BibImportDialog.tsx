// "A bibliography…" in the import menu: a BibTeX, RIS or CSL JSON file from another reference manager,
// imported with its PDFs. The dialog chooses the file, says whether papers already in the Library take the
// file's metadata, shows the PDF import's progress with a cancel, and ends with the summary.
import { useEffect, useRef, useState } from "react";
import { listen } from "../bridge";
import { errorText } from "../bridge/errors";
import { openDialog } from "../bridge/services";
import { useLanguage } from "../i18n/LanguageContext";
import { importProgressCounts, type ImportProgress } from "../shell/importSummary";
import { useModal } from "../shell/useModal";
import { BIBLIOGRAPHY_EXTENSIONS, cancelBibliographyImport, importBibliography } from "./bibImportCalls";
import { entryName, missingReason, shortList } from "./bibImportSummary";
import type { BibEntryRef, BibImportSummary } from "./bibImportTypes";
import "./bibimport.css";

interface BibImportDialogProps {
  onClose: () => void;
  // After an import that wrote anything: the Library is read again.
  onLibraryChanged: () => Promise<void>;
}

type Phase = { kind: "choose" } | { kind: "running" } | { kind: "done"; summary: BibImportSummary };

export function BibImportDialog(props: BibImportDialogProps) {
  const { t, tn, notice, preferences } = useLanguage();
  const [path, setPath] = useState<string | null>(null);
  const [take, setTake] = useState(false);
  const [phase, setPhase] = useState<Phase>({ kind: "choose" });
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const running = phase.kind === "running";
  useModal(box, running ? () => undefined : props.onClose);

  useEffect(() => {
    if (!running) return;
    let stop: (() => void) | null = null;
    let live = true;
    listen<ImportProgress>("import-progress", (event) => live && setProgress(event)).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      () => {
        // Without progress events the import still answers with its summary.
      },
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [running]);

  async function choose() {
    try {
      const answer = await openDialog({
        multiple: false,
        directory: false,
        filters: [{ name: t("bibimport.filter"), extensions: BIBLIOGRAPHY_EXTENSIONS }],
      });
      const chosen = Array.isArray(answer) ? (answer[0] ?? null) : answer;
      if (chosen !== null) {
        setPath(chosen);
        setFailure(null);
      }
    } catch (error) {
      setFailure(errorText(error, "Unable to import the bibliography."));
    }
  }

  async function start() {
    if (path === null) return;
    setPhase({ kind: "running" });
    setProgress(null);
    setFailure(null);
    try {
      const summary = await importBibliography(path, take);
      setPhase({ kind: "done", summary });
      if (summary.imported > 0 || summary.updated > 0) void props.onLibraryChanged();
    } catch (error) {
      setFailure(errorText(error, "Unable to import the bibliography."));
      setPhase({ kind: "choose" });
    }
  }

  const counts = importProgressCounts(progress);
  const fileName = path === null ? null : (path.split(/[\\/]/).pop() ?? path);

  return (
    <div className="bibimport-backdrop" onMouseDown={(event) => !running && event.target === event.currentTarget && props.onClose()}>
      <div ref={box} className="bibimport-dialog" role="dialog" aria-modal="true" aria-label={t("bibimport.title")} tabIndex={-1}>
        <header className="bibimport-head">
          <h2>{t("bibimport.title")}</h2>
          {!running && (
            <button type="button" className="matrix-close" aria-label={t("app.dismiss")} onClick={props.onClose}>
              ×
            </button>
          )}
        </header>
        {phase.kind === "done" ? (
          <Summary summary={phase.summary} />
        ) : (
          <div className="bibimport-body">
            <p className="bibimport-intro">{t("bibimport.intro")}</p>
            <div className="bibimport-file">
              <button type="button" className="tertiary-action" disabled={running} onClick={() => void choose()}>
                {t("bibimport.choose")}
              </button>
              <span className="bibimport-path" title={path ?? undefined}>
                {fileName ?? t("bibimport.noFile")}
              </span>
            </div>
            <label className="bibimport-take">
              <input type="checkbox" checked={take} disabled={running} onChange={(event) => setTake(event.target.checked)} />
              <span>
                <strong>{t("bibimport.take")}</strong>
                <small>{t("bibimport.takeHint")}</small>
              </span>
            </label>
            {failure !== null && (
              <p className="bibimport-failure" role="alert">
                {notice(failure)}
              </p>
            )}
            {running && (
              <div className="bibimport-progress">
                <span>
                  {counts
                    ? t("bibimport.progress", { done: counts.done.toLocaleString(), total: counts.total.toLocaleString() })
                    : t("bibimport.reading")}
                </span>
                <div
                  className="import-progress"
                  role="progressbar"
                  aria-valuemin={0}
                  aria-valuemax={counts?.total ?? 0}
                  aria-valuenow={counts?.done ?? 0}
                >
                  <span style={{ width: counts && counts.total > 0 ? `${(100 * counts.done) / counts.total}%` : "0%" }} />
                </div>
              </div>
            )}
          </div>
        )}
        <footer className="bibimport-actions">
          {phase.kind === "done" ? (
            <button type="button" className="primary-action" onClick={props.onClose}>
              {t("bibimport.close")}
            </button>
          ) : running ? (
            <button
              type="button"
              className="tertiary-action"
              onClick={() => void cancelBibliographyImport(progress?.importId ?? null).catch(() => false)}
            >
              {t("bibimport.cancel")}
            </button>
          ) : (
            <button type="button" className="primary-action" disabled={path === null} onClick={() => void start()}>
              {t("bibimport.start")}
            </button>
          )}
        </footer>
      </div>
    </div>
  );

  function Summary({ summary }: { summary: BibImportSummary }) {
    const untitled = t("bibimport.untitled");
    const list = (title: string, entries: readonly BibEntryRef[], detail: (entry: BibEntryRef) => string | null) => {
      const { shown, more } = shortList(entries);
      return (
        <section className="bibimport-list">
          <h3>{title}</h3>
          <ul>
            {shown.map((entry, index) => {
              const extra = detail(entry);
              return (
                <li key={`${entry.line}-${index}`}>
                  <span className="bibimport-entry">{entryName(entry, untitled)}</span>
                  {extra !== null && <small>{extra}</small>}
                </li>
              );
            })}
          </ul>
          {more > 0 && <p className="bibimport-more">{tn("bibimport.more", more)}</p>}
        </section>
      );
    };
    return (
      <div className="bibimport-body bibimport-summary" aria-live="polite">
        {summary.cancelled && <p className="bibimport-failure">{t("bibimport.cancelled")}</p>}
        <ul className="bibimport-counts">
          <li>{tn("bibimport.entries", summary.entries)}</li>
          <li>{tn("bibimport.imported", summary.imported)}</li>
          {summary.duplicates > 0 && <li>{tn("bibimport.duplicates", summary.duplicates)}</li>}
          {summary.updated > 0 && <li>{tn("bibimport.updated", summary.updated)}</li>}
          {summary.collectionsCreated.length > 0 && (
            <li>
              {tn("bibimport.collections", summary.collectionsCreated.length, {
                names: new Intl.ListFormat(preferences.uiLanguage).format(summary.collectionsCreated),
              })}
            </li>
          )}
        </ul>
        {summary.withoutPdf.length > 0 && (
          <>
            {list(tn("bibimport.withoutPdf", summary.withoutPdf.length), summary.withoutPdf, (entry) => {
              const reason = missingReason(entry.detail);
              return t(reason.key, { path: reason.path });
            })}
            <p className="bibimport-hint">{t("bibimport.linkLater")}</p>
          </>
        )}
        {summary.failed.length > 0 && list(tn("bibimport.failed", summary.failed.length), summary.failed, (entry) => entry.detail)}
        {summary.keysTaken.length > 0 &&
          list(tn("bibimport.keysTaken", summary.keysTaken.length), summary.keysTaken, () => null)}
        {summary.refused.length > 0 && list(tn("bibimport.refused", summary.refused.length), summary.refused, (entry) => entry.detail)}
        {summary.problems.length > 0 && (
          <section className="bibimport-list">
            <h3>{tn("bibimport.problems", summary.problems.length)}</h3>
            <ul>
              {shortList(summary.problems).shown.map((problem, index) => (
                <li key={index}>
                  <small>{problem}</small>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
    );
  }
}
