// The best five full-text hits in one horizontally scrolling row; a hit opens the reader at its page.
import { Fragment } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { SearchHit } from "./libraryTypes";

export const SHOWN_HITS = 5;

// The index marks each match as ‹match›; the pieces of a snippet, every odd one a match. A marker left open
// (the snippet was cut inside a match) marks up to the end.
export function snippetPieces(snippet: string): string[] {
  const pieces: string[] = [];
  let rest = snippet;
  for (;;) {
    const open = rest.indexOf("‹");
    if (open < 0) break;
    const close = rest.indexOf("›", open + 1);
    pieces.push(rest.slice(0, open), rest.slice(open + 1, close < 0 ? undefined : close));
    if (close < 0) return pieces;
    rest = rest.slice(close + 1);
  }
  pieces.push(rest);
  return pieces;
}

export function HitsPanel(props: { hits: readonly SearchHit[]; onOpenHit: (hit: SearchHit) => void }) {
  const { t, tn } = useLanguage();
  return (
    <section className="hits-panel" aria-label={t("library.hitsLabel")}>
      <h3>{t("library.fullEvidence")}</h3>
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
