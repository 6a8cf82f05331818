// The bar over the list while papers are ticked: one change for all of them at once (collection, tag,
// reading status, favourite, removal), each a single command whose answer carries its undo.
import { useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { PluralKey } from "../i18n/en";
import { bulkUpdatePapers, confirmWarning, removePapers } from "./libraryCalls";
import type { BulkActionName, CollectionSummary, ReadingStatus } from "./libraryTypes";
import { TAG_NAME_LIMIT } from "./ManageDrawer";

// What a finished change reports: the notice's text and the token that takes it back.
export type OnUndoable = (text: string, undoToken: string) => void;

interface BulkActionsProps {
  selectedIds: readonly string[];
  collections: readonly CollectionSummary[];
  onClear: () => void;
  onDone: OnUndoable;
  onFailed: (error: unknown) => void;
}

const NOTICES: Record<BulkActionName, PluralKey> = {
  add_to_collection: "bulk.added",
  remove_from_collection: "bulk.removedFrom",
  add_tag: "bulk.tagged",
  set_reading_status: "bulk.statusSet",
  set_favorite: "bulk.favorited",
};

const STATUS_LABELS = { to_read: "library.toRead", reading: "library.reading", read: "library.read" } as const;

export function BulkActions(props: BulkActionsProps) {
  const { t, tn } = useLanguage();
  const [tag, setTag] = useState("");
  const [busy, setBusy] = useState(false);
  const count = props.selectedIds.length;
  if (count === 0) return null;

  async function run(action: BulkActionName, value: string, shown: string = value) {
    setBusy(true);
    try {
      const change = await bulkUpdatePapers(props.selectedIds, action, value);
      if (action === "add_tag") setTag("");
      props.onDone(tn(NOTICES[action], change.papers, { name: change.name || shown }), change.undoToken);
    } catch (error) {
      props.onFailed(error);
    } finally {
      setBusy(false);
    }
  }

  async function removeAll() {
    const confirmed = await confirmWarning(
      t("bulk.removeTitle"),
      tn("bulk.removeMessage", count),
      t("drawer.removeConfirm"),
      t("dialog.cancel"),
    ).catch(() => false);
    if (!confirmed) return;
    setBusy(true);
    try {
      const removal = await removePapers(props.selectedIds, false);
      props.onClear();
      props.onDone(tn("bulk.removed", removal.removed), removal.undoToken);
    } catch (error) {
      props.onFailed(error);
    } finally {
      setBusy(false);
    }
  }

  const collections = props.collections.filter((collection) => collection.kind === "collection");
  return (
    <div className="bulk-bar" role="toolbar" aria-label={t("bulk.label")}>
      <span className="selection-count">{t("citations.selected", { count })}</span>
      <select
        value=""
        disabled={busy || collections.length === 0}
        aria-label={t("bulk.addToCollection")}
        onChange={(event) => {
          const chosen = collections.find((collection) => collection.id === event.target.value);
          if (chosen) void run("add_to_collection", chosen.id, chosen.name);
        }}
      >
        <option value="">{t("bulk.addToCollection")}</option>
        {collections.map((collection) => (
          <option key={collection.id} value={collection.id}>
            {collection.name}
          </option>
        ))}
      </select>
      <select
        value=""
        disabled={busy || collections.length === 0}
        aria-label={t("bulk.removeFromCollection")}
        onChange={(event) => {
          const chosen = collections.find((collection) => collection.id === event.target.value);
          if (chosen) void run("remove_from_collection", chosen.id, chosen.name);
        }}
      >
        <option value="">{t("bulk.removeFromCollection")}</option>
        {collections.map((collection) => (
          <option key={collection.id} value={collection.id}>
            {collection.name}
          </option>
        ))}
      </select>
      <form
        className="bulk-tag"
        onSubmit={(event) => {
          event.preventDefault();
          if (tag.trim() !== "") void run("add_tag", tag);
        }}
      >
        <input
          value={tag}
          maxLength={TAG_NAME_LIMIT}
          placeholder={t("bulk.tagPlaceholder")}
          aria-label={t("bulk.tagLabel")}
          onChange={(event) => setTag(event.target.value)}
        />
        <button type="submit" className="secondary-action" disabled={busy || tag.trim() === ""}>
          {t("bulk.addTag")}
        </button>
      </form>
      <select
        value=""
        disabled={busy}
        aria-label={t("bulk.status")}
        onChange={(event) => {
          const status = event.target.value as ReadingStatus | "";
          if (status !== "") void run("set_reading_status", status, t(STATUS_LABELS[status]));
        }}
      >
        <option value="">{t("bulk.status")}</option>
        {(Object.keys(STATUS_LABELS) as ReadingStatus[]).map((status) => (
          <option key={status} value={status}>
            {t(STATUS_LABELS[status])}
          </option>
        ))}
      </select>
      <button type="button" className="secondary-action" disabled={busy} onClick={() => void run("set_favorite", "true")}>
        ★ {t("bulk.favorite")}
      </button>
      <button type="button" className="danger-action" disabled={busy} onClick={() => void removeAll()}>
        {t("bulk.remove")}
      </button>
      <button type="button" className="tertiary-action" onClick={props.onClear}>
        {t("citations.clear")}
      </button>
    </div>
  );
}
