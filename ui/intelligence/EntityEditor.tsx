// The details of one theory or variable: rename (the old name stays as an alias), its description or
// definition, its aliases, what the tool shows of its use (children), and merging others into it.
import { useEffect, useState, type ReactNode } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { updateEntity } from "./intelligenceCalls";

interface EntityFacts {
  id: string;
  name: string;
  description: string | null;
  aliases: string[];
}

interface EntityEditorProps {
  kind: "theory" | "variable";
  entity: EntityFacts;
  others: readonly { id: string; name: string }[];
  children: ReactNode;
  onChanged: () => Promise<void>;
  onMerge: (mergeIds: string[]) => void;
  onNotice: ShowNotice;
}

export function EntityEditor(props: EntityEditorProps) {
  const { t } = useLanguage();
  const { entity, kind, onNotice } = props;
  const [name, setName] = useState(entity.name);
  const [description, setDescription] = useState(entity.description ?? "");
  const [mergeId, setMergeId] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    setName(entity.name);
    setDescription(entity.description ?? "");
    setMergeId("");
  }, [entity.id, entity.name, entity.description]);

  async function save() {
    const change: { name?: string; description?: string } = {};
    if (name.trim() !== entity.name) change.name = name.trim();
    if (description !== (entity.description ?? "")) change.description = description;
    if (change.name === undefined && change.description === undefined) return;
    setBusy(true);
    try {
      await updateEntity(kind, entity.id, change);
      onNotice(t("intelligence.saved"), "info");
      await props.onChanged();
    } catch (error) {
      onNotice(errorText(error, "Unable to save the change."), "error");
    } finally {
      setBusy(false);
    }
  }

  const describeLabel = t(kind === "theory" ? "intelligence.description" : "intelligence.definition");
  return (
    <section className="entity-editor" aria-label={entity.name}>
      <div className="entity-fields">
        <label>
          <span>{t("intelligence.name")}</span>
          <input value={name} onChange={(event) => setName(event.target.value)} />
        </label>
        <label>
          <span>{describeLabel}</span>
          <textarea rows={2} value={description} onChange={(event) => setDescription(event.target.value)} />
        </label>
        <button
          type="button"
          className="primary-action"
          disabled={busy || name.trim() === "" || (name.trim() === entity.name && description === (entity.description ?? ""))}
          onClick={() => void save()}
        >
          {t("projects.save")}
        </button>
      </div>
      <p className="entity-aliases">
        <span>{t("intelligence.aliases")}</span>
        {entity.aliases.length === 0 ? (
          <span className="muted">—</span>
        ) : (
          entity.aliases.map((alias) => (
            <span key={alias} className="alias-pill">
              {alias}
            </span>
          ))
        )}
      </p>
      {props.children}
      {props.others.length > 0 && (
        <div className="entity-merge">
          <select value={mergeId} aria-label={t("intelligence.mergeChoose")} onChange={(event) => setMergeId(event.target.value)}>
            <option value="">{t("intelligence.mergeChoose")}</option>
            {props.others.map((other) => (
              <option key={other.id} value={other.id}>
                {other.name}
              </option>
            ))}
          </select>
          <button type="button" className="tertiary-action" disabled={mergeId === ""} onClick={() => props.onMerge([mergeId])}>
            {t("intelligence.mergeInto", { name: entity.name })}
          </button>
        </div>
      )}
    </section>
  );
}
