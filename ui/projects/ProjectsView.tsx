// The Projects destination: the researcher's projects with their paper counts, a form for a new one, and the
// open project's workspace (papers, literature matrix, notes). A paper serves any number of projects; a
// project only refers to Library papers, so deleting one leaves its papers in the Library.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import type { MessageKey } from "../i18n/en";
import { useLanguage } from "../i18n/LanguageContext";
import type { CollectionSummary, LibraryPaper } from "../library/libraryTypes";
import type { ShowNotice } from "../shell/notice";
import type { OpenPaper } from "./MatrixTable";
import { createProject, listProjects, type Project, type ProjectFields } from "./projectCalls";
import { ProjectForm } from "./ProjectForm";
import { ProjectWorkspace } from "./ProjectWorkspace";
import "./projects.css";

const PRINCIPLES: ReadonlyArray<{ number: string; text: MessageKey }> = [
  { number: "01", text: "projects.p1" },
  { number: "02", text: "projects.p2" },
  { number: "03", text: "projects.p3" },
];

const EMPTY_FIELDS: ProjectFields = { title: "", description: "", researchQuestion: "" };

export interface ProjectsViewProps {
  desktopRuntime: boolean;
  papers: readonly LibraryPaper[];
  collections: readonly CollectionSummary[];
  onOpenPaper: OpenPaper;
  onLibraryChanged: () => Promise<void>;
  onNotice: ShowNotice;
}

export function ProjectsView(props: ProjectsViewProps) {
  const { t, tn, preferences } = useLanguage();
  const { onNotice, onLibraryChanged } = props;
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [creating, setCreating] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const [showArchived, setShowArchived] = useState(false);

  const reload = useCallback(async () => {
    if (!props.desktopRuntime) {
      setProjects([]);
      return;
    }
    try {
      setProjects(await listProjects());
    } catch (error) {
      onNotice(errorText(error, "Unable to load the projects."), "error");
      setProjects((current) => current ?? []);
    }
  }, [props.desktopRuntime, onNotice]);

  useEffect(() => {
    void reload();
  }, [reload]);

  // Changing a project's papers changes the Library's project guard and counts too.
  const changed = useCallback(async () => {
    await reload();
    await onLibraryChanged();
  }, [reload, onLibraryChanged]);

  async function create(fields: ProjectFields): Promise<boolean> {
    try {
      const project = await createProject(fields);
      setCreating(false);
      onNotice(t("projects.created"), "info");
      await changed();
      setOpenId(project.id);
      return true;
    } catch (error) {
      onNotice(errorText(error, "Unable to create the project."), "error");
      return false;
    }
  }

  const open = projects?.find((project) => project.id === openId);
  if (open) {
    return (
      <ProjectWorkspace
        project={open}
        papers={props.papers}
        collections={props.collections}
        onBack={() => setOpenId(null)}
        onChanged={changed}
        onDeleted={() => {
          setOpenId(null);
          void changed();
        }}
        onOpenPaper={props.onOpenPaper}
        onNotice={onNotice}
      />
    );
  }

  const active = (projects ?? []).filter((project) => !project.archived);
  const archived = (projects ?? []).filter((project) => project.archived);
  const listed = showArchived ? [...active, ...archived] : active;
  const dates = new Intl.DateTimeFormat(preferences.uiLanguage, { dateStyle: "medium" });
  const numbers = new Intl.NumberFormat(preferences.uiLanguage);

  return (
    <div className="projects-view">
      <section className="content-card projects-intro">
        <div>
          <p className="feature-kicker">{t("projects.kicker")}</p>
          <h2 className="projects-title">{t("projects.title")}</h2>
          <p className="projects-desc">{t("projects.desc")}</p>
          <ol className="projects-principles">
            {PRINCIPLES.map((principle) => (
              <li key={principle.number}>
                <span className="principle-number">{principle.number}</span>
                <span>{t(principle.text)}</span>
              </li>
            ))}
          </ol>
        </div>
        <div className="projects-intro-actions">
          {!creating && (
            <button
              type="button"
              className="primary-action"
              disabled={!props.desktopRuntime}
              onClick={() => setCreating(true)}
            >
              ＋ {t("projects.new")}
            </button>
          )}
          {archived.length > 0 && (
            <label className="projects-archived-toggle">
              <input type="checkbox" checked={showArchived} onChange={(event) => setShowArchived(event.target.checked)} />
              <span>{t("projects.showArchived", { count: archived.length })}</span>
            </label>
          )}
        </div>
      </section>

      {creating && (
        <section className="content-card project-new" aria-label={t("projects.new")}>
          <h2>{t("projects.new")}</h2>
          <ProjectForm initial={EMPTY_FIELDS} submitLabel={t("projects.create")} onSubmit={create} onCancel={() => setCreating(false)} />
        </section>
      )}

      {projects === null ? (
        <div className="loading-state">
          <div className="spinner" aria-hidden="true" />
        </div>
      ) : listed.length === 0 && !creating ? (
        <div className="content-card empty-state projects-empty">
          <span className="empty-icon" aria-hidden="true">
            ◇
          </span>
          <h3>{t("projects.emptyTitle")}</h3>
          <p>{t("projects.emptyDesc")}</p>
        </div>
      ) : (
        <ul className="project-list" aria-label={t("projects.listLabel")}>
          {listed.map((project) => (
            <li key={project.id} className={project.archived ? "project-item archived" : "project-item"}>
              <button type="button" className="project-open" onClick={() => setOpenId(project.id)}>
                <span className="project-item-head">
                  <strong className="project-item-title">{project.title}</strong>
                  {project.archived && <span className="project-pill">{t("projects.archivedPill")}</span>}
                </span>
                {project.researchQuestion && <span className="project-item-question">{project.researchQuestion}</span>}
                {project.description && <span className="project-item-desc">{project.description}</span>}
                <span className="project-item-foot">
                  <span className="project-count">{tn("projects.paperCount", project.paperCount, { count: numbers.format(project.paperCount) })}</span>
                  <span>{tn("projects.noteCount", project.noteCount)}</span>
                  <span>{t("projects.updated", { date: dates.format(new Date(project.updatedAt)) })}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
