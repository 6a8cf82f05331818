// Which page text the reader shows and whether the renderer's text may replace the indexed one. The index
// is what search and evidence rest on, so it is only ever replaced by a text at least as rich: a renderer
// that missed glyphs (no CMap, a Type 3 font, a broken ToUnicode map) must never erase what the core found.
import type { TextSource } from "./EvidencePane";

// Text shorter than this, or without a single letter or digit, is not trusted as a page's text.
const USABLE_TEXT_UNITS = 10;

// How many characters of each kind a text holds; Han is counted on its own because CJK pages lose exactly
// those when a renderer lacks their CMaps, while their Latin page numbers and headings survive.
export interface CharacterCounts {
  han: number;
  letters: number;
  digits: number;
}

export function characterCounts(text: string): CharacterCounts {
  const counts = { han: 0, letters: 0, digits: 0 };
  for (const match of text.matchAll(/(\p{Script=Han})|(\p{L})|(\p{N})/gu)) {
    if (match[1] !== undefined) counts.han += 1;
    else if (match[2] !== undefined) counts.letters += 1;
    else counts.digits += 1;
  }
  return counts;
}

export function isUsableText(text: string): boolean {
  if (text.length < USABLE_TEXT_UNITS) return false;
  const counts = characterCounts(text);
  return counts.han + counts.letters + counts.digits > 0;
}

// True when `candidate` holds fewer characters of some kind than `reference`.
export function losesCharacters(candidate: string, reference: string): boolean {
  const have = characterCounts(candidate);
  const had = characterCounts(reference);
  return have.han < had.han || have.letters < had.letters || have.digits < had.digits;
}

export interface PageTextChoice {
  shown: string;
  source: TextSource;
  // The renderer text to store in the index, or null to leave the index as it is.
  writeBack: string | null;
}

// The indexed text stands whenever it is usable (evidence offsets and the evidence check rest on it); the
// renderer's text takes over only an empty or unusable index, and only when it loses nothing the index has.
export function choosePageText(indexed: string, rendered: string): PageTextChoice {
  if (rendered !== "" && rendered === indexed) return { shown: rendered, source: "renderer", writeBack: null };
  const replace = !isUsableText(indexed) && isUsableText(rendered) && !losesCharacters(rendered, indexed);
  if (replace) return { shown: rendered, source: "renderer", writeBack: rendered };
  if (indexed !== "") return { shown: indexed, source: "indexed", writeBack: null };
  return { shown: rendered, source: rendered === "" ? "none" : "renderer", writeBack: null };
}
