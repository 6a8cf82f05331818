// A paper's citation key in its drawer: the key it was given, which the researcher may change (documents
// cite it, so it changes only here); before its first export, the key it would get, offered as a hint and
// given only when the researcher saves a key or exports the paper.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import { readCitationKey, setCitationKey } from "./citationCalls";
import type { ShowNotice } from "../shell/notice";

export function CitationKeyField(props: { paperId: string; onNotice: ShowNotice }) {
  const { t } = useLanguage();
  const { paperId, onNotice } = props;
  const [key, setKey] = useState<string | null>(null);
  const [proposed, setProposed] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let current = true;
    readCitationKey(paperId).then(
      (state) => {
        if (!current) return;
        setKey(state.key);
        setProposed(state.proposed);
        setDraft(state.key ?? "");
      },
      () => current && setProposed(null),
    );
    return () => {
      current = false;
    };
  }, [paperId]);

  async function save() {
    setBusy(true);
    try {
      const next = draft.trim();
      await setCitationKey(paperId, next);
      setKey(next);
      setDraft(next);
      onNotice(t("details.keySaved", { key: next }), "info");
    } catch (error) {
      onNotice(errorText(error, "Unable to save the citation key."), "error");
    } finally {
      setBusy(false);
    }
  }

  if (key === null && proposed === null) return null;
  return (
    <div className="details-row citation-key-row">
      <label className="details-field">
        <span>{t("details.citationKey")}</span>
        <input
          value={draft}
          spellCheck={false}
          placeholder={key === null ? (proposed ?? "") : ""}
          onChange={(event) => setDraft(event.target.value)}
        />
      </label>
      <button type="button" className="tertiary-action" disabled={busy || draft.trim() === "" || draft.trim() === key} onClick={() => void save()}>
        {t("details.saveKey")}
      </button>
    </div>
  );
}
