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
  "account.kicker",
  "account.credits",
  "reader.zoomIn",
  "reader.cancel",
];

// Keys of the desktop's own screens that follow the 221 reference keys, in this order.
const DESKTOP_ADDITIONS = [
  "app.importProgress",
  "library.loadedOf",
  "library.showMore",
  "app.cancelImport",
  "library.ocrPending",
  "library.ocrRunning",
  "library.ocrFailed",
  "drawer.ocrRequired",
  "drawer.ocrPending",
  "drawer.ocrComplete",
  "drawer.ocrFailed",
  "drawer.retryOcr",
  "reader.viewer",
  "reader.opening",
  "reader.loading",
  "reader.previousPage",
  "reader.nextPage",
  "reader.page",
  "reader.pageNumber",
  "reader.of",
  "reader.zoomOut",
  "reader.zoomIn",
  "reader.close",
  "reader.notice",
  "reader.kicker",
  "reader.pageText",
  "reader.sourceRenderer",
  "reader.sourceIndexed",
  "reader.sourceNone",
  "reader.highlightQuery",
  "reader.highlightEvidence",
  "reader.selected",
  "reader.saveEvidence",
  "reader.noText",
  "reader.savedEvidence",
  "reader.evidenceEmpty",
  "reader.characters",
  "reader.pageEvidence",
  "reader.missingFile",
  "reader.relink",
  "reader.passwordTitle",
  "reader.passwordPrompt",
  "reader.passwordWrong",
  "reader.password",
  "reader.openWithPassword",
  "reader.cancel",
  "reader.passwordDeclined",
  "reader.brokenDocument",
  "reader.incompletePage",
];
const REFERENCE_KEY_COUNT = 221;

function placeholders(text: string): string[] {
  return [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();
}

describe("message catalogues", () => {
  it.each(Object.entries(catalogues))("%s has every English key, in the English order, and no other", (_, catalogue) => {
    expect(Object.keys(catalogue)).toEqual(englishKeys);
    expect(englishKeys).toHaveLength(REFERENCE_KEY_COUNT + DESKTOP_ADDITIONS.length);
    expect(englishKeys.slice(REFERENCE_KEY_COUNT)).toEqual(DESKTOP_ADDITIONS);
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
      "reader.of",
      "reader.pageText",
      "reader.highlightQuery",
      "reader.selected",
      "reader.characters",
      "reader.missingFile",
      "reader.brokenDocument",
      "reader.incompletePage",
    ]);
  });

  it("Traditional takes over exactly the shared texts and rewrites every other one", () => {
    const unchanged = englishKeys.filter(
      (key) => zhHant[key as keyof typeof en] === zhHans[key as keyof typeof en],
    );
    expect(unchanged).toEqual(SHARED_WITH_SIMPLIFIED);
    expect(englishKeys.length - unchanged.length).toBe(REFERENCE_KEY_COUNT - 6 + DESKTOP_ADDITIONS.length - 2);
  });

  it("Chinese texts are not English left in place, apart from names kept in English", () => {
    const keptInEnglish = new Set(["library.card", "language.en", "language.zhHans", "language.zhHant"]);
    const leftEnglish = englishKeys.filter(
      (key) => !keptInEnglish.has(key) && zhHans[key as keyof typeof en] === en[key as keyof typeof en],
    );
    expect(leftEnglish).toEqual([]);
  });

  it("language names read the same in every catalogue, so each language is recognisable from any other", () => {
    for (const key of ["language.en", "language.zhHans", "language.zhHant"] as const) {
      expect(new Set([en[key], zhHans[key], zhHant[key]]).size).toBe(1);
    }
  });
});
