// Which Library papers the "Add papers" picker lists, in title order: those of the chosen collection (or
// all), whose title, file name, authors or tags contain every word of the search text, case-blind in the
// interface's locale, or whose pages the full-text search found for it.
import type { LibraryPaper } from "../library/libraryTypes";

export interface PickerFilter {
  text: string;
  collectionId: string | null;
  locale: string;
  // Papers the full-text index found for the text.
  hitIds?: ReadonlySet<string>;
}

export function pickablePapers(papers: readonly LibraryPaper[], filter: PickerFilter): LibraryPaper[] {
  const words = filter.text.trim().toLocaleLowerCase(filter.locale).split(/\s+/).filter(Boolean);
  const collator = new Intl.Collator(filter.locale, { numeric: true, sensitivity: "base" });
  const kept = papers.filter((paper) => {
    if (filter.collectionId !== null && !paper.collectionIds.includes(filter.collectionId)) return false;
    if (words.length === 0) return true;
    const haystack = [paper.title, paper.filename ?? "", ...paper.authors, ...paper.tags.map((tag) => tag.name)]
      .join("\n")
      .toLocaleLowerCase(filter.locale);
    return words.every((word) => haystack.includes(word)) || (filter.hitIds?.has(paper.id) ?? false);
  });
  return kept.sort((a, b) => collator.compare(a.title, b.title));
}
