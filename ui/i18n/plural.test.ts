import { describe, expect, it } from "vitest";
import { pluralForm, pluralKey } from "./plural";
import type { UiLanguage } from "./preferences";

describe("pluralForm", () => {
  it.each<{ language: UiLanguage; count: number; form: string }>([
    { language: "en", count: 1, form: "one" },
    { language: "en", count: 0, form: "other" },
    { language: "en", count: 2, form: "other" },
    { language: "en", count: 19, form: "other" },
    { language: "en", count: 1.5, form: "other" },
    { language: "en", count: -1, form: "one" },
    { language: "en", count: Number.NaN, form: "other" },
    { language: "en", count: Number.POSITIVE_INFINITY, form: "other" },
    { language: "zh-Hans", count: 1, form: "other" },
    { language: "zh-Hant", count: 1, form: "other" },
    { language: "zh-Hans", count: 19, form: "other" },
  ])("$language $count → $form", ({ language, count, form }) => {
    expect(pluralForm(language, count)).toBe(form);
  });
});

describe("pluralKey", () => {
  const written = new Set(["x.one", "x.other", "y.other"]);
  const has = (key: string) => written.has(key);

  it.each<{ language: UiLanguage; base: string; count: number; key: string }>([
    { language: "en", base: "x", count: 1, key: "x.one" },
    { language: "en", base: "x", count: 3, key: "x.other" },
    { language: "en", base: "y", count: 1, key: "y.other" },
    { language: "zh-Hans", base: "x", count: 1, key: "x.other" },
  ])("$language $base $count → $key", ({ language, base, count, key }) => {
    expect(pluralKey(language, base, count, has)).toBe(key);
  });
});
