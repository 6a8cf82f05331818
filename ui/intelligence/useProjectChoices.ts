// The projects a research tool may work on, archived ones too, loaded when the tool opens; null until they
// come. `choose` sees them once loaded, to pick the tool's first project; a failure shows `failure`.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import type { ShowNotice } from "../shell/notice";
import { listProjectChoices, type ProjectChoice } from "./intelligenceCalls";

export function useProjectChoices(
  onNotice: ShowNotice,
  failure: string,
  choose?: (found: ProjectChoice[]) => void,
): ProjectChoice[] | null {
  const [projects, setProjects] = useState<ProjectChoice[] | null>(null);
  // The first choice given stays: the tools choose through state setters, which never change, so a new
  // function each render must not load the projects again.
  const [chosen] = useState(() => choose);
  useEffect(() => {
    let live = true;
    listProjectChoices().then(
      (found) => {
        if (!live) return;
        setProjects(found);
        chosen?.(found);
      },
      (error: unknown) => live && onNotice(errorText(error, failure), "error"),
    );
    return () => {
      live = false;
    };
  }, [onNotice, failure, chosen]);
  return projects;
}
