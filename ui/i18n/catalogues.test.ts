import { describe, expect, it } from "vitest";
import { en } from "./en";
import { zhHans } from "./zhHans";
import { zhHant } from "./zhHant";

const englishKeys = Object.keys(en);
const catalogues = { en, "zh-Hans": zhHans, "zh-Hant": zhHant } as const;

// Texts the Traditional catalogue takes over from the Simplified one as they stand.
const SHARED_WITH_SIMPLIFIED = [
  "library.card",
  "language.en",
  "language.zhHans",
  "language.zhHant",
  "account.credits",
  "drawer.ocrScriptLatin",
  "drawer.ocrScriptOther",
  "reader.zoomIn",
  "reader.evidenceOrigin.ai",
  "reader.evidenceOrigin.user",
  "reader.cancel",
  "details.authors",
  "details.year",
  "details.doi",
  "details.abstract",
  "citations.format",
  "citations.bibtex",
  "citations.ris",
  "citations.csl",
];

// Characters that exist in only one of the two scripts: a Simplified text holding one of the Traditional forms
// (or the reverse) was copied from the wrong catalogue.
const SCRIPT_PAIRS = [
  ["这", "這"], ["们", "們"], ["证", "證"], ["据", "據"], ["设", "設"], ["导", "導"], ["库", "庫"],
  ["页", "頁"], ["变", "變"], ["发", "發"], ["关", "關"], ["选", "選"], ["档", "檔"], ["献", "獻"],
  ["载", "載"], ["删", "刪"], ["账", "帳"], ["录", "錄"], ["项", "項"], ["试", "試"], ["连", "連"],
] as const;

function placeholders(text: string): string[] {
  return [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();
}

describe("message catalogues", () => {
  it.each(Object.entries(catalogues))("%s has every English key, in the English order, and no other", (_, catalogue) => {
    expect(Object.keys(catalogue)).toEqual(englishKeys);
  });

  it.each(Object.entries(catalogues))("%s has no empty or padded text", (_, catalogue) => {
    const bad = Object.entries(catalogue).filter(([, text]) => text.trim() === "" || text !== text.trim());
    expect(bad).toEqual([]);
  });

  it("uses the same placeholders in every language, key by key", () => {
    const mismatches = englishKeys.filter((key) => {
      const expected = placeholders(en[key as keyof typeof en]);
      return [zhHans, zhHant].some((catalogue) => {
        const text = catalogue[key as keyof typeof en];
        return placeholders(text).join() !== expected.join();
      });
    });
    expect(mismatches).toEqual([]);
    const withPlaceholders = englishKeys.filter((key) => placeholders(en[key as keyof typeof en]).length > 0);
    expect(withPlaceholders).toEqual([
      "account.safe",
      "card.subtitle",
      "card.linkedEvidence",
      "card.characters",
      "card.evidence.page",
      "card.notice.analyzed",
      "app.importProgress",
      "library.loadedOf",
      "library.ocrRunning",
      "drawer.ocrReading",
      "drawer.failurePages",
      "reader.of",
      "reader.pageText",
      "reader.highlightQuery",
      "reader.selected",
      "reader.characters",
      "reader.missingFile",
      "reader.brokenDocument",
      "reader.incompletePage",
      "citations.selected",
      "citations.saved",
    ]);
  });

  it("Traditional takes over exactly the shared texts and rewrites every other one", () => {
    const unchanged = englishKeys.filter(
      (key) => zhHant[key as keyof typeof en] === zhHans[key as keyof typeof en],
    );
    expect(unchanged).toEqual(SHARED_WITH_SIMPLIFIED);
  });

  it("Simplified and Traditional texts each keep to their own script", () => {
    const mixed = (catalogue: Record<string, string>, foreign: readonly string[]) =>
      Object.entries(catalogue)
        .filter(([, text]) => foreign.some((character) => text.includes(character)))
        .map(([key]) => key);
    expect(mixed(zhHans, SCRIPT_PAIRS.map(([, traditional]) => traditional))).toEqual([]);
    expect(mixed(zhHant, SCRIPT_PAIRS.map(([simplified]) => simplified))).toEqual([]);
  });

  it("Chinese texts are not English left in place, apart from names kept in English", () => {
    const keptInEnglish = new Set([
      "library.card",
      "language.en",
      "language.zhHans",
      "language.zhHant",
      "details.doi",
      "citations.bibtex",
      "citations.ris",
      "citations.csl",
      "reader.evidenceOrigin.ai",
    ]);
    const leftEnglish = englishKeys.filter(
      (key) =>
        !keptInEnglish.has(key) &&
        [zhHans, zhHant].some((catalogue) => catalogue[key as keyof typeof en] === en[key as keyof typeof en]),
    );
    expect(leftEnglish).toEqual([]);
  });

  it("language names read the same in every catalogue, so each language is recognisable from any other", () => {
    for (const key of ["language.en", "language.zhHans", "language.zhHant"] as const) {
      expect(new Set([en[key], zhHans[key], zhHant[key]]).size).toBe(1);
    }
  });
});
