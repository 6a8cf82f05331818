// Messages that come from the core as English sentences, shown in the interface language. A sentence the
// catalogues know is translated (its details too, where they are known); a detail that stays untranslated,
// or a whole sentence no catalogue knows, is kept aside as the detail a disclosure shows under a translated
// lead, so an unknown English text never stands alone in a Chinese interface.
import type { UiLanguage } from "./preferences";
import { localizeNotice, matchNotice, translate } from "./translate";

export interface MessageParts {
  text: string;
  // The core's own words, for the researcher who wants them (and for a bug report); null when none is left.
  detail: string | null;
}

// Placeholders that hold a library's or the operating system's own text rather than the researcher's data.
const DETAIL_NAMES = new Set(["detail"]);

// A catalogue text with its raw detail left out: "Unable to read PDF: {detail}" reads "Unable to read PDF".
function withoutDetail(text: string): string {
  return text.replace(/[\s:：,，(（]+$/u, "").trim();
}

function translated(language: UiLanguage, text: string): MessageParts | null {
  const matched = matchNotice(text);
  if (matched === null) return null;
  const values: Record<string, string> = {};
  let detail: string | null = null;
  for (const [name, value] of Object.entries(matched.values)) {
    const local = localizeNotice(language, value);
    if (DETAIL_NAMES.has(name) && local === value && matchNotice(value) === null) {
      detail = value;
      values[name] = "";
    } else {
      values[name] = local;
    }
  }
  const full = translate(language, matched.key, values);
  return { text: detail === null ? full : withoutDetail(full), detail };
}

// A sentence that came from the core. `lead` (in the interface language) stands for it when no catalogue
// knows it. In English the sentence is its own text.
export function localizeCoreMessage(language: UiLanguage, text: string, lead: string): MessageParts {
  if (language === "en") return { text, detail: null };
  return translated(language, text) ?? { text: lead, detail: text };
}

// A notice line: the screens' own texts (already in the interface language, or English sentences of the
// catalogues) and the core's messages, for which `coreLead` gives the lead of the action that failed.
export function describeNotice(
  language: UiLanguage,
  text: string,
  coreLead: (text: string) => string | undefined = () => undefined,
): MessageParts {
  if (language === "en") return { text, detail: null };
  const known = translated(language, text);
  if (known !== null) return known;
  const lead = coreLead(text);
  return lead === undefined ? { text, detail: null } : { text: localizeNotice(language, lead), detail: text };
}
