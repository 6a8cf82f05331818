// One open project: its title, research question and description with edit, archive and delete, then three
// tabs: its papers, the literature matrix over them, and its notes. A paper's Research Card opens over the
// workspace; closing it loads the matrix again, so edits made in the card show there.
import { useState } from "react";
import { errorText } from "../bridge/errors";
import { ResearchCardView } from "../card/ResearchCardView";
import { useLanguage } from "../i18n/LanguageContext";
import type { CollectionSummary, LibraryPaper } from "../library/libraryTypes";
import type { ShowNotice } from "../shell/notice";
import { LiteratureMatrix } from "./LiteratureMatrix";
import type { OpenPaper } from "./MatrixTable";
import { archiveProject, confirmWarning, deleteProject, updateProject, type Project, type ProjectFields } from "./projectCalls";
import { ProjectForm } from "./ProjectForm";
import { ProjectNotes } from "./ProjectNotes";
import { ProjectPapers } from "./ProjectPapers";

type Tab = "papers" | "matrix" | "notes";

interface ProjectWorkspaceProps {
  project: Project;
  papers: readonly LibraryPaper[];
  collections: readonly CollectionSummary[];
  onBack: () => void;
  onChanged: () => Promise<void>;
  onDeleted: () => void;
  onOpenPaper: OpenPaper;
  onNotice: ShowNotice;
}

export function ProjectWorkspace(props: ProjectWorkspaceProps) {
  const { t, tn, preferences } = useLanguage();
  const { project, onNotice, onChanged } = props;
  const format = new Intl.NumberFormat(preferences.uiLanguage);
  const [tab, setTab] = useState<Tab>("papers");
  const [editing, setEditing] = useState(false);
  const [cardPaperId, setCardPaperId] = useState<string | null>(null);
  // Bumped whenever the papers or their cards change, so the lists and the matrix load again.
  const [version, setVersion] = useState(0);

  async function save(fields: ProjectFields): Promise<boolean> {
    try {
      await updateProject(project.id, fields);
      setEditing(false);
      onNotice(t("projects.saved"), "info");
      await onChanged();
      return true;
    } catch (error) {
      onNotice(errorText(error, "Unable to save the project."), "error");
      return false;
    }
  }

  async function archive() {
    try {
      await archiveProject(project.id, !project.archived);
      onNotice(t(project.archived ? "projects.restored" : "projects.archivedNotice"), "info");
      await onChanged();
    } catch (error) {
      onNotice(errorText(error, "Unable to change the project."), "error");
    }
  }

  async function remove() {
    const confirmed = await confirmWarning(
      t("projects.deleteTitle"),
      t("projects.deleteMessage", { title: project.title }),
      t("projects.delete"),
      t("dialog.cancel"),
    ).catch(() => false);
    if (!confirmed) return;
    try {
      await deleteProject(project.id);
      onNotice(t("projects.deleted"), "info");
      props.onDeleted();
    } catch (error) {
      onNotice(errorText(error, "Unable to delete the project."), "error");
    }
  }

  const papersChanged = async () => {
    setVersion((value) => value + 1);
    await onChanged();
  };

  const TABS: ReadonlyArray<{ id: Tab; label: string }> = [
    { id: "papers", label: tn("projects.tabPapers", project.paperCount, { count: format.format(project.paperCount) }) },
    { id: "matrix", label: t("projects.tabMatrix") },
    { id: "notes", label: tn("projects.tabNotes", project.noteCount, { count: format.format(project.noteCount) }) },
  ];

  return (
    <div className="project-workspace">
      <button type="button" className="project-back" onClick={props.onBack}>
        ← {t("projects.all")}
      </button>
      <section className="content-card project-header" aria-label={project.title}>
        {editing ? (
          <ProjectForm
            initial={{
              title: project.title,
              description: project.description ?? "",
              researchQuestion: project.researchQuestion ?? "",
            }}
            submitLabel={t("projects.save")}
            onSubmit={save}
            onCancel={() => setEditing(false)}
          />
        ) : (
          <>
            <div className="project-header-text">
              <p className="feature-kicker">
                {t("projects.kickerOne")}
                {project.archived && <span className="project-pill">{t("projects.archivedPill")}</span>}
              </p>
              <h2 className="project-heading">{project.title}</h2>
              {project.researchQuestion && (
                <p className="project-question">
                  <span>{t("projects.fieldQuestion")}</span>
                  {project.researchQuestion}
                </p>
              )}
              {project.description && <p className="project-description">{project.description}</p>}
            </div>
            <div className="project-header-actions">
              <button type="button" className="tertiary-action" onClick={() => setEditing(true)}>
                {t("projects.edit")}
              </button>
              <button type="button" className="tertiary-action" onClick={() => void archive()}>
                {t(project.archived ? "projects.restore" : "projects.archive")}
              </button>
              <button type="button" className="danger-action" onClick={() => void remove()}>
                {t("projects.delete")}
              </button>
            </div>
          </>
        )}
      </section>

      <div className="project-tabs" role="tablist" aria-label={t("projects.tabsLabel")}>
        {TABS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            id={`project-tab-${entry.id}`}
            aria-selected={tab === entry.id}
            aria-controls="project-tab-panel"
            className={tab === entry.id ? "project-tab active" : "project-tab"}
            onClick={() => setTab(entry.id)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      <div id="project-tab-panel" role="tabpanel" aria-labelledby={`project-tab-${tab}`} className="content-card project-panel">
        {tab === "papers" ? (
          <ProjectPapers
            project={project}
            papers={props.papers}
            collections={props.collections}
            version={version}
            onChanged={papersChanged}
            onOpenCard={setCardPaperId}
            onNotice={onNotice}
          />
        ) : tab === "matrix" ? (
          <LiteratureMatrix
            source={{ projectId: project.id }}
            sourceName={project.title}
            version={version}
            onOpenPaper={props.onOpenPaper}
            onOpenCard={setCardPaperId}
            onNotice={onNotice}
          />
        ) : (
          <ProjectNotes projectId={project.id} onChanged={onChanged} onNotice={onNotice} />
        )}
      </div>
      {cardPaperId !== null && (
        <ResearchCardView
          paperId={cardPaperId}
          onClose={() => {
            setCardPaperId(null);
            setVersion((value) => value + 1);
          }}
          onOpenPaper={props.onOpenPaper}
          onNotice={onNotice}
        />
      )}
    </div>
  );
}
