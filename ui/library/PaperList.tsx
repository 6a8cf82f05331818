// The paper list. Rows are mounted a few hundred at a time as the list scrolls into view, so a Library of
// thousands of papers opens and filters without building every row at once; "Show more" reads the next
// papers from the Library when not all of them are loaded. While a full-text search is shown, the list is
// the search's: every paper with a hit, ranked by its best page, each row with its best pages, the counts
// above, and the next papers read as the end of the list comes into view.
import { useEffect, useRef, useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { HitsPanel } from "./HitsPanel";
import type { LibraryPaper, MatchCount, PaperSearchHit, SearchHit } from "./libraryTypes";
import { PaperRow, type PaperActions } from "./PaperRow";
import type { PaperSearchState } from "./usePaperSearch";

export const ROWS_PER_STEP = 200;

export interface SearchListing {
  result: PaperSearchState;
  hitsOf: ReadonlyMap<string, PaperSearchHit>;
  onLoadMore: () => void;
  onOpenHit: (hit: SearchHit) => void;
  onNotice: ShowNotice;
}

interface PaperListProps {
  papers: readonly LibraryPaper[];
  actions: PaperActions;
  selectedIds: ReadonlySet<string>;
  loadedCount: number;
  totalCount: number;
  hasMore: boolean;
  loadingMore: boolean;
  onLoadMore: () => void;
  search?: SearchListing;
  // A full-text search runs and has not answered yet.
  searching?: boolean;
}

// Calls `onVisible` whenever the element comes within a screen of the view.
function useNearView(onVisible: () => void, watching: boolean) {
  const target = useRef<HTMLDivElement | null>(null);
  const callback = useRef(onVisible);
  callback.current = onVisible;
  useEffect(() => {
    const element = target.current;
    if (!element || !watching) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) callback.current();
      },
      { rootMargin: "1200px 0px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [watching]);
  return target;
}

function SearchCounts(props: { result: PaperSearchState }) {
  const { tn, t, preferences } = useLanguage();
  const format = new Intl.NumberFormat(preferences.uiLanguage);
  const counted = (count: MatchCount, exact: "library.matchPapers" | "library.matchPages", more: "library.matchPapersMore" | "library.matchPagesMore") =>
    tn(count.exact ? exact : more, count.count, { count: format.format(count.count) });
  const { result } = props;
  return (
    <div className="search-counts">
      <strong>
        {counted(result.paperCount, "library.matchPapers", "library.matchPapersMore")} ·{" "}
        {counted(result.pageCount, "library.matchPages", "library.matchPagesMore")}
      </strong>
      {result.newestOnly && <p className="hits-note">{t("library.hitsNewestOnly")}</p>}
    </div>
  );
}

export function PaperList(props: PaperListProps) {
  const { t, preferences } = useLanguage();
  const [mounted, setMounted] = useState(ROWS_PER_STEP);
  const shown = Math.min(mounted, props.papers.length);
  const sentinel = useNearView(() => setMounted((count) => count + ROWS_PER_STEP), shown < props.papers.length);
  const { search } = props;
  const readMore = search !== undefined && search.result.morePapers && shown >= props.papers.length;
  const end = useNearView(() => search?.onLoadMore(), readMore && !search.result.loadingMore);

  const format = new Intl.NumberFormat(preferences.uiLanguage);
  const rows = props.searching ? (
    <p className="empty-line">{t("library.searching")}</p>
  ) : props.papers.length === 0 ? (
      <p className="empty-line">{t("library.noMatch")}</p>
    ) : (
      props.papers.slice(0, shown).map((paper) => {
        const row = (
          <PaperRow key={paper.id} paper={paper} actions={props.actions} selected={props.selectedIds.has(paper.id)} />
        );
        const found = search?.hitsOf.get(paper.id);
        if (!search || !found) return row;
        return (
          <div key={paper.id} className="search-row">
            {row}
            <HitsPanel
              key={`${search.result.query}\n${paper.id}`}
              query={search.result.query}
              found={found}
              onOpenHit={search.onOpenHit}
              onNotice={search.onNotice}
            />
          </div>
        );
      })
    );
  const tail = (
    <>
      {shown < props.papers.length && <div ref={sentinel} className="list-sentinel" aria-hidden="true" />}
      {readMore && (
        <div ref={end} className="show-more">
          <button
            type="button"
            className="tertiary-action"
            disabled={search.result.loadingMore}
            onClick={search.onLoadMore}
          >
            {t("library.morePapers")}
          </button>
        </div>
      )}
    </>
  );

  if (search) {
    return (
      <section className="paper-list hits-panel" aria-label={t("library.hitsLabel")}>
        <SearchCounts result={search.result} />
        {rows}
        {tail}
      </section>
    );
  }
  return (
    <div className="paper-list">
      {rows}
      {tail}
      {props.hasMore && shown >= props.papers.length && (
        <div className="show-more">
          <span>
            {t("library.loadedOf", {
              loaded: format.format(props.loadedCount),
              total: format.format(props.totalCount),
            })}
          </span>
          <button type="button" className="tertiary-action" disabled={props.loadingMore} onClick={props.onLoadMore}>
            {t("library.showMore")}
          </button>
        </div>
      )}
    </div>
  );
}
