// Looks a text up by key in the interface language's catalogue and fills in its {placeholders}.
// Lookup never fails: a key missing from that catalogue falls back to English, and then to the key itself.
import { en, type MessageKey } from "./en";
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
