// The management drawer of one paper: index status, the Research Card entry, reading status, tags,
// collections, notes and removal. It loads the paper's notes when it opens; every change ends with a
// Library reload through the view.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/errors";
import type { MessageKey } from "../i18n/en";
import { useLanguage } from "../i18n/LanguageContext";
import { useModal } from "../shell/useModal";
import { LengthHint } from "./CollectionRail";
import {
  addPaperNote,
  addPaperTag,
  checkTrashSupport,
  confirmWarning,
  deletePaperNote,
  listPaperNotes,
  removePaper,
  removePaperTag,
  retryExtraction,
  retryOcr,
  setCollectionMembership,
  setReadingStatus,
} from "./libraryCalls";
import { extractionFailureText, removedFileNoticeKey } from "./extractionFailure";
import type { CollectionSummary, LibraryPaper, PaperNote, ReadingStatus } from "./libraryTypes";
import { PaperDetails } from "./PaperDetails";
import { STATUS_LABEL } from "./PaperRow";
import type { ShowNotice } from "../shell/notice";

export const TAG_NAME_LIMIT = 40;

const STATUS_TEXT: Record<string, MessageKey> = {
  pending: "drawer.status.pending",
  extracting: "drawer.status.extracting",
  ready: "drawer.status.ready",
  partial: "drawer.status.partial",
  ocr_required: "drawer.status.ocrRequired",
  failed: "drawer.status.failed",
};

// The catalogue text of an extraction status; an unknown one reads as stored, its "_" as a blank.
export function extractionStatusLabel(status: string, t: (key: MessageKey) => string): string {
  const key = STATUS_TEXT[status];
  return key ? t(key) : status.replaceAll("_", " ");
}

// Runs an action unless the same one still runs: a double click does it once. The flag is a ref so that two
// clicks in one frame already see it; the state re-renders the button as disabled.
export function useOnce(): [(key: string, action: () => Promise<void>) => Promise<void>, (key: string) => boolean] {
  const running = useRef(new Set<string>());
  const [, setShown] = useState(0);
  const run = useCallback(async (key: string, action: () => Promise<void>) => {
    if (running.current.has(key)) return;
    running.current.add(key);
    setShown((n) => n + 1);
    try {
      await action();
    } finally {
      running.current.delete(key);
      setShown((n) => n + 1);
    }
  }, []);
  return [run, (key) => running.current.has(key)];
}

// The catalogue name of a script as recognition's detection reports it ("Japanese" is how it names some
// Chinese pages; "" a page it could not tell).
function scriptKey(script: string): MessageKey {
  if (script === "Latin") return "drawer.ocrScriptLatin";
  if (script === "Han" || script === "Japanese") return "drawer.ocrScriptHan";
  return script ? "drawer.ocrScriptOther" : "drawer.ocrScriptUnknown";
}

interface ManageDrawerProps {
  paper: LibraryPaper;
  collections: readonly CollectionSummary[];
  onClose: () => void;
  onOpenCard: (paper: LibraryPaper) => void;
  onLibraryChanged: () => Promise<void>;
  onNotice: ShowNotice;
  // A removal's outcome with the token that undoes it.
  onUndoable: (text: string, undoToken: string) => void;
  // Runs a one-click change and reloads the Library; reports a failure in the notice line.
  onChange: (change: () => Promise<unknown>) => Promise<void>;
}

export function ManageDrawer(props: ManageDrawerProps) {
  const { t, tn, preferences } = useLanguage();
  const { paper, onNotice, onLibraryChanged } = props;
  const drawer = useRef<HTMLElement>(null);
  useModal(drawer, props.onClose);
  const [once, isRunning] = useOnce();
  const [notes, setNotes] = useState<PaperNote[]>([]);
  const [tagText, setTagText] = useState("");
  const [noteText, setNoteText] = useState("");

  const loadNotes = useCallback(async () => {
    try {
      setNotes(await listPaperNotes(paper.id));
    } catch (error) {
      onNotice(errorText(error, "Unable to load notes."), "error");
    }
  }, [paper.id, onNotice]);

  useEffect(() => {
    void loadNotes();
  }, [loadNotes]);

  async function addTag() {
    try {
      await addPaperTag(paper.id, tagText);
      setTagText("");
      void onLibraryChanged();
    } catch (error) {
      onNotice(errorText(error, "Unable to add tag."), "error");
    }
  }

  async function saveNote() {
    try {
      await addPaperNote(paper.id, noteText);
      setNoteText("");
      onNotice("Note saved.", "info");
      void loadNotes();
      void onLibraryChanged();
    } catch (error) {
      onNotice(errorText(error, "Unable to add note."), "error");
    }
  }

  async function remove(deleteFile: boolean) {
    // Where the PDF's file system has no Trash the delete is for good, and the dialog says so before asking.
    const canTrash = deleteFile
      ? await checkTrashSupport([paper.id])
          .then((answer) => answer.every((entry) => entry.canTrash))
          .catch(() => false)
      : true;
    const name = paper.filename || paper.title;
    const confirmed = !deleteFile
      ? await confirmWarning(
          t("drawer.removeTitle"),
          t("drawer.removeMessage", { title: paper.title }),
          t("drawer.removeConfirm"),
          t("dialog.cancel"),
        ).catch(() => false)
      : canTrash
        ? await confirmWarning(
            t("drawer.deleteTitle"),
            t("drawer.deleteMessage", { name }),
            t("drawer.deleteConfirm"),
            t("dialog.cancel"),
          ).catch(() => false)
        : await confirmWarning(
            t("drawer.deleteTitle"),
            t("drawer.deletePermanentMessage", { name }),
            t("drawer.deletePermanentConfirm"),
            t("dialog.cancel"),
          ).catch(() => false);
    if (!confirmed) return;
    try {
      const removal = await removePaper(paper.id, deleteFile, !canTrash);
      props.onClose();
      if (removal.fileError !== null) {
        onNotice(t(removedFileNoticeKey(removal.fileError)), "error");
        void onLibraryChanged();
      } else {
        const done = !deleteFile
          ? t("notice.removedKept")
          : removal.fileTrashed
            ? t("notice.removedTrashed")
            : t("notice.removedDeleted");
        props.onUndoable(done, removal.undoToken);
      }
    } catch (error) {
      onNotice(errorText(error, "Unable to remove the paper."), "error");
    }
  }

  // A PDF that needs a password has nothing to retry: its text comes only from the reader, with consent.
  const failure = paper.passwordProtected ? null : extractionFailureText(paper.extractionStatus, paper.extractionError);
  const sortedNotes = [...notes].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  const statusTone =
    paper.extractionStatus === "ocr_required" ? "amber" : paper.extractionStatus === "failed" ? "red" : "green";

  return (
    <div
      className="drawer-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onClose();
      }}
    >
      <aside
        ref={drawer}
        className="manage-drawer"
        role="dialog"
        aria-modal="true"
        aria-label={t("drawer.label", { title: paper.title })}
        tabIndex={-1}
      >
        <header className="drawer-header">
          <div>
            <p className="feature-kicker">{t("drawer.localPaper")}</p>
            <h2>{paper.title}</h2>
          </div>
          <button type="button" className="close-button" aria-label={t("dialog.close")} onClick={props.onClose}>
            ×
          </button>
        </header>

        {paper.folder != null && (
          <section className="drawer-section">
            <h3>{t("drawer.location")}</h3>
            <p className="drawer-note drawer-path">{paper.folder}</p>
            {paper.relinkedAutomaticallyAt != null && (
              <p className="drawer-note">
                {t("drawer.relinkedAutomatically", {
                  date: new Date(paper.relinkedAutomaticallyAt).toLocaleString(preferences.uiLanguage),
                })}
              </p>
            )}
          </section>
        )}

        <section className="drawer-section">
          <h3>{t("drawer.index")}</h3>
          <div className="drawer-line">
            {paper.passwordProtected ? (
              <span className={paper.textIndexConsentedAt ? "chip green" : "chip amber"}>
                {t(paper.textIndexConsentedAt ? "library.protectedIndexed" : "library.passwordNeeded")}
              </span>
            ) : (
              <span className={`chip ${statusTone}`}>{extractionStatusLabel(paper.extractionStatus, t)}</span>
            )}
            {(paper.pageCount !== null || !paper.passwordProtected) && (
              <span>
                {paper.pageCount !== null ? tn("library.pageCount", paper.pageCount) : t("drawer.pageUnavailable")}
              </span>
            )}
          </div>
          {failure !== null && (
            <div className="drawer-line">
              <p className="drawer-note">{t(failure.key, failure.values)}</p>
              <button
                type="button"
                className="secondary-action"
                onClick={() => void props.onChange(() => retryExtraction(paper.id))}
              >
                {t("drawer.retryExtraction")}
              </button>
            </div>
          )}
          {paper.passwordProtected && (
            <p className="drawer-note">
              {t(paper.textIndexConsentedAt ? "drawer.protectedIndexed" : "drawer.passwordNeeded")}
            </p>
          )}
          {paper.ocrStatus === "required" && <p className="drawer-note">{t("drawer.ocrRequired")}</p>}
          {paper.ocrStatus === "pending" && <p className="drawer-note">{t("drawer.ocrPending")}</p>}
          {paper.ocrStatus === "complete" && <p className="drawer-note">{t("drawer.ocrComplete")}</p>}
          {paper.ocrStatus === "complete" && paper.ocrReading && (
            <p className="drawer-note">
              {t("drawer.ocrReading", {
                pages: paper.ocrReading.pages,
                turned: paper.ocrReading.turned,
                scripts: new Intl.ListFormat(preferences.uiLanguage, { type: "unit" }).format(
                  paper.ocrReading.scripts.map((script) => t(scriptKey(script))),
                ),
              })}
            </p>
          )}
          {paper.ocrStatus === "failed" && (
            <div className="drawer-line">
              <p className="drawer-note">{t("drawer.ocrFailed")}</p>
              <button
                type="button"
                className="secondary-action"
                onClick={() => void props.onChange(() => retryOcr(paper.id))}
              >
                {t("drawer.retryOcr")}
              </button>
            </div>
          )}
        </section>

        <PaperDetails paperId={paper.id} onNotice={onNotice} onLibraryChanged={onLibraryChanged} />

        <section className="drawer-section card-entry">
          <p className="feature-kicker">{t("drawer.kicker")}</p>
          <h3>{t("drawer.cardTitle")}</h3>
          <p>{t("drawer.cardDesc")}</p>
          <button
            type="button"
            className="primary-action"
            onClick={() => {
              props.onClose();
              props.onOpenCard(paper);
            }}
          >
            {t("drawer.openCard")} →
          </button>
        </section>

        <section className="drawer-section">
          <h3>{t("drawer.reading")}</h3>
          <select
            value={paper.readingStatus}
            aria-label={t("drawer.reading")}
            onChange={(event) => {
              const status = event.target.value as ReadingStatus;
              void props.onChange(() => setReadingStatus(paper.id, status));
            }}
          >
            {(Object.keys(STATUS_LABEL) as ReadingStatus[]).map((status) => (
              <option key={status} value={status}>
                {t(STATUS_LABEL[status])}
              </option>
            ))}
          </select>
        </section>

        <section className="drawer-section">
          <h3>
            {t("drawer.tags")} <span className="count">{paper.tags.length}</span>
          </h3>
          <div className="tag-list">
            {paper.tags.map((tag) => (
              <button
                key={tag.id}
                type="button"
                className="tag-pill removable"
                title={tag.name}
                onClick={() => void props.onChange(() => removePaperTag(paper.id, tag.id))}
              >
                {tag.name} ×
              </button>
            ))}
          </div>
          <div className="drawer-form">
            <input
              value={tagText}
              maxLength={TAG_NAME_LIMIT}
              placeholder={t("drawer.addTag")}
              aria-label={t("drawer.addTag")}
              onChange={(event) => setTagText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") void once("tag", addTag);
              }}
            />
            <button
              type="button"
              className="secondary-action"
              disabled={isRunning("tag")}
              onClick={() => void once("tag", addTag)}
            >
              {t("drawer.add")}
            </button>
          </div>
          <LengthHint length={tagText.length} limit={TAG_NAME_LIMIT} />
        </section>

        <section className="drawer-section">
          <h3>{t("drawer.collections")}</h3>
          {props.collections.length === 0 ? (
            <p className="drawer-note">{t("drawer.noCollections")}</p>
          ) : (
            <div className="checkbox-list">
              {props.collections.map((collection) => {
                const member = paper.collectionIds.includes(collection.id);
                return (
                  <label key={collection.id}>
                    <input
                      type="checkbox"
                      checked={member}
                      onChange={() =>
                        void props.onChange(() => setCollectionMembership(paper.id, collection.id, !member))
                      }
                    />
                    {collection.name}
                  </label>
                );
              })}
            </div>
          )}
        </section>

        <section className="drawer-section">
          <h3>
            {t("drawer.notes")} <span className="count">{notes.length}</span>
          </h3>
          <textarea
            value={noteText}
            placeholder={t("drawer.notePlaceholder")}
            aria-label={t("drawer.notes")}
            onChange={(event) => setNoteText(event.target.value)}
          />
          <button
            type="button"
            className="secondary-action"
            disabled={isRunning("note")}
            onClick={() => void once("note", saveNote)}
          >
            {t("drawer.saveNote")}
          </button>
          <ul className="note-list">
            {sortedNotes.map((note) => (
              <li key={note.id}>
                <p>{note.content}</p>
                <button
                  type="button"
                  className="text-button"
                  onClick={() =>
                    void props.onChange(async () => {
                      await deletePaperNote(note.id);
                      await loadNotes();
                    })
                  }
                >
                  {t("drawer.delete")}
                </button>
              </li>
            ))}
          </ul>
        </section>

        <section className="drawer-section danger-zone">
          <h3>{t("drawer.remove")}</h3>
          <p>{t("drawer.removeHint")}</p>
          <div className="drawer-actions">
            <button
              type="button"
              className="tertiary-action"
              disabled={isRunning("remove")}
              onClick={() => void once("remove", () => remove(false))}
            >
              {t("drawer.keepPdf")}
            </button>
            <button
              type="button"
              className="danger-action"
              disabled={isRunning("remove")}
              onClick={() => void once("remove", () => remove(true))}
            >
              {t("drawer.deletePdf")}
            </button>
          </div>
        </section>
      </aside>
    </div>
  );
}
