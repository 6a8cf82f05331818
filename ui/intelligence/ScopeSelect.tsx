// Whose papers a tool looks at: the whole Library or one project.
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { useProjectChoices } from "./useProjectChoices";

export function ScopeSelect(props: { projectId: string | null; onChange: (projectId: string | null) => void; onNotice: ShowNotice }) {
  const { t } = useLanguage();
  const projects = useProjectChoices(props.onNotice, "Unable to load the projects.") ?? [];
  return (
    <select
      value={props.projectId ?? ""}
      aria-label={t("intelligence.scope")}
      onChange={(event) => props.onChange(event.target.value === "" ? null : event.target.value)}
    >
      <option value="">{t("intelligence.wholeLibrary")}</option>
      {projects.map((project) => (
        <option key={project.id} value={project.id}>
          {project.title}
        </option>
      ))}
    </select>
  );
}
