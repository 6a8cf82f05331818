import { describe, expect, it } from "vitest";
import {
  DEFAULT_PREFERENCES,
  languageLabelKey,
  normalizeAiInputLanguage,
  normalizeAiOutputLanguage,
  normalizePreferences,
  normalizeUiLanguage,
} from "./preferences";

describe("normalisation", () => {
  it.each([
    { value: "zh-Hant", ui: "zh-Hant", input: "zh-Hant", output: "zh-Hant" },
    { value: "en", ui: "en", input: "en", output: "en" },
    { value: "original", ui: "en", input: "original", output: "en" },
    { value: "auto", ui: "en", input: "auto", output: "en" },
    { value: "ZH-HANT", ui: "en", input: "auto", output: "en" },
    { value: "zh-hans", ui: "en", input: "auto", output: "en" },
    { value: " en", ui: "en", input: "auto", output: "en" },
    { value: '"zh-Hans"', ui: "en", input: "auto", output: "en" },
    { value: "", ui: "en", input: "auto", output: "en" },
    { value: null, ui: "en", input: "auto", output: "en" },
    { value: undefined, ui: "en", input: "auto", output: "en" },
    { value: 3, ui: "en", input: "auto", output: "en" },
  ])("$value → ui $ui, AI input $input, AI output $output", ({ value, ui, input, output }) => {
    expect(normalizeUiLanguage(value)).toBe(ui);
    expect(normalizeAiInputLanguage(value)).toBe(input);
    expect(normalizeAiOutputLanguage(value)).toBe(output);
  });

  it("fills absent preferences with their defaults", () => {
    expect(normalizePreferences({})).toEqual({ uiLanguage: "en", aiInputLanguage: "auto", aiOutputLanguage: "en" });
    expect(normalizePreferences({ aiOutputLanguage: "zh-Hans" })).toEqual({
      ...DEFAULT_PREFERENCES,
      aiOutputLanguage: "zh-Hans",
    });
  });
});

describe("languageLabelKey", () => {
  it.each([
    ["en", "language.en"],
    ["zh-Hans", "language.zhHans"],
    ["zh-Hant", "language.zhHant"],
    ["auto", "language.auto"],
    ["original", "language.original"],
    ["fr", "language.en"],
    ["zh-hant", "language.en"],
  ])("%s → %s", (value, key) => {
    expect(languageLabelKey(value)).toBe(key);
  });
});
