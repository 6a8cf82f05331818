// The paper list. Rows are mounted a few hundred at a time as the list scrolls into view, so a Library of
// thousands of papers opens and filters without building every row at once; "Show more" reads the next
// papers from the Library when not all of them are loaded.
import { useEffect, useRef, useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { LibraryPaper } from "./libraryTypes";
import { PaperRow, type PaperActions } from "./PaperRow";

export const ROWS_PER_STEP = 200;

interface PaperListProps {
  papers: readonly LibraryPaper[];
  actions: PaperActions;
  selectedIds: ReadonlySet<string>;
  loadedCount: number;
  totalCount: number;
  hasMore: boolean;
  loadingMore: boolean;
  onLoadMore: () => void;
}

export function PaperList(props: PaperListProps) {
  const { t, preferences } = useLanguage();
  const [mounted, setMounted] = useState(ROWS_PER_STEP);
  const sentinel = useRef<HTMLDivElement | null>(null);
  const shown = Math.min(mounted, props.papers.length);

  useEffect(() => {
    const target = sentinel.current;
    if (!target || shown >= props.papers.length) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setMounted((count) => count + ROWS_PER_STEP);
      },
      { rootMargin: "1200px 0px" },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [shown, props.papers.length]);

  const format = new Intl.NumberFormat(preferences.uiLanguage);
  return (
    <div className="paper-list">
      {props.papers.length === 0 ? (
        <p className="empty-line">{t("library.noMatch")}</p>
      ) : (
        props.papers.slice(0, shown).map((paper) => (
          <PaperRow key={paper.id} paper={paper} actions={props.actions} selected={props.selectedIds.has(paper.id)} />
        ))
      )}
      {shown < props.papers.length && <div ref={sentinel} className="list-sentinel" aria-hidden="true" />}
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
