// The fields of a project: title (required), description and research question. Used to create a project
// and to edit one; the caller decides what saving does.
import { useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { ProjectFields } from "./projectCalls";

export const TITLE_MAX = 200;

interface ProjectFormProps {
  initial: ProjectFields;
  submitLabel: string;
  onSubmit: (fields: ProjectFields) => Promise<boolean>;
  onCancel: () => void;
}

export function ProjectForm(props: ProjectFormProps) {
  const { t } = useLanguage();
  const [fields, setFields] = useState<ProjectFields>(props.initial);
  const [busy, setBusy] = useState(false);
  const set = (name: keyof ProjectFields) => (event: { target: { value: string } }) =>
    setFields((current) => ({ ...current, [name]: event.target.value }));

  async function submit() {
    if (busy) return;
    setBusy(true);
    try {
      await props.onSubmit(fields);
    } finally {
      setBusy(false);
    }
  }

  return (
    <form
      className="project-form"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <label>
        <span>{t("projects.fieldTitle")}</span>
        <input value={fields.title} maxLength={TITLE_MAX} required onChange={set("title")} />
      </label>
      <label>
        <span>{t("projects.fieldQuestion")}</span>
        <textarea rows={2} value={fields.researchQuestion} onChange={set("researchQuestion")} />
      </label>
      <label>
        <span>{t("projects.fieldDescription")}</span>
        <textarea rows={3} value={fields.description} onChange={set("description")} />
      </label>
      <div className="project-form-actions">
        <button type="button" className="tertiary-action" onClick={props.onCancel}>
          {t("dialog.cancel")}
        </button>
        <button type="submit" className="primary-action" disabled={busy || fields.title.trim() === ""}>
          {props.submitLabel}
        </button>
      </div>
    </form>
  );
}
