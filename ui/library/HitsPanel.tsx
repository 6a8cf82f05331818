// The best five full-text hits in one horizontally scrolling row; a hit opens the reader at its page.
import { Fragment } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { SearchHit } from "./libraryTypes";
import { snippetPieces } from "./snippetPieces";

export const SHOWN_HITS = 5;

export function HitsPanel(props: { hits: readonly SearchHit[]; onOpenHit: (hit: SearchHit) => void }) {
  const { t, tn } = useLanguage();
  return (
    <section className="hits-panel" aria-label={t("library.hitsLabel")}>
      <h3>{t("library.fullEvidence")}</h3>
      {props.hits.some((hit) => hit.newestOnly) && <p className="hits-note">{t("library.hitsNewestOnly")}</p>}
      <div className="hits-row">
        {props.hits.slice(0, SHOWN_HITS).map((hit) => (
          <button
            key={`${hit.paperId}:${hit.pageNumber}`}
            type="button"
            className="hit-card"
            title={hit.title}
            onClick={() => props.onOpenHit(hit)}
          >
            <strong>
              <span className="hit-title">{hit.title}</span> · {tn("library.hitPages", 1, { pages: hit.pageNumber })}
            </strong>
            <span className="hit-snippet">
              {snippetPieces(hit.snippet).map((piece, index) =>
                index % 2 === 1 ? <mark key={index}>{piece}</mark> : <Fragment key={index}>{piece}</Fragment>,
              )}
            </span>
          </button>
        ))}
      </div>
    </section>
  );
}
