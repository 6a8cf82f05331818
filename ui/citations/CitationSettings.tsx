// Settings for formatted citations: the style (the shipped set) and the locale its terms and dates are
// written in (the interface language's unless chosen), with a sample reference in the choice.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey } from "../i18n/en";
import {
  listCitationStyles,
  readCitationLocale,
  readCitationSettings,
  readCitationStyle,
  writeCitationSetting,
  type CitationSettings as Choice,
} from "./citationCalls";
import { CITATION_LOCALES, formatReferences, localeForInterface, styleDefaultLocale, type CslItem } from "./formatReferences";
import type { ShowNotice } from "../shell/notice";
import "./citations.css";

const STYLE_LABELS: Record<string, MessageKey> = {
  apa: "citationStyle.apa",
  "chicago-author-date": "citationStyle.chicago",
  ieee: "citationStyle.ieee",
  nature: "citationStyle.nature",
  "harvard-cite-them-right": "citationStyle.harvard",
  "china-national-standard-gb-t-7714-2015-numeric": "citationStyle.gbtNumeric",
  "china-national-standard-gb-t-7714-2015-author-date": "citationStyle.gbtAuthorDate",
};

const LOCALE_LABELS: Record<string, MessageKey> = {
  "en-US": "citationLocale.enUS",
  "zh-CN": "citationLocale.zhCN",
  "zh-TW": "citationLocale.zhTW",
};

const SAMPLE: CslItem[] = [
  {
    id: "sample",
    type: "article-journal",
    title: "Calibrated trust in decision aids",
    author: [
      { family: "García", given: "Ana" },
      { family: "Zhang", given: "Wei" },
    ],
    issued: { "date-parts": [[2021]] },
    "container-title": "Journal of Trust Research",
    volume: "12",
    issue: "3",
    page: "45-67",
    DOI: "10.5555/jtr.2021.045",
  },
];

export function CitationSettings(props: { onNotice: ShowNotice }) {
  const { t, preferences } = useLanguage();
  const { onNotice } = props;
  const [styles, setStyles] = useState<string[]>([]);
  const [choice, setChoice] = useState<Choice | null>(null);
  const [sample, setSample] = useState("");

  useEffect(() => {
    Promise.all([listCitationStyles(), readCitationSettings()]).then(
      ([names, settings]) => {
        setStyles(names);
        setChoice(settings);
      },
      (error: unknown) => onNotice(errorText(error, "Unable to read the citation style."), "error"),
    );
  }, [onNotice]);

  const locale = choice?.locale ?? localeForInterface(preferences.uiLanguage);
  useEffect(() => {
    if (choice === null) return;
    let current = true;
    (async () => {
      const style = await readCitationStyle(choice.style);
      const own = styleDefaultLocale(style.xml);
      const tags = [...new Set([locale, "en-US", ...(own === null ? [] : [own])])];
      const locales = new Map<string, string>();
      for (const tag of tags) locales.set(tag, (await readCitationLocale(tag)).xml);
      const english = locales.get("en-US") ?? "";
      const made = formatReferences(SAMPLE, { style: style.xml, locale: (tag) => locales.get(tag) ?? null, fallbackLocale: english }, locale, "html");
      if (current) setSample(made.entries[0] ?? "");
    })().catch(() => current && setSample(""));
    return () => {
      current = false;
    };
  }, [choice, locale]);

  function save(key: "citation_style" | "citation_locale", value: string | null) {
    if (choice === null) return;
    const next = key === "citation_style" ? { ...choice, style: value ?? "apa" } : { ...choice, locale: value };
    setChoice(next);
    writeCitationSetting(key, value).then(
      () => onNotice(t("settings.saved"), "info"),
      (error: unknown) => onNotice(errorText(error, "Unable to save the citation style."), "error"),
    );
  }

  if (choice === null) return null;
  return (
    <section className="content-card settings-card" aria-labelledby="citation-settings-title">
      <p className="feature-kicker">{t("citationSettings.kicker")}</p>
      <h2 className="settings-title" id="citation-settings-title">
        {t("citationSettings.title")}
      </h2>
      <div className="settings-row">
        <label htmlFor="setting-citation-style">
          <strong>{t("citationSettings.style")}</strong>
          <small>{t("citationSettings.styleHint")}</small>
        </label>
        <select id="setting-citation-style" value={choice.style} onChange={(event) => save("citation_style", event.target.value)}>
          {!styles.includes(choice.style) && <option value={choice.style}>{choice.style}</option>}
          {styles.map((name) => (
            <option key={name} value={name}>
              {STYLE_LABELS[name] === undefined ? name : t(STYLE_LABELS[name])}
            </option>
          ))}
        </select>
      </div>
      <div className="settings-row">
        <label htmlFor="setting-citation-locale">
          <strong>{t("citationSettings.locale")}</strong>
          <small>{t("citationSettings.localeHint")}</small>
        </label>
        <select
          id="setting-citation-locale"
          value={choice.locale ?? ""}
          onChange={(event) => save("citation_locale", event.target.value === "" ? null : event.target.value)}
        >
          <option value="">{t("citationLocale.interface")}</option>
          {CITATION_LOCALES.map((tag) => (
            <option key={tag} value={tag}>
              {t(LOCALE_LABELS[tag] ?? "citationLocale.enUS")}
            </option>
          ))}
        </select>
      </div>
      {sample !== "" && (
        <div className="settings-row citation-sample">
          <div className="settings-label">
            <strong>{t("citationSettings.sample")}</strong>
          </div>
          {/* citeproc's own HTML of a fixed sample entry: no researcher text in it. */}
          <div className="citation-sample-text" data-testid="citation-sample" dangerouslySetInnerHTML={{ __html: sample }} />
        </div>
      )}
    </section>
  );
}
