// Find in the paper: a typed phrase matched in page text, case-insensitively, with any run of white space
// in the text standing for the query's spaces. Chinese and Japanese are set without spaces and wrapped
// anywhere, so between two ideographs (or kana) a line break or space in the text does not stop a match.
// Offsets are UTF-16 offsets into the text searched, as the text layer and the side text use.
import type { TextRange } from "./pageTextLayer";

const REGEX_SPECIALS = /[.*+?^${}()|[\]\\]/g;
const WIDE = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\u3000-\u303f\uff00-\uffef]/u;

// The pattern for a query, or null when the query holds nothing to find.
export function findPattern(query: string): RegExp | null {
  const characters = [...query.trim()];
  if (characters.length === 0) return null;
  let source = "";
  for (let index = 0; index < characters.length; index++) {
    const character = characters[index]!;
    if (/\s/u.test(character)) {
      if (!source.endsWith("\\s+")) source += "\\s+";
      continue;
    }
    const previous = characters[index - 1];
    if (previous !== undefined && !/\s/u.test(previous) && (WIDE.test(previous) || WIDE.test(character))) {
      source += "\\s*";
    }
    source += character.replace(REGEX_SPECIALS, "\\$&");
  }
  return new RegExp(source, "giu");
}

// Every match of the pattern in the text, in order, never overlapping.
export function findRanges(text: string, pattern: RegExp | null): TextRange[] {
  if (pattern === null || text === "") return [];
  const ranges: TextRange[] = [];
  for (const match of text.matchAll(new RegExp(pattern.source, pattern.flags))) {
    if (match[0] === "") continue;
    ranges.push({ start: match.index, end: match.index + match[0].length });
  }
  return ranges;
}

// How many matches each page holds, pages with none left out, in page order.
export interface PageMatches {
  page: number;
  count: number;
}

export interface MatchPlace {
  page: number;
  // The match's place among the matches of its page, from 0.
  onPage: number;
}

// Where the `index`-th match of the paper (from 0) is, or null outside 0..total-1.
export function matchPlace(pages: readonly PageMatches[], index: number): MatchPlace | null {
  if (index < 0) return null;
  let before = 0;
  for (const entry of pages) {
    if (index < before + entry.count) return { page: entry.page, onPage: index - before };
    before += entry.count;
  }
  return null;
}

// The first match on or after `page`, wrapping round to the first match of the paper; -1 when none.
export function firstMatchFrom(pages: readonly PageMatches[], page: number): number {
  let before = 0;
  for (const entry of pages) {
    if (entry.page >= page) return before;
    before += entry.count;
  }
  return before > 0 ? 0 : -1;
}

export function totalMatches(pages: readonly PageMatches[]): number {
  return pages.reduce((sum, entry) => sum + entry.count, 0);
}

// One step from `index` among `total` matches, wrapping at both ends.
export function stepMatch(index: number, total: number, direction: 1 | -1): number {
  if (total === 0) return -1;
  if (index < 0) return direction > 0 ? 0 : total - 1;
  return (index + direction + total) % total;
}

export interface PageText {
  pageNumber: number;
  text: string;
}

export interface FindProgress {
  pages: PageMatches[];
  // Pages searched so far: 1..searched.
  searched: number;
  done: boolean;
}

// Searches pages 1..pageCount in chunks read by `readPages`, calling `onProgress` after each chunk, so the
// first matches show while later pages are still read. Stops between chunks once `live()` is false.
export async function findAcrossPages(
  pattern: RegExp,
  pageCount: number,
  readPages: (first: number, last: number) => Promise<PageText[]>,
  onProgress: (progress: FindProgress) => void,
  live: () => boolean,
  chunk = 200,
): Promise<FindProgress> {
  const pages: PageMatches[] = [];
  let progress: FindProgress = { pages, searched: 0, done: pageCount === 0 };
  for (let first = 1; first <= pageCount; first += chunk) {
    const last = Math.min(pageCount, first + chunk - 1);
    const texts = await readPages(first, last);
    if (!live()) return progress;
    for (const page of [...texts].sort((a, b) => a.pageNumber - b.pageNumber)) {
      const count = findRanges(page.text, pattern).length;
      if (count > 0) pages.push({ page: page.pageNumber, count });
    }
    progress = { pages: [...pages], searched: last, done: last >= pageCount };
    onProgress(progress);
  }
  return progress;
}
