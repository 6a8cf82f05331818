// A message that may hold the core's words: in the interface language where the catalogues know it, else
// under the lead of the action that failed, with the core's words in a disclosure.
import { coreMessageLead } from "../bridge/errors";
import { describeNotice } from "../i18n/coreMessages";
import { useLanguage } from "../i18n/LanguageContext";

export function MessageText(props: { text: string; detail?: string | null; className?: string }) {
  const { t, preferences } = useLanguage();
  const parts = describeNotice(preferences.uiLanguage, props.text, coreMessageLead);
  const detail = [parts.detail, props.detail ?? null].filter((text) => text !== null).join("\n");
  return (
    <div className={props.className}>
      <span>{parts.text}</span>
      {detail !== "" && (
        <details className="notice-detail">
          <summary>{t("app.noticeDetail")}</summary>
          <p>{detail}</p>
        </details>
      )}
    </div>
  );
}
