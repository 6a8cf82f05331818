// "Add papers": the Library's papers narrowed by a collection and by text (title, author, tag, or the pages
// the full-text search finds), each with a checkbox, and "select all shown" for a whole collection or
// search at once. Papers already in the project are listed as such and cannot be chosen again.
import { useEffect, useMemo, useRef, useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { CollectionSummary, LibraryPaper } from "../library/libraryTypes";
import { useModal } from "../shell/useModal";
import { pickablePapers } from "./pickerFilter";
import { searchPaperText } from "./projectCalls";

const SEARCH_DELAY_MS = 250;
const FULL_TEXT_MIN_LENGTH = 2;

interface PaperPickerProps {
  papers: readonly LibraryPaper[];
  collections: readonly CollectionSummary[];
  memberIds: ReadonlySet<string>;
  onAdd: (paperIds: string[]) => Promise<void>;
  onClose: () => void;
}

export function PaperPicker(props: PaperPickerProps) {
  const { t, tn, preferences } = useLanguage();
  const root = useRef<HTMLDivElement>(null);
  const [text, setText] = useState("");
  const [collectionId, setCollectionId] = useState<string>("");
  const [chosen, setChosen] = useState<ReadonlySet<string>>(() => new Set());
  const [busy, setBusy] = useState(false);
  const [hitIds, setHitIds] = useState<ReadonlySet<string>>(() => new Set());
  useModal(root, props.onClose);

  // The papers whose text holds the search, after a pause in typing; a failed search only leaves them out.
  useEffect(() => {
    setHitIds(new Set());
    if (text.trim().length < FULL_TEXT_MIN_LENGTH) return;
    let live = true;
    const timer = window.setTimeout(() => {
      searchPaperText(text).then(
        (found) => live && setHitIds(found),
        () => undefined,
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [text]);

  const shown = useMemo(
    () =>
      pickablePapers(props.papers, {
        text,
        collectionId: collectionId === "" ? null : collectionId,
        locale: preferences.uiLanguage,
        hitIds,
      }),
    [props.papers, text, collectionId, preferences.uiLanguage, hitIds],
  );
  const open = shown.filter((paper) => !props.memberIds.has(paper.id));
  const allChosen = open.length > 0 && open.every((paper) => chosen.has(paper.id));

  const toggle = (id: string, on: boolean) =>
    setChosen((current) => {
      const next = new Set(current);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  async function add() {
    setBusy(true);
    try {
      await props.onAdd([...chosen].filter((id) => !props.memberIds.has(id)));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="picker-backdrop" onMouseDown={(event) => event.target === event.currentTarget && props.onClose()}>
      <div ref={root} className="paper-picker" role="dialog" aria-modal="true" aria-label={t("projects.addPapers")} tabIndex={-1}>
        <header className="picker-head">
          <h2>{t("projects.addPapers")}</h2>
          <button type="button" className="matrix-close" aria-label={t("app.dismiss")} onClick={props.onClose}>
            ×
          </button>
        </header>
        <div className="picker-tools">
          <input
            type="search"
            className="search-field"
            value={text}
            placeholder={t("library.search")}
            aria-label={t("projects.pickerSearch")}
            onChange={(event) => setText(event.target.value)}
          />
          <select value={collectionId} aria-label={t("projects.pickerCollection")} onChange={(event) => setCollectionId(event.target.value)}>
            <option value="">{t("library.allPapers")}</option>
            {props.collections.map((collection) => (
              <option key={collection.id} value={collection.id}>
                {collection.name} ({collection.paperCount})
              </option>
            ))}
          </select>
          <label className="picker-all">
            <input
              type="checkbox"
              checked={allChosen}
              disabled={open.length === 0}
              onChange={(event) =>
                setChosen((current) => {
                  const next = new Set(current);
                  for (const paper of open) {
                    if (event.target.checked) next.add(paper.id);
                    else next.delete(paper.id);
                  }
                  return next;
                })
              }
            />
            <span>{t("projects.selectShown", { count: open.length })}</span>
          </label>
        </div>
        <ul className="picker-list">
          {shown.length === 0 && <li className="empty-line">{t("library.noMatch")}</li>}
          {shown.map((paper) => {
            const member = props.memberIds.has(paper.id);
            return (
              <li key={paper.id} className={member ? "picker-row member" : "picker-row"}>
                <label>
                  <input
                    type="checkbox"
                    checked={member || chosen.has(paper.id)}
                    disabled={member}
                    aria-label={t("library.selectPaper", { title: paper.title })}
                    onChange={(event) => toggle(paper.id, event.target.checked)}
                  />
                  <span className="picker-text">
                    <strong>{paper.title}</strong>
                    <small>
                      {[paper.authors.join(", "), paper.year === null ? "" : String(paper.year)].filter(Boolean).join(" · ")}
                    </small>
                  </span>
                  {member && <span className="project-pill">{t("projects.inProject")}</span>}
                </label>
              </li>
            );
          })}
        </ul>
        <footer className="picker-foot">
          <span className="muted">{tn("projects.chosenCount", chosen.size)}</span>
          <button type="button" className="tertiary-action" onClick={props.onClose}>
            {t("dialog.cancel")}
          </button>
          <button type="button" className="primary-action" disabled={busy || chosen.size === 0} onClick={() => void add()}>
            {tn("projects.addChosen", chosen.size)}
          </button>
        </footer>
      </div>
    </div>
  );
}
