// The panel that sends a page range to the AI: the privacy line, the two page boxes and one button that
// reads "Analyze pages", or "Cancel analysis" while a run is going.
import { useLanguage } from "../i18n/LanguageContext";

interface AiPanelProps {
  firstPage: string;
  lastPage: string;
  pageCount: number | null;
  running: boolean;
  onFirstPage: (value: string) => void;
  onLastPage: (value: string) => void;
  onAnalyze: () => void;
  onCancel: () => void;
}

export function AiPanel(props: AiPanelProps) {
  const { t } = useLanguage();
  const max = props.pageCount ?? undefined;
  const firstMinimum = Number(props.firstPage) || 1;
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
            aria-label="First page"
            min={1}
            max={max}
            value={props.firstPage}
            disabled={props.running}
            onChange={(event) => props.onFirstPage(event.target.value)}
          />
          <span>–</span>
          <input
            type="number"
            aria-label="Last page"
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
      </div>
    </section>
  );
}
