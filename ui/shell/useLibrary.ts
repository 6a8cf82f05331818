// The Library data the shell hands to its screens, and the reload every change ends with. Reloads are not
// serialised: the last one to finish decides what is shown. A failed reload keeps the data shown before it;
// when nothing could be read yet, the failure is kept too, so the Library says it cannot be read instead of
// looking empty.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/errors";
import { EMPTY_OVERVIEW, type CollectionSummary, type LibraryOverview, type LibraryPaper } from "../library/libraryTypes";
import { listMorePapers, loadLibrary } from "./shellCalls";
import type { ShowNotice } from "./notice";

export interface LibraryState {
  overview: LibraryOverview;
  papers: LibraryPaper[];
  collections: CollectionSummary[];
  loading: boolean;
  loadingMore: boolean;
  // Why the Library could not be read, while no load has succeeded; null otherwise.
  loadFailure: string | null;
  // More papers exist than are loaded (the list reads 500 at a time).
  hasMore: boolean;
  reload: () => Promise<void>;
  loadMore: () => Promise<void>;
}

export function useLibrary(desktopRuntime: boolean, showNotice: ShowNotice): LibraryState {
  const [overview, setOverview] = useState<LibraryOverview>(EMPTY_OVERVIEW);
  const [papers, setPapers] = useState<LibraryPaper[]>([]);
  const [collections, setCollections] = useState<CollectionSummary[]>([]);
  const [loading, setLoading] = useState(desktopRuntime);
  const [loadingMore, setLoadingMore] = useState(false);
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const loadedCount = useRef(0);
  const generation = useRef(0);
  // Only the first load shows the loading state; later reloads keep the rows (and the scroll) in place.
  const loadedOnce = useRef(false);

  const reload = useCallback(async () => {
    if (!desktopRuntime) return;
    const mine = ++generation.current;
    if (!loadedOnce.current) setLoading(true);
    try {
      const snapshot = await loadLibrary(loadedCount.current);
      if (mine === generation.current) {
        setOverview(snapshot.overview);
        setPapers(snapshot.papers);
        setCollections(snapshot.collections);
        loadedCount.current = snapshot.papers.length;
        loadedOnce.current = true;
        setLoadFailure(null);
        if (snapshot.verifyFailure !== null) {
          showNotice(errorText(snapshot.verifyFailure, "Unable to open the local library."), "error");
        }
      }
    } catch (error) {
      const text = errorText(error, "Unable to open the local library.");
      if (mine === generation.current && !loadedOnce.current) setLoadFailure(text);
      showNotice(text, "error");
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [desktopRuntime, showNotice]);

  const loadMore = useCallback(async () => {
    if (!desktopRuntime) return;
    const mine = generation.current;
    setLoadingMore(true);
    try {
      const more = await listMorePapers(loadedCount.current);
      // A reload that started meanwhile replaces the list; these papers would then be counted twice.
      if (mine === generation.current) {
        setPapers((current) => {
          const known = new Set(current.map((paper) => paper.id));
          const next = [...current, ...more.filter((paper) => !known.has(paper.id))];
          loadedCount.current = next.length;
          return next;
        });
      }
    } catch (error) {
      showNotice(errorText(error, "Unable to open the local library."), "error");
    } finally {
      setLoadingMore(false);
    }
  }, [desktopRuntime, showNotice]);

  useEffect(() => {
    void reload();
  }, [reload]);

  return {
    overview,
    papers,
    collections,
    loading,
    loadingMore,
    loadFailure,
    hasMore: desktopRuntime && papers.length < overview.papers,
    reload,
    loadMore,
  };
}
