// The collection rail: "All papers", every collection and folder with its count (entries of a folder under
// it, indented), each with its actions (rename, move into a folder, delete), and the form that creates the
// next one (the Enter key does what the button does).
import { Fragment, useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { CollectionKind, CollectionSummary } from "./libraryTypes";
import { COLLECTION_NAME_LIMIT, RailMoreButton, RailRenameForm } from "./RailControls";
import { railOrder } from "./railOrder";

export { COLLECTION_NAME_LIMIT };

// How much of a name's limit is used, shown while typing so the limit is never a surprise.
export function LengthHint(props: { length: number; limit: number }) {
  const { t } = useLanguage();
  if (props.length === 0) return null;
  const full = props.length >= props.limit;
  return (
    <small className={full ? "length-hint full" : "length-hint"} aria-live="polite">
      {t("library.nameLength", { count: props.length, limit: props.limit })}
    </small>
  );
}

interface CollectionRailProps {
  collections: readonly CollectionSummary[];
  loadedCount: number;
  selected: string | null;
  onSelect: (collectionId: string | null) => void;
  newName: string;
  newKind: CollectionKind;
  onNewName: (name: string) => void;
  onNewKind: (kind: CollectionKind) => void;
  onCreate: () => void;
  onRename: (collection: CollectionSummary, name: string) => Promise<boolean>;
  onMove: (collection: CollectionSummary, folderId: string | null) => void;
  onDelete: (collection: CollectionSummary) => void;
}

// Rename, move and delete of one entry, opened from its "⋯" button.
function CollectionEditor(props: {
  collection: CollectionSummary;
  folders: readonly CollectionSummary[];
  onRename: (name: string) => Promise<boolean>;
  onMove: (folderId: string | null) => void;
  onDelete: () => void;
}) {
  const { t } = useLanguage();
  const [name, setName] = useState(props.collection.name);
  const rename = () => void props.onRename(name);
  return (
    <div className="rail-editor">
      <RailRenameForm
        label={t("library.collectionName", { name: props.collection.name })}
        value={name}
        onChange={setName}
        onSave={rename}
      />
      <LengthHint length={name.length} limit={COLLECTION_NAME_LIMIT} />
      <select
        aria-label={t("library.moveCollection")}
        value={props.collection.parentId ?? ""}
        onChange={(event) => props.onMove(event.target.value === "" ? null : event.target.value)}
      >
        <option value="">{t("library.noFolder")}</option>
        {props.folders.map((folder) => (
          <option key={folder.id} value={folder.id}>
            {folder.name}
          </option>
        ))}
      </select>
      <button type="button" className="text-button danger" onClick={props.onDelete}>
        {t("library.deleteCollection")}
      </button>
    </div>
  );
}

export function CollectionRail(props: CollectionRailProps) {
  const { t, preferences } = useLanguage();
  const [editing, setEditing] = useState<string | null>(null);
  const format = new Intl.NumberFormat(preferences.uiLanguage);
  const entry = (id: string | null, name: string, count: number, depth = 0) => (
    <button
      key={id ?? "all"}
      type="button"
      className={props.selected === id ? "rail-item active" : "rail-item"}
      style={depth > 0 ? { paddingLeft: `${10 + depth * 14}px` } : undefined}
      aria-pressed={props.selected === id}
      onClick={() => props.onSelect(id)}
    >
      <span className="rail-name" title={name}>
        {name}
      </span>
      <span className="rail-count">{format.format(count)}</span>
    </button>
  );
  return (
    <aside className="collection-rail" aria-label={t("library.collectionsLabel")}>
      {entry(null, t("library.allPapers"), props.loadedCount)}
      {railOrder(props.collections).map(({ collection, depth }) => (
        <Fragment key={collection.id}>
          <div className="rail-row">
            {entry(collection.id, collection.name, collection.paperCount, depth)}
            <RailMoreButton
              label={t("library.collectionActions", { name: collection.name })}
              open={editing === collection.id}
              onToggle={() => setEditing((open) => (open === collection.id ? null : collection.id))}
            />
          </div>
          {editing === collection.id && (
            <CollectionEditor
              collection={collection}
              folders={props.collections.filter((other) => other.kind === "folder" && other.id !== collection.id)}
              onRename={async (name) => {
                const renamed = await props.onRename(collection, name);
                if (renamed) setEditing(null);
                return renamed;
              }}
              onMove={(folderId) => props.onMove(collection, folderId)}
              onDelete={() => props.onDelete(collection)}
            />
          )}
        </Fragment>
      ))}
      <div className="rail-create">
        <div className="kind-switch" role="group">
          {(["collection", "folder"] as const).map((kind) => (
            <button
              key={kind}
              type="button"
              className={props.newKind === kind ? "active" : ""}
              aria-pressed={props.newKind === kind}
              onClick={() => props.onNewKind(kind)}
            >
              {t(kind === "collection" ? "library.collection" : "library.folder")}
            </button>
          ))}
        </div>
        <div className="rail-form">
          <input
            value={props.newName}
            maxLength={COLLECTION_NAME_LIMIT}
            placeholder={t(props.newKind === "collection" ? "library.newCollection" : "library.newFolder")}
            aria-label={t(props.newKind === "collection" ? "library.newCollectionName" : "library.newFolderName")}
            onChange={(event) => props.onNewName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") props.onCreate();
            }}
          />
          <button type="button" className="secondary-action" aria-label={t("library.createCollection")} onClick={props.onCreate}>
            ＋
          </button>
        </div>
        <LengthHint length={props.newName.length} limit={COLLECTION_NAME_LIMIT} />
      </div>
    </aside>
  );
}
