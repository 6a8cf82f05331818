// The best five full-text hits in one horizontally scrolling row; a hit opens the reader at its page.
import { useLanguage } from "../i18n/LanguageContext";
import type { SearchHit } from "./libraryTypes";

export const SHOWN_HITS = 5;

export function HitsPanel(props: { hits: readonly SearchHit[]; onOpenHit: (hit: SearchHit) => void }) {
  const { t } = useLanguage();
  return (
    <section className="hits-panel" aria-label="Full-text search results">
      <h3>{t("library.fullEvidence")}</h3>
      <div className="hits-row">
        {props.hits.slice(0, SHOWN_HITS).map((hit) => (
          <button
            key={`${hit.paperId}:${hit.pageNumber}`}
            type="button"
            className="hit-card"
            onClick={() => props.onOpenHit(hit)}
          >
            <strong>
              {hit.title} · {t("library.pages")} {hit.pageNumber}
            </strong>
            <span className="hit-snippet">{hit.snippet}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
