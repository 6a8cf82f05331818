// Plural forms of counted texts. A counted text is stored as "<base>.<form>" where <form> is an
// Intl.PluralRules category ("one", "other", ...); English has "one" and "other", Chinese only "other".
import type { UiLanguage } from "./preferences";

export type PluralForm = Intl.LDMLPluralRule;

const rulesByLanguage = new Map<UiLanguage, Intl.PluralRules>();

function rulesFor(language: UiLanguage): Intl.PluralRules {
  let rules = rulesByLanguage.get(language);
  if (rules === undefined) {
    rules = new Intl.PluralRules(language);
    rulesByLanguage.set(language, rules);
  }
  return rules;
}

// The form `count` takes in `language`. A count that is not a finite number takes "other".
export function pluralForm(language: UiLanguage, count: number): PluralForm {
  return Number.isFinite(count) ? rulesFor(language).select(count) : "other";
}

// The key of the form of `base` for `count`; "<base>.other" when `hasKey` says the selected form is not
// written (a catalogue may leave out a form its language never selects).
export function pluralKey(
  language: UiLanguage,
  base: string,
  count: number,
  hasKey: (key: string) => boolean,
): string {
  const key = `${base}.${pluralForm(language, count)}`;
  return hasKey(key) ? key : `${base}.other`;
}
