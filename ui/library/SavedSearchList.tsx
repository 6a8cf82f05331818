// Saved searches in the rail, each with the number of papers it finds now; a click applies its query and
// filters. "⋯" opens rename and delete, as collections do.
import { useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import { RailMoreButton, RailRenameForm } from "./RailControls";
import type { SavedSearch } from "./libraryTypes";

interface SavedSearchListProps {
  searches: readonly SavedSearch[];
  activeId: string | null;
  onOpen: (search: SavedSearch) => void;
  onRename: (search: SavedSearch, name: string) => Promise<boolean>;
  onDelete: (search: SavedSearch) => void;
}

function SavedSearchEditor(props: { search: SavedSearch; onRename: (name: string) => void; onDelete: () => void }) {
  const { t } = useLanguage();
  const [name, setName] = useState(props.search.name);
  return (
    <div className="rail-editor">
      <RailRenameForm
        label={t("saved.renameLabel", { name: props.search.name })}
        value={name}
        onChange={setName}
        onSave={() => props.onRename(name)}
      />
      <button type="button" className="text-button danger" onClick={props.onDelete}>
        {t("saved.delete")}
      </button>
    </div>
  );
}

export function SavedSearchList(props: SavedSearchListProps) {
  const { t, preferences } = useLanguage();
  const [editing, setEditing] = useState<string | null>(null);
  const format = new Intl.NumberFormat(preferences.uiLanguage);
  if (props.searches.length === 0) return null;
  return (
    <section className="rail-section" aria-label={t("saved.title")}>
      <div className="rail-section-head">
        <h3>{t("saved.title")}</h3>
      </div>
      {props.searches.map((search) => {
        const count = format.format(search.paperCount.count);
        return (
          <div key={search.id}>
            <div className="rail-row">
              <button
                type="button"
                className={props.activeId === search.id ? "rail-item active" : "rail-item"}
                aria-pressed={props.activeId === search.id}
                title={search.query}
                onClick={() => props.onOpen(search)}
              >
                <span className="rail-name">⌕ {search.name}</span>
                <span className="rail-count">{search.paperCount.exact ? count : t("saved.countMore", { count })}</span>
              </button>
              <RailMoreButton
                label={t("saved.actions", { name: search.name })}
                open={editing === search.id}
                onToggle={() => setEditing((open) => (open === search.id ? null : search.id))}
              />
            </div>
            {editing === search.id && (
              <SavedSearchEditor
                search={search}
                onRename={(name) =>
                  void props.onRename(search, name).then((renamed) => {
                    if (renamed) setEditing(null);
                  })
                }
                onDelete={() => props.onDelete(search)}
              />
            )}
          </div>
        );
      })}
    </section>
  );
}
