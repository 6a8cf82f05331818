// A project's papers: the list with each paper's card and removal from the project (the paper stays in the
// Library), and "Add papers", which picks them from the Library by collection, search text or one by one.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { CollectionSummary, LibraryPaper } from "../library/libraryTypes";
import type { ShowNotice } from "../shell/notice";
import { PaperPicker } from "./PaperPicker";
import { listProjectPapers, setProjectPapers, type Project, type ProjectPaper } from "./projectCalls";

interface ProjectPapersProps {
  project: Project;
  papers: readonly LibraryPaper[];
  collections: readonly CollectionSummary[];
  version: number;
  onChanged: () => Promise<void>;
  onOpenCard: (paperId: string) => void;
  onNotice: ShowNotice;
}

export function ProjectPapers(props: ProjectPapersProps) {
  const { t, tn } = useLanguage();
  const { project, onNotice } = props;
  const [members, setMembers] = useState<ProjectPaper[] | null>(null);
  const [picking, setPicking] = useState(false);

  useEffect(() => {
    let live = true;
    listProjectPapers(project.id).then(
      (found) => live && setMembers(found),
      (error: unknown) => live && onNotice(errorText(error, "Unable to load the project's papers."), "error"),
    );
    return () => {
      live = false;
    };
  }, [project.id, props.version, onNotice]);

  async function change(add: readonly string[], remove: readonly string[]): Promise<boolean> {
    try {
      const outcome = await setProjectPapers(project.id, add, remove);
      if (add.length > 0) onNotice(tn("projects.papersAdded", outcome.added), "info");
      else onNotice(tn("projects.papersRemoved", outcome.removed), "info");
      await props.onChanged();
      return true;
    } catch (error) {
      onNotice(errorText(error, "Unable to change the project's papers."), "error");
      return false;
    }
  }

  const authorsOf = new Map(props.papers.map((paper) => [paper.id, paper.authors]));
  return (
    <div className="project-papers">
      <div className="project-panel-head">
        <div>
          <h3>{tn("projects.paperCount", members?.length ?? project.paperCount)}</h3>
          <p className="muted">{t("projects.papersDesc")}</p>
        </div>
        <button type="button" className="primary-action" onClick={() => setPicking(true)}>
          ＋ {t("projects.addPapers")}
        </button>
      </div>
      {members !== null && members.length === 0 ? (
        <p className="empty-line">{t("projects.noPapers")}</p>
      ) : (
        <ul className="project-paper-list">
          {(members ?? []).map((paper) => {
            const authors = authorsOf.get(paper.paperId) ?? [];
            return (
              <li key={paper.paperId} className="project-paper" data-paper-id={paper.paperId}>
                <div className="project-paper-text">
                  <strong>{paper.title}</strong>
                  <span className="muted">
                    {[authors.join(", "), paper.year === null ? "" : String(paper.year)].filter(Boolean).join(" · ")}
                  </span>
                </div>
                <button type="button" className="tertiary-action" onClick={() => props.onOpenCard(paper.paperId)}>
                  {t("library.card")}
                </button>
                <button
                  type="button"
                  className="tertiary-action"
                  aria-label={t("projects.removePaperLabel", { title: paper.title })}
                  onClick={() => void change([], [paper.paperId])}
                >
                  {t("projects.removePaper")}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {picking && (
        <PaperPicker
          papers={props.papers}
          collections={props.collections}
          memberIds={new Set((members ?? []).map((paper) => paper.paperId))}
          onAdd={async (ids) => {
            const done = await change(ids, []);
            if (done) setPicking(false);
          }}
          onClose={() => setPicking(false)}
        />
      )}
    </div>
  );
}
