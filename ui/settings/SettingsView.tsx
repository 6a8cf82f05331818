// The Settings screen: the three language preferences, saved through the language context (a new interface
// language applies at once everywhere), the recognition languages, the watched folders, and a summary of
// where the researcher's data lives.
import { useEffect, useRef, type ChangeEvent } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey } from "../i18n/en";
import {
  AI_INPUT_LANGUAGES,
  AI_OUTPUT_LANGUAGES,
  UI_LANGUAGES,
  languageLabelKey,
  normalizePreference,
  type PreferenceName,
} from "../i18n/preferences";
import { CitationSettings } from "../citations/CitationSettings";
import { RecognitionLanguages } from "./RecognitionLanguages";
import { WatchedFolders } from "./WatchedFolders";
import type { ShowNotice } from "../shell/notice";
import "./settings.css";

const SAVE_FAILED = "Unable to save the language preference.";

interface PreferenceRow {
  name: PreferenceName;
  label: MessageKey;
  hint: MessageKey;
  choices: readonly string[];
}

const PREFERENCE_ROWS: readonly PreferenceRow[] = [
  { name: "uiLanguage", label: "settings.uiLanguage", hint: "settings.uiHint", choices: UI_LANGUAGES },
  { name: "aiInputLanguage", label: "settings.aiInput", hint: "settings.aiInputHint", choices: AI_INPUT_LANGUAGES },
  { name: "aiOutputLanguage", label: "settings.aiOutput", hint: "settings.aiOutputHint", choices: AI_OUTPUT_LANGUAGES },
];

export function SettingsView(props: { desktopRuntime: boolean; onNotice: ShowNotice }) {
  const { desktopRuntime, onNotice } = props;
  const { preferences, t, setPreference } = useLanguage();
  // The notice is worded when the save ends, in the language in effect by then (possibly the new one).
  const latestT = useRef(t);
  useEffect(() => {
    latestT.current = t;
  });

  function choose(name: PreferenceName, event: ChangeEvent<HTMLSelectElement>): void {
    // The select offers only allowed values; normalising keeps the types honest without a cast.
    const value = normalizePreference(name, event.target.value);
    setPreference(name, value).then(
      () => onNotice(latestT.current("settings.saved"), "info"),
      (error: unknown) => onNotice(errorText(error, SAVE_FAILED), "error"),
    );
  }

  return (
    <div className="settings-view">
      <section className="content-card settings-card">
        <p className="feature-kicker">{t("settings.kicker")}</p>
        <h2 className="settings-title">{t("settings.title")}</h2>
        <h3 className="settings-section">{t("settings.languageTitle")}</h3>
        {PREFERENCE_ROWS.map((row) => (
          <div className="settings-row" key={row.name}>
            <label htmlFor={`setting-${row.name}`}>
              <strong>{t(row.label)}</strong>
              <small>{t(row.hint)}</small>
            </label>
            <select
              id={`setting-${row.name}`}
              value={preferences[row.name]}
              onChange={(event) => choose(row.name, event)}
            >
              {row.choices.map((choice) => (
                <option key={choice} value={choice}>
                  {t(languageLabelKey(choice))}
                </option>
              ))}
            </select>
          </div>
        ))}
        <div className="settings-row">
          <div className="settings-label">
            <strong>{t("settings.paperLanguage")}</strong>
            <small>{t("settings.paperLanguageValue")}</small>
          </div>
          <span className="settings-value">{t("settings.perPaper")}</span>
        </div>
        {desktopRuntime && <RecognitionLanguages onNotice={onNotice} />}
      </section>

      <WatchedFolders desktopRuntime={desktopRuntime} onNotice={onNotice} />

      {desktopRuntime && <CitationSettings onNotice={onNotice} />}

      <section className="content-card settings-card">
        <p className="feature-kicker">{t("settings.privacyKicker")}</p>
        <h2 className="settings-title">{t("settings.privacyTitle")}</h2>
        <dl className="privacy-rows">
          <div className="settings-row">
            <dt>{t("settings.localDb")}</dt>
            <dd data-testid="privacy-database">{desktopRuntime ? "quorvel.db" : t("settings.desktopRequired")}</dd>
          </div>
          <div className="settings-row">
            <dt>{t("settings.pdfStorage")}</dt>
            <dd>{t("settings.originalPaths")}</dd>
          </div>
          <div className="settings-row">
            <dt>{t("settings.cloud")}</dt>
            <dd>{t("settings.cloudValue")}</dd>
          </div>
        </dl>
      </section>
    </div>
  );
}
