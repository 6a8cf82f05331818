// Formatted references of Library papers in the style and locale Settings chose: the core's CSL JSON run
// through citeproc with the style's XML and every locale it may ask for, read before formatting (citeproc
// asks for them synchronously).
import {
  cslItems,
  readCitationLocale,
  readCitationSettings,
  readCitationStyle,
} from "./citationCalls";
import {
  formatReferences,
  localeForInterface,
  styleDefaultLocale,
  type FormattedReferences,
  type ReferenceFormat,
} from "./formatReferences";

const FALLBACK_LOCALE = "en-US";

// A bare language ("zh", "en") as the full tag of its shipped locale.
function fullTag(tag: string): string {
  if (tag === "zh") return "zh-CN";
  if (tag === "en") return "en-US";
  return tag;
}

export interface CitationChoice {
  style: string;
  locale: string;
}

export async function citationChoice(uiLanguage: string): Promise<CitationChoice> {
  const settings = await readCitationSettings();
  return { style: settings.style, locale: settings.locale ?? localeForInterface(uiLanguage) };
}

export async function formattedPapers(
  paperIds: readonly string[],
  format: ReferenceFormat,
  uiLanguage: string,
): Promise<FormattedReferences> {
  const choice = await citationChoice(uiLanguage);
  const [style, items] = await Promise.all([readCitationStyle(choice.style), cslItems(paperIds)]);
  const tags = new Set([choice.locale, FALLBACK_LOCALE]);
  const own = styleDefaultLocale(style.xml);
  if (own !== null) tags.add(fullTag(own));
  const loaded = new Map<string, string>();
  await Promise.all(
    [...tags].map(async (tag) => {
      try {
        loaded.set(tag, (await readCitationLocale(tag)).xml);
      } catch {
        // A locale that is not installed falls back to English.
      }
    }),
  );
  const fallback = loaded.get(FALLBACK_LOCALE) ?? (await readCitationLocale(FALLBACK_LOCALE)).xml;
  return formatReferences(
    items,
    { style: style.xml, locale: (tag) => loaded.get(fullTag(tag)) ?? null, fallbackLocale: fallback },
    choice.locale,
    format,
  );
}
