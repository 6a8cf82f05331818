// A gap the researcher writes: its type, title, description, boundary and why it matters. It is saved
// at once and never replaced by a run of the rules.
import { useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { createGap, GAP_TYPES, type Gap, type GapType } from "./gapCalls";
import { GAP_TYPE_LABEL } from "./gapTexts";

export function GapWriter(props: { projectId: string; onAdded: (gap: Gap) => Promise<void>; onCancel: () => void; onNotice: ShowNotice }) {
  const { t } = useLanguage();
  const [gapType, setGapType] = useState<GapType>("relationship");
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [boundary, setBoundary] = useState("");
  const [whyItMatters, setWhyItMatters] = useState("");
  const [busy, setBusy] = useState(false);

  async function add() {
    setBusy(true);
    try {
      await props.onAdded(await createGap(props.projectId, { gapType, title, description, boundary, whyItMatters }));
    } catch (error) {
      props.onNotice(errorText(error, "Unable to change the gap."), "error");
    } finally {
      setBusy(false);
    }
  }

  return (
    <form
      className="gap-writer"
      aria-label={t("gaps.write")}
      onSubmit={(event) => {
        event.preventDefault();
        void add();
      }}
    >
      <label>
        <span>{t("gaps.typeFilter")}</span>
        <select value={gapType} onChange={(event) => setGapType(event.target.value as GapType)}>
          {GAP_TYPES.map((type) => (
            <option key={type} value={type}>
              {t(GAP_TYPE_LABEL[type])}
            </option>
          ))}
        </select>
      </label>
      <label className="wide">
        <span>{t("gaps.titleField")}</span>
        <input value={title} maxLength={500} onChange={(event) => setTitle(event.target.value)} />
      </label>
      <label className="wide">
        <span>{t("gaps.descriptionField")}</span>
        <textarea rows={2} value={description} onChange={(event) => setDescription(event.target.value)} />
      </label>
      <label>
        <span>{t("gaps.boundaryField")}</span>
        <input value={boundary} onChange={(event) => setBoundary(event.target.value)} />
      </label>
      <label>
        <span>{t("gaps.whyField")}</span>
        <input value={whyItMatters} onChange={(event) => setWhyItMatters(event.target.value)} />
      </label>
      <div className="gap-writer-actions">
        <button type="submit" className="primary-action" disabled={busy || title.trim() === ""}>
          {t("gaps.add")}
        </button>
        <button type="button" className="tertiary-action" onClick={props.onCancel}>
          {t("gaps.cancel")}
        </button>
      </div>
    </form>
  );
}
