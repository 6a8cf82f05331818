// The three language preferences: their allowed values and defaults, where each is kept (web storage and
// the settings table), and the one normalisation every stored value passes through when it is read.
import type { MessageKey } from "./en";

export const UI_LANGUAGES = ["en", "zh-Hans", "zh-Hant"] as const;
export const AI_INPUT_LANGUAGES = ["auto", "en", "zh-Hans", "zh-Hant", "original"] as const;
export const AI_OUTPUT_LANGUAGES = ["en", "zh-Hans", "zh-Hant"] as const;

export type UiLanguage = (typeof UI_LANGUAGES)[number];
export type AiInputLanguage = (typeof AI_INPUT_LANGUAGES)[number];
export type AiOutputLanguage = (typeof AI_OUTPUT_LANGUAGES)[number];

export interface LanguagePreferences {
  uiLanguage: UiLanguage;
  aiInputLanguage: AiInputLanguage;
  aiOutputLanguage: AiOutputLanguage;
}

export type PreferenceName = keyof LanguagePreferences;

export const PREFERENCE_NAMES: readonly PreferenceName[] = ["uiLanguage", "aiInputLanguage", "aiOutputLanguage"];

export const DEFAULT_PREFERENCES: Readonly<LanguagePreferences> = {
  uiLanguage: "en",
  aiInputLanguage: "auto",
  aiOutputLanguage: "en",
};

const ALLOWED: { readonly [N in PreferenceName]: readonly LanguagePreferences[N][] } = {
  uiLanguage: UI_LANGUAGES,
  aiInputLanguage: AI_INPUT_LANGUAGES,
  aiOutputLanguage: AI_OUTPUT_LANGUAGES,
};

// Web storage holds the bare value text under these keys.
export const STORAGE_KEYS: { readonly [N in PreferenceName]: string } = {
  uiLanguage: "quorvel.uiLanguage",
  aiInputLanguage: "quorvel.aiInputLanguage",
  aiOutputLanguage: "quorvel.aiOutputLanguage",
};

// The settings table keeps the JSON text of the value under these keys.
export const SETTINGS_KEYS: { readonly [N in PreferenceName]: string } = {
  uiLanguage: "ui_language",
  aiInputLanguage: "ai_input_language",
  aiOutputLanguage: "ai_output_language",
};

// Gives `value` when it is exactly one of the preference's allowed values (case matters), else its
// default; a missing, damaged or foreign value can therefore never reach the interface.
export function normalizePreference<N extends PreferenceName>(name: N, value: unknown): LanguagePreferences[N] {
  const allowed: readonly LanguagePreferences[N][] = ALLOWED[name];
  const match = allowed.find((candidate) => candidate === value);
  return match ?? DEFAULT_PREFERENCES[name];
}

export function normalizeUiLanguage(value: unknown): UiLanguage {
  return normalizePreference("uiLanguage", value);
}

export function normalizeAiInputLanguage(value: unknown): AiInputLanguage {
  return normalizePreference("aiInputLanguage", value);
}

export function normalizeAiOutputLanguage(value: unknown): AiOutputLanguage {
  return normalizePreference("aiOutputLanguage", value);
}

// Normalises all three preferences of a record read from any store; absent fields give their defaults.
export function normalizePreferences(stored: Partial<Record<PreferenceName, unknown>>): LanguagePreferences {
  return {
    uiLanguage: normalizeUiLanguage(stored.uiLanguage),
    aiInputLanguage: normalizeAiInputLanguage(stored.aiInputLanguage),
    aiOutputLanguage: normalizeAiOutputLanguage(stored.aiOutputLanguage),
  };
}

// The catalogue key of a language value's display label; anything unknown is labelled English.
export function languageLabelKey(value: string): MessageKey {
  switch (value) {
    case "zh-Hans":
      return "language.zhHans";
    case "zh-Hant":
      return "language.zhHant";
    case "auto":
      return "language.auto";
    case "original":
      return "language.original";
    default:
      return "language.en";
  }
}
