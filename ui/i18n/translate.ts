// Looks a text up by key in the interface language's catalogue and fills in its {placeholders}.
// Lookup never fails: a key missing from that catalogue falls back to English, and then to the key itself.
import { en, type MessageKey, type PluralKey } from "./en";
import { pluralKey } from "./plural";
import type { UiLanguage } from "./preferences";
import { zhHans } from "./zhHans";
import { zhHant } from "./zhHant";

export type Catalogue = Readonly<Partial<Record<string, string>>>;
export type MessageValues = Readonly<Record<string, string | number>>;

const CATALOGUES: Record<UiLanguage, Catalogue> = {
  en,
  "zh-Hans": zhHans,
  "zh-Hant": zhHant,
};

// The text of `key` in `catalogue`, else in English, else the key itself. Only a catalogue's own entries
// count, so a key such as "constructor" never yields an inherited property.
export function lookupText(catalogue: Catalogue | undefined, key: string): string {
  return ownText(catalogue, key) ?? ownText(en, key) ?? key;
}

function ownText(catalogue: Catalogue | undefined, key: string): string | undefined {
  return catalogue !== undefined && Object.hasOwn(catalogue, key) ? catalogue[key] : undefined;
}

// Applies the entries of `values` one after the other, in the record's order, each to the whole text as it
// stands: every "{name}" becomes the value as text, so a value inserted by an earlier entry is searched by
// later entries but never by earlier ones. Placeholders without a value stay as written. Values are
// inserted literally (no "$&"-style replacement patterns).
export function fillPlaceholders(text: string, values: MessageValues = {}): string {
  let result = text;
  for (const [name, value] of Object.entries(values)) {
    result = result.split(`{${name}}`).join(String(value));
  }
  return result;
}

export function translate(language: UiLanguage, key: MessageKey, values?: MessageValues): string {
  return fillPlaceholders(lookupText(CATALOGUES[language], key), values);
}

// The plural form of `count` in the interface language ("one" or "other" in English, always "other" in
// Chinese), filled with the count and `values`. A form missing from a catalogue falls back to "other".
export function translatePlural(
  language: UiLanguage,
  base: PluralKey,
  count: number,
  values: MessageValues = {},
): string {
  const catalogue = CATALOGUES[language];
  const key = pluralKey(
    language,
    base,
    count,
    (form) => ownText(catalogue, form) !== undefined || ownText(en, form) !== undefined,
  );
  return fillPlaceholders(lookupText(catalogue, key), { count, ...values });
}

// Notices are reported as English sentences: the screens' own and the core's refusals, some with a detail
// (an operating-system description, a status). Each sentence with a catalogue text is shown in the interface
// language; its details are looked up the same way. A sentence without one is shown as it came.
interface NoticePattern {
  key: MessageKey;
  pattern: RegExp | null;
  names: string[];
}

const NOTICE_AREAS = ["notice.", "error.", "database.", "card.notice.", "card.error.", "drawer.removed", "settings.saved", "details."];

function noticePatterns(): { exact: Map<string, MessageKey>; patterns: NoticePattern[] } {
  const exact = new Map<string, MessageKey>();
  const patterns: NoticePattern[] = [];
  for (const [key, text] of Object.entries(en) as [MessageKey, string][]) {
    if (!NOTICE_AREAS.some((area) => key.startsWith(area))) continue;
    const names = [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]!);
    if (names.length === 0) {
      exact.set(text, key);
      continue;
    }
    const source = text
      .split(/\{\w+\}/)
      .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))
      .join("(.+?)");
    patterns.push({ key, pattern: new RegExp(`^${source}$`, "s"), names });
  }
  return { exact, patterns };
}

let known: ReturnType<typeof noticePatterns> | null = null;

// The catalogue text an English notice sentence was written from, with the values of its placeholders as
// they stand in the sentence; null for a sentence no catalogue text matches.
export function matchNotice(text: string): { key: MessageKey; values: Record<string, string> } | null {
  known ??= noticePatterns();
  const key = known.exact.get(text);
  if (key !== undefined) return { key, values: {} };
  for (const { key: patternKey, pattern, names } of known.patterns) {
    const match = pattern?.exec(text);
    if (!match) continue;
    const values: Record<string, string> = {};
    names.forEach((name, index) => (values[name] = match[index + 1] ?? ""));
    return { key: patternKey, values };
  }
  return null;
}

export function localizeNotice(language: UiLanguage, text: string): string {
  if (language === "en") return text;
  const matched = matchNotice(text);
  if (matched === null) return text;
  const values: Record<string, string> = {};
  for (const [name, value] of Object.entries(matched.values)) values[name] = localizeNotice(language, value);
  return translate(language, matched.key, values);
}
