// Plain helpers of the suggestions review: which papers the chooser lists for a search text, and the name a
// suggestion is shown and merged by.
import type { LibraryPaper } from "../library/libraryTypes";
import type { Suggestion } from "./intelligenceCalls";

// Papers whose title or authors contain every word of the text, case-blind; all papers for no text.
export function pickPapers(papers: readonly LibraryPaper[], text: string, locale: string): LibraryPaper[] {
  const words = text.trim().toLocaleLowerCase(locale).split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...papers];
  return papers.filter((paper) => {
    const haystack = [paper.title, ...paper.authors].join("\n").toLocaleLowerCase(locale);
    return words.every((word) => haystack.includes(word));
  });
}

// The entity a theory or variable suggestion will be written to: the existing one it is merged into (by
// id), or a new one under its name. Other kinds have no such choice.
export function mergeTarget(suggestion: Suggestion): string | null {
  if (suggestion.kind !== "theory" && suggestion.kind !== "variable") return null;
  return suggestion.matchId ?? null;
}

// Merging into an existing entity, or (null) making a new one: a new one must not keep the old match.
export function withMergeTarget(suggestion: Suggestion, matchId: string | null, matchName: string | null): Suggestion {
  if (suggestion.kind !== "theory" && suggestion.kind !== "variable") return suggestion;
  return { ...suggestion, matchId, matchName };
}
