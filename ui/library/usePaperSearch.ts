// The Library's search by paper: after a pause in typing, from two characters on, the first papers of the
// list of every paper with a hit; more papers as the list asks for them. A failure keeps what was shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { BridgeError } from "../bridge/client";
import { errorText } from "../bridge/errors";
import type { ShowNotice } from "../shell/notice";
import { PAPERS_PER_SEARCH, searchLibraryPapers } from "./libraryCalls";
import type { PaperSearch } from "./libraryTypes";

export const SEARCH_DELAY_MS = 180;
export const FULL_TEXT_MIN_LENGTH = 2;
// The most papers one answer holds (the core refuses more).
const MOST_PAPERS_PER_ANSWER = 500;

export interface PaperSearchState extends PaperSearch {
  query: string; // the text this answer is for
  loadingMore: boolean;
}

export interface PaperSearchView {
  // Whether the list shows the search's papers (the text is long enough and full-text search is on).
  active: boolean;
  // The answer shown: for the current text, or the previous one until the new one arrives; null before any.
  result: PaperSearchState | null;
  // A search for the current text runs and has not answered yet.
  pending: boolean;
  loadMore: () => void;
}

const failure = "Unable to search the local full-text index.";

// A newer search of the view stopped this one: the newer one answers.
function superseded(error: unknown): boolean {
  return error instanceof BridgeError && error.name === "SupersededError";
}

// `libraryVersion` changes when the Library was reloaded: the papers shown are read again, as many as were
// shown, so that their rows show what changed.
export function usePaperSearch(
  searchText: string,
  enabled: boolean,
  onNotice: ShowNotice,
  libraryVersion: unknown,
): PaperSearchView {
  const active = enabled && searchText.trim().length >= FULL_TEXT_MIN_LENGTH;
  const [result, setResult] = useState<PaperSearchState | null>(null);
  const [pending, setPending] = useState(false);
  const latest = useRef(result);
  latest.current = result;
  // The text of the search the newest request belongs to; an answer for another text is dropped.
  const wanted = useRef("");
  wanted.current = active ? searchText : "";

  useEffect(() => {
    setPending(active);
    if (!active) {
      setResult(null);
      return;
    }
    let current = true;
    const timer = window.setTimeout(() => {
      searchLibraryPapers(searchText, 0).then(
        (found) => {
          if (!current) return;
          setResult({ ...found, query: searchText, loadingMore: false });
          setPending(false);
        },
        (error: unknown) => {
          if (!current || superseded(error)) return;
          setPending(false);
          onNotice(errorText(error, failure), "error");
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [searchText, active, onNotice]);

  const firstVersion = useRef(libraryVersion);
  useEffect(() => {
    if (firstVersion.current === libraryVersion) return;
    firstVersion.current = libraryVersion;
    const shown = latest.current;
    if (!shown || shown.query !== wanted.current) return;
    const limit = Math.min(MOST_PAPERS_PER_ANSWER, Math.max(PAPERS_PER_SEARCH, shown.papers.length));
    searchLibraryPapers(shown.query, 0, limit).then(
      (found) => wanted.current === shown.query && setResult({ ...found, query: shown.query, loadingMore: false }),
      (error: unknown) =>
        wanted.current === shown.query && !superseded(error) && onNotice(errorText(error, failure), "error"),
    );
  }, [libraryVersion, onNotice]);

  const loadMore = useCallback(() => {
    const shown = latest.current;
    if (!shown || !shown.morePapers || shown.loadingMore || shown.query !== wanted.current) return;
    setResult({ ...shown, loadingMore: true });
    searchLibraryPapers(shown.query, shown.papers.length).then(
      (found) => {
        if (wanted.current !== shown.query) return;
        const known = new Set(shown.papers.map((paper) => paper.paperId));
        const papers = [...shown.papers, ...found.papers.filter((paper) => !known.has(paper.paperId))];
        setResult({ ...found, papers, query: shown.query, loadingMore: false });
      },
      (error: unknown) => {
        if (wanted.current !== shown.query) return;
        setResult((now) => (now ? { ...now, loadingMore: false } : now));
        if (!superseded(error)) onNotice(errorText(error, failure), "error");
      },
    );
  }, [onNotice]);

  return { active, result, pending, loadMore };
}
