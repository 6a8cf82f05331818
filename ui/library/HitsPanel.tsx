// One paper's best pages under its row in the search's list: up to three hits, then "n more pages", which
// brings the paper's next pages, so that no paper crowds out the others. A hit opens the reader at its page.
// A paper found by its title, details or a tag alone says so instead.
import { Fragment, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { searchPaperPages } from "./libraryCalls";
import type { PaperSearchHit, SearchHit } from "./libraryTypes";
import { snippetPieces } from "./snippetPieces";

export function HitCard(props: { hit: SearchHit; onOpen: (hit: SearchHit) => void }) {
  const { tn } = useLanguage();
  const { hit } = props;
  return (
    <button type="button" className="hit-card" title={hit.title} onClick={() => props.onOpen(hit)}>
      <strong>
        {/* The row above shows the title; a reader of the button alone still hears whose page it is. */}
        <span className="hit-paper">{hit.title} · </span>
        {tn("library.hitPages", 1, { pages: hit.pageNumber })}
      </strong>
      <span className="hit-snippet">
        {snippetPieces(hit.snippet).map((piece, index) =>
          index % 2 === 1 ? <mark key={index}>{piece}</mark> : <Fragment key={index}>{piece}</Fragment>,
        )}
      </span>
    </button>
  );
}

// Keyed by the query and the paper, so that a new search starts from the paper's best pages again.
export function HitsPanel(props: {
  query: string;
  found: PaperSearchHit;
  onOpenHit: (hit: SearchHit) => void;
  onNotice: ShowNotice;
}) {
  const { t, tn, preferences } = useLanguage();
  const { found } = props;
  const [further, setFurther] = useState<SearchHit[]>([]);
  // The paper's pages in all, once a request has told it; before, what the search said.
  const [total, setTotal] = useState<number | null>(null);
  const [loading, setLoading] = useState(false);
  const hits = [...found.pageHits, ...further];
  const left = Math.max(0, (total ?? found.pageHits.length + found.morePages) - hits.length);

  async function showMore() {
    setLoading(true);
    try {
      const next = await searchPaperPages(props.query, found.paperId, hits.length);
      setFurther((shown) => [...shown, ...next.hits]);
      setTotal(next.total);
    } catch (error) {
      props.onNotice(errorText(error, "Unable to search the local full-text index."), "error");
    } finally {
      setLoading(false);
    }
  }

  if (hits.length === 0) return <p className="hits-none">{t("library.matchedByDetails")}</p>;
  const format = new Intl.NumberFormat(preferences.uiLanguage);
  return (
    <div className="paper-hits">
      {hits.map((hit) => (
        <HitCard key={hit.pageNumber} hit={hit} onOpen={props.onOpenHit} />
      ))}
      {left > 0 && (
        <button type="button" className="more-pages" disabled={loading} onClick={() => void showMore()}>
          {tn("library.morePages", left, { count: format.format(left) })}
        </button>
      )}
    </div>
  );
}
