// The collection rail: "All papers", every collection and folder with its count, and the form that creates
// the next one (the Enter key does what the button does).
import { useLanguage } from "../i18n/LanguageContext";
import type { CollectionKind, CollectionSummary } from "./libraryTypes";

export const COLLECTION_NAME_LIMIT = 80;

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
}

export function CollectionRail(props: CollectionRailProps) {
  const { t, preferences } = useLanguage();
  const format = new Intl.NumberFormat(preferences.uiLanguage);
  const entry = (id: string | null, name: string, count: number) => (
    <button
      key={id ?? "all"}
      type="button"
      className={props.selected === id ? "rail-item active" : "rail-item"}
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
      {props.collections.map((collection) => entry(collection.id, collection.name, collection.paperCount))}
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
