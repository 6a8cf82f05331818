// Whose papers a tool looks at: the whole Library or one project.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { listProjectChoices, type ProjectChoice } from "./intelligenceCalls";

export function ScopeSelect(props: { projectId: string | null; onChange: (projectId: string | null) => void; onNotice: ShowNotice }) {
  const { t } = useLanguage();
  const [projects, setProjects] = useState<ProjectChoice[]>([]);
  const { onNotice } = props;
  useEffect(() => {
    let live = true;
    listProjectChoices().then(
      (found) => live && setProjects(found),
      (error: unknown) => live && onNotice(errorText(error, "Unable to load the projects."), "error"),
    );
    return () => {
      live = false;
    };
  }, [onNotice]);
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
