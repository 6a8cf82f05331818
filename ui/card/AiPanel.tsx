// The panel that sends a page range to the AI: the privacy line, the two page boxes and one button that
// reads "Analyze pages", or "Cancel analysis" while a run is going; a running run shows its range and how
// long it has been going. After a merge, and until the card changes, it offers to undo that merge.
import { useEffect, useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";

// Whole seconds since `startedAt`, counted up once a second while `running`.
function useElapsedSeconds(running: boolean, startedAt: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [running, startedAt]);
  return running ? Math.max(0, Math.floor((now - startedAt) / 1000)) : 0;
}

interface AiPanelProps {
  firstPage: string;
  lastPage: string;
  pageCount: number | null;
  running: boolean;
  startedAt: number;
  onFirstPage: (value: string) => void;
  onLastPage: (value: string) => void;
  onAnalyze: () => void;
  onCancel: () => void;
  // The last merge can be undone (nothing changed the card since).
  canUndo: boolean;
  undoing: boolean;
  onUndo: () => void;
}

export function AiPanel(props: AiPanelProps) {
  const { t } = useLanguage();
  const max = props.pageCount ?? undefined;
  const firstMinimum = Number(props.firstPage) || 1;
  const seconds = useElapsedSeconds(props.running, props.startedAt);
  return (
    <section className="card-ai" aria-label={t("card.ai.title")}>
      <div className="card-ai-text">
        <h3>{t("card.ai.title")}</h3>
        <p>{t("card.ai.privacy")}</p>
      </div>
      <div className="card-ai-controls">
        <span className="card-ai-label">{t("card.ai.pages")}</span>
        <div className="card-ai-range">
          <input
            type="number"
            aria-label={t("card.ai.first")}
            min={1}
            max={max}
            value={props.firstPage}
            disabled={props.running}
            onChange={(event) => props.onFirstPage(event.target.value)}
          />
          <span>–</span>
          <input
            type="number"
            aria-label={t("card.ai.last")}
            min={firstMinimum}
            max={max}
            value={props.lastPage}
            disabled={props.running}
            onChange={(event) => props.onLastPage(event.target.value)}
          />
          {props.running ? (
            <button type="button" className="card-ai-cancel" onClick={props.onCancel}>
              {t("card.ai.cancel")}
            </button>
          ) : (
            <button type="button" className="card-ai-analyze" onClick={props.onAnalyze}>
              {t("card.ai.analyze")}
            </button>
          )}
        </div>
        {props.canUndo && !props.running && (
          <button type="button" className="card-ai-undo" disabled={props.undoing} onClick={props.onUndo}>
            {t("card.ai.undo")}
          </button>
        )}
        {props.running && (
          <p className="card-ai-running" role="status">
            <span className="spinner small" aria-hidden="true" />
            {t("card.ai.running", { first: props.firstPage, last: props.lastPage, seconds })}
          </p>
        )}
      </div>
    </section>
  );
}
