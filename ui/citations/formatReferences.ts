// Formatted references from the core's CSL JSON with citeproc-js: one style, one locale, the entries in the
// order the style sorts them, as HTML (for rich-text pasting), plain text or RTF.
import CSL from "citeproc";

export type ReferenceFormat = "html" | "text" | "rtf";

// A CSL JSON item as export_citations writes it; citeproc reads the fields by their CSL names.
export interface CslItem {
  id: string;
  type: string;
  title?: string;
  [field: string]: unknown;
}

export interface StyleSources {
  style: string; // the style's XML
  // The XML of a locale by tag ("en-US", "zh-CN"); null when it is not at hand, and the fallback is used.
  locale: (tag: string) => string | null;
  fallbackLocale: string; // XML of the locale to use for any other tag
}

export interface FormattedReferences {
  entries: string[]; // one per item, in the style's order
  document: string; // the whole bibliography in that format
}

export function formatReferences(
  items: readonly CslItem[],
  sources: StyleSources,
  lang: string,
  format: ReferenceFormat,
): FormattedReferences {
  if (items.length === 0) return { entries: [], document: "" };
  const byId = new Map(items.map((item) => [item.id, item]));
  const engine = new CSL.Engine(
    {
      retrieveLocale: (tag) => sources.locale(tag) ?? sources.fallbackLocale,
      retrieveItem: (id) => byId.get(id),
    },
    sources.style,
    // A style's own default-locale wins over `lang` (GB/T 7714 writes 等 and its dates in Chinese).
    lang,
    false,
  );
  engine.updateItems(items.map((item) => item.id));
  engine.setOutputFormat(format);
  const made = engine.makeBibliography();
  if (made === false) return { entries: [], document: "" };
  const [params, entries] = made;
  const trimmed = entries.map((entry) => (format === "html" ? inlineMargins(entry.trim()) : entry.replace(/\s+$/, "")));
  return { entries: trimmed, document: wrap(format, params.bibstart, params.bibend, trimmed) };
}

// Numeric styles put the number and the reference in two blocks, which a word processor pastes as two
// lines; as inline spans they stay one paragraph.
function inlineMargins(entry: string): string {
  return entry
    .replace(/<div class="csl-left-margin">(.*?)<\/div>/gs, '<span class="csl-left-margin">$1</span> ')
    .replace(/<div class="csl-right-inline">(.*?)<\/div>/gs, '<span class="csl-right-inline">$1</span>');
}

function wrap(format: ReferenceFormat, start: string, end: string, entries: string[]): string {
  switch (format) {
    case "html":
      return `${start}${entries.join("\n")}\n${end}`;
    case "rtf":
      // A document word processors open: the entries as paragraphs, Unicode escapes as citeproc wrote them.
      return `{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\f0\\fs24\n${entries.join("\\par\n")}\\par\n}\n`;
    case "text":
      return `${entries.join("\n")}\n`;
  }
}

// A whole HTML page for a saved bibliography: the entries in UTF-8 with a title.
export function htmlDocument(body: string, title: string, lang: string): string {
  const escaped = title.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  return `<!DOCTYPE html>\n<html lang="${lang}">\n<head>\n<meta charset="utf-8">\n<title>${escaped}</title>\n</head>\n<body>\n${body}\n</body>\n</html>\n`;
}

// The locale a style sets for itself (GB/T 7714 sets zh-CN), which citeproc uses over the chosen one.
export function styleDefaultLocale(styleXml: string): string | null {
  const match = /<style\b[^>]*\bdefault-locale="([^"]+)"/.exec(styleXml);
  return match?.[1] ?? null;
}

// The locale a style is read in when Settings left it to the interface language.
export function localeForInterface(uiLanguage: string): string {
  if (uiLanguage === "zh-Hans") return "zh-CN";
  if (uiLanguage === "zh-Hant") return "zh-TW";
  return "en-US";
}

export const CITATION_LOCALES = ["en-US", "zh-CN", "zh-TW"] as const;
export type CitationLocale = (typeof CITATION_LOCALES)[number];
