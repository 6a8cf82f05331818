// Which loaded papers the Library list shows, and in what order. Plain functions so the rules can be tested
// without a screen; the sort is stable, so papers that compare equal keep the order the Library was loaded in.
import type { LibraryPaper, ReadingStatus } from "./libraryTypes";

export type StatusFilter = "all" | ReadingStatus;
export type SortOrder = "recent" | "title" | "year";

export interface PaperFilter {
  searchText: string;
  favoritesOnly: boolean;
  status: StatusFilter;
  collectionId: string | null;
  // Only papers whose file lies in this watched folder; null or absent for all.
  watchedFolder?: string | null;
  // Only papers carrying every one of these tags; absent or empty for all.
  tagIds?: readonly string[];
  locale: string;
}

export function filterPapers(papers: readonly LibraryPaper[], filter: PaperFilter): LibraryPaper[] {
  const needle = filter.searchText.trim().toLocaleLowerCase(filter.locale);
  const contains = (text: string | null) => text !== null && text.toLocaleLowerCase(filter.locale).includes(needle);
  return papers.filter((paper) => {
    if (filter.favoritesOnly && !paper.favorite) return false;
    if (filter.status !== "all" && paper.readingStatus !== filter.status) return false;
    if (filter.collectionId !== null && !paper.collectionIds.includes(filter.collectionId)) return false;
    if (filter.watchedFolder != null && paper.watchedFolder !== filter.watchedFolder) return false;
    if (filter.tagIds && !filter.tagIds.every((tagId) => paper.tags.some((tag) => tag.id === tagId))) return false;
    if (needle === "") return true;
    return (
      contains(paper.title) ||
      contains(paper.filename) ||
      paper.authors.some(contains) ||
      paper.tags.some((tag) => contains(tag.name))
    );
  });
}

// The watched folders the loaded papers lie in, in path order: the choices of the folder filter.
export function watchedFoldersOf(papers: readonly LibraryPaper[]): string[] {
  const folders = new Set<string>();
  for (const paper of papers) if (paper.watchedFolder != null) folders.add(paper.watchedFolder);
  return [...folders].sort();
}

// The last part of a folder path, for a short label.
export function folderName(path: string): string {
  return path.split("/").filter(Boolean).at(-1) ?? path;
}

function recencyKey(paper: LibraryPaper): string {
  return paper.lastOpenedAt ?? paper.lastAnalyzedAt ?? "";
}

export function sortPapers(papers: readonly LibraryPaper[], order: SortOrder, locale: string): LibraryPaper[] {
  const collator = new Intl.Collator(locale);
  const byTitle = (a: LibraryPaper, b: LibraryPaper) => collator.compare(a.title, b.title);
  const compare: Record<SortOrder, (a: LibraryPaper, b: LibraryPaper) => number> = {
    title: byTitle,
    year: (a, b) => (b.year ?? -1) - (a.year ?? -1) || byTitle(a, b),
    recent: (a, b) => collator.compare(recencyKey(b), recencyKey(a)),
  };
  // Array.prototype.sort is stable, so equal papers keep their load order.
  return [...papers].sort(compare[order]);
}

// The tags the pane filters by after a click on `tagId`: a click alone keeps only that tag (or clears it
// when it was the only one); with Shift it is added to the others, or taken out of them.
export function nextTagFilter(current: readonly string[], tagId: string, combine: boolean): string[] {
  if (combine) return current.includes(tagId) ? current.filter((id) => id !== tagId) : [...current, tagId];
  return current.length === 1 && current[0] === tagId ? [] : [tagId];
}
