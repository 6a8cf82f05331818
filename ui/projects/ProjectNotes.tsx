// A project's notes, newest change first: a form for a new one (an optional title and the text), and each
// note with edit in place and delete.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { addProjectNote, deleteProjectNote, listProjectNotes, updateProjectNote, type ProjectNote } from "./projectCalls";

interface ProjectNotesProps {
  projectId: string;
  onChanged: () => Promise<void>;
  onNotice: ShowNotice;
}

interface Draft {
  title: string;
  content: string;
}

const EMPTY: Draft = { title: "", content: "" };

export function ProjectNotes(props: ProjectNotesProps) {
  const { t, preferences } = useLanguage();
  const { projectId, onNotice } = props;
  const [notes, setNotes] = useState<ProjectNote[] | null>(null);
  const [draft, setDraft] = useState<Draft>(EMPTY);
  const [editing, setEditing] = useState<(Draft & { id: string }) | null>(null);
  const [busy, setBusy] = useState(false);

  async function reload() {
    setNotes(await listProjectNotes(projectId));
  }

  useEffect(() => {
    let live = true;
    listProjectNotes(projectId).then(
      (found) => live && setNotes(found),
      (error: unknown) => live && onNotice(errorText(error, "Unable to load notes."), "error"),
    );
    return () => {
      live = false;
    };
  }, [projectId, onNotice]);

  async function run(action: () => Promise<unknown>, fallback: string): Promise<boolean> {
    setBusy(true);
    try {
      await action();
      await reload();
      await props.onChanged();
      return true;
    } catch (error) {
      onNotice(errorText(error, fallback), "error");
      return false;
    } finally {
      setBusy(false);
    }
  }

  const dates = new Intl.DateTimeFormat(preferences.uiLanguage, { dateStyle: "medium", timeStyle: "short" });
  return (
    <div className="project-notes">
      <form
        className="project-note-form"
        onSubmit={(event) => {
          event.preventDefault();
          void run(() => addProjectNote(projectId, draft.title, draft.content), "Unable to add note.").then(
            (done) => done && setDraft(EMPTY),
          );
        }}
      >
        <input
          value={draft.title}
          placeholder={t("projects.noteTitle")}
          aria-label={t("projects.noteTitle")}
          onChange={(event) => setDraft({ ...draft, title: event.target.value })}
        />
        <textarea
          rows={3}
          value={draft.content}
          placeholder={t("projects.notePlaceholder")}
          aria-label={t("projects.noteText")}
          onChange={(event) => setDraft({ ...draft, content: event.target.value })}
        />
        <button type="submit" className="primary-action" disabled={busy || draft.content.trim() === ""}>
          {t("drawer.saveNote")}
        </button>
      </form>
      {notes !== null && notes.length === 0 && <p className="empty-line">{t("projects.noNotes")}</p>}
      <ul className="project-note-list">
        {(notes ?? []).map((note) =>
          editing?.id === note.id ? (
            <li key={note.id} className="project-note editing">
              <input
                value={editing.title}
                aria-label={t("projects.noteTitle")}
                onChange={(event) => setEditing({ ...editing, title: event.target.value })}
              />
              <textarea
                rows={4}
                value={editing.content}
                aria-label={t("projects.noteText")}
                onChange={(event) => setEditing({ ...editing, content: event.target.value })}
              />
              <div className="project-note-actions">
                <button type="button" className="tertiary-action" onClick={() => setEditing(null)}>
                  {t("dialog.cancel")}
                </button>
                <button
                  type="button"
                  className="primary-action"
                  disabled={busy || editing.content.trim() === ""}
                  onClick={() =>
                    void run(() => updateProjectNote(note.id, editing.title, editing.content), "Unable to save the note.").then(
                      (done) => done && setEditing(null),
                    )
                  }
                >
                  {t("projects.save")}
                </button>
              </div>
            </li>
          ) : (
            <li key={note.id} className="project-note">
              <header>
                <strong>{note.title ?? ""}</strong>
                <small className="muted">{dates.format(new Date(note.updatedAt))}</small>
              </header>
              <p>{note.content}</p>
              <div className="project-note-actions">
                <button
                  type="button"
                  className="tertiary-action"
                  onClick={() => setEditing({ id: note.id, title: note.title ?? "", content: note.content })}
                >
                  {t("projects.edit")}
                </button>
                <button
                  type="button"
                  className="tertiary-action"
                  disabled={busy}
                  onClick={() => void run(() => deleteProjectNote(note.id), "Unable to delete the note.")}
                >
                  {t("drawer.delete")}
                </button>
              </div>
            </li>
          ),
        )}
      </ul>
    </div>
  );
}
