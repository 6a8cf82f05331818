// The Library destination: overview counts, the tools that narrow and sort the loaded papers, full-text hits
// from the local index, the collection rail, the paper list and the management drawer. It keeps no Library
// data of its own: the shell passes it in and reloads it after every change made here.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge/errors";
import { ResearchCardView } from "../card/ResearchCardView";
import { useLanguage } from "../i18n/LanguageContext";
import { BulkActions } from "./BulkActions";
import { CitationExport } from "./CitationExport";
import { CollectionRail, COLLECTION_NAME_LIMIT } from "./CollectionRail";
import {
  confirmWarning,
  createCollection,
  createSavedSearch,
  deleteCollection,
  deleteSavedSearch,
  listSavedSearches,
  listTagCounts,
  moveCollection,
  renameCollection,
  renameSavedSearch,
  toggleFavorite,
  undoLibraryChange,
} from "./libraryCalls";
import type {
  CollectionKind,
  CollectionSummary,
  LibraryOverview,
  LibraryPaper,
  PaperSearchHit,
  SavedSearch,
  TagCount,
} from "./libraryTypes";
import { ManageDrawer } from "./ManageDrawer";
import { OverviewCards, type OverviewTool } from "./OverviewCards";
import {
  filterPapers,
  folderName,
  nextTagFilter,
  sortPapers,
  watchedFoldersOf,
  type SortOrder,
  type StatusFilter,
} from "./paperFilters";
import { PaperList, type SearchListing } from "./PaperList";
import type { PaperActions } from "./PaperRow";
import { SavedSearchList } from "./SavedSearchList";
import { TagPane } from "./TagPane";
import { UndoBar, type Undoable } from "./UndoBar";
import { useMetadataProgress } from "./useMetadataProgress";
import { useOcrProgress } from "./useOcrProgress";
import { usePaperSearch } from "./usePaperSearch";
import type { ShowNotice } from "../shell/notice";
import { MessageText } from "../shell/MessageText";
import "./library.css";

export { FULL_TEXT_MIN_LENGTH, SEARCH_DELAY_MS } from "./usePaperSearch";

export interface LibraryViewProps {
  overview: LibraryOverview;
  papers: LibraryPaper[];
  collections: CollectionSummary[];
  loading: boolean;
  // Why the Library could not be read when no load has succeeded yet (shown instead of the empty state).
  loadFailure: string | null;
  hasMore: boolean;
  loadingMore: boolean;
  fullTextEnabled: boolean;
  onImportFiles: () => void;
  onImportFolder: () => void;
  onRelink: (paperId: string) => void;
  onLibraryChanged: () => Promise<void>;
  onLoadMore: () => void;
  onNotice: ShowNotice;
  // A string highlights search terms; the card passes the snippet it shows the source of.
  onOpenPaper: (
    paperId: string,
    pageNumber: number,
    highlight?: string | { snippet: string; startOffset: number | null; endOffset: number | null },
  ) => void;
  // The theory and variable counters open those tools of the Intelligence screen.
  onOpenIntelligence?: (tool: OverviewTool) => void;
}

export function LibraryView(props: LibraryViewProps) {
  const { t, tn, preferences } = useLanguage();
  const { onNotice, onLibraryChanged, onOpenPaper, onRelink } = props;
  const [searchText, setSearchText] = useState("");
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [status, setStatus] = useState<StatusFilter>("all");
  const [sortOrder, setSortOrder] = useState<SortOrder>("recent");
  const [collectionId, setCollectionId] = useState<string | null>(null);
  const [watchedFolder, setWatchedFolder] = useState<string | null>(null);
  const [newName, setNewName] = useState("");
  const [newKind, setNewKind] = useState<CollectionKind>("collection");
  const [drawerPaperId, setDrawerPaperId] = useState<string | null>(null);
  const [cardPaperId, setCardPaperId] = useState<string | null>(null);
  const [selectedIds, setSelectedIds] = useState<ReadonlySet<string>>(() => new Set());
  const [tagIds, setTagIds] = useState<readonly string[]>([]);
  const [tagCounts, setTagCounts] = useState<TagCount[]>([]);
  const [savedSearches, setSavedSearches] = useState<SavedSearch[]>([]);
  const [activeSavedId, setActiveSavedId] = useState<string | null>(null);
  const [savingName, setSavingName] = useState<string | null>(null);
  const [undoable, setUndoable] = useState<Undoable | null>(null);
  const undoCount = useRef(0);
  const locale = preferences.uiLanguage;

  // Tag and saved-search counts are read again whenever the Library was (after an import or any change).
  useEffect(() => {
    let current = true;
    void Promise.all([listTagCounts(), listSavedSearches()])
      .then(([tags, saved]) => {
        if (!current) return;
        setTagCounts(tags);
        setSavedSearches(saved);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [props.papers, props.collections]);
  const search = usePaperSearch(searchText, props.fullTextEnabled, onNotice, props.papers);
  const found = search.active ? search.result : null;

  // While a full-text search is shown the list is its papers in its order (the best page first), each with
  // the row of the loaded Library when it has one; the other filters still apply.
  const shown = useMemo(() => {
    if (found) {
      const loaded = new Map(props.papers.map((paper) => [paper.id, paper]));
      const papers = found.papers.map((hit) => loaded.get(hit.paperId) ?? hit.paper);
      return filterPapers(papers, { searchText: "", favoritesOnly, status, collectionId, watchedFolder, tagIds, locale });
    }
    return sortPapers(
      filterPapers(props.papers, { searchText, favoritesOnly, status, collectionId, watchedFolder, tagIds, locale }),
      sortOrder,
      locale,
    );
  }, [found, props.papers, searchText, favoritesOnly, status, collectionId, watchedFolder, tagIds, sortOrder, locale]);
  const hitsOf = useMemo(
    () => new Map<string, PaperSearchHit>((found?.papers ?? []).map((hit) => [hit.paperId, hit])),
    [found],
  );
  const watchedFolders = useMemo(() => watchedFoldersOf(props.papers), [props.papers]);

  // Papers being recognised show their page count until the outcome reloads the Library.
  const reloadAfterOcr = useCallback(() => void onLibraryChanged(), [onLibraryChanged]);
  const ocrRunning = useOcrProgress(reloadAfterOcr);
  useMetadataProgress(reloadAfterOcr);
  const listed = useMemo(
    () =>
      shown.map((paper) => {
        const progress = ocrRunning.get(paper.id);
        return progress ? { ...paper, ocrProgress: progress } : paper;
      }),
    [shown, ocrRunning],
  );

  const change = useCallback(
    async (run: () => Promise<unknown>) => {
      try {
        await run();
      } catch (error) {
        onNotice(errorText(error, "Unable to update the paper."), "error");
      }
      await onLibraryChanged();
    },
    [onNotice, onLibraryChanged],
  );

  const actions: PaperActions = useMemo(
    () => ({
      onToggleFavorite: (paper) => void change(() => toggleFavorite(paper.id)),
      onOpen: (paper) => onOpenPaper(paper.id, 1),
      onRelink: (paper) => onRelink(paper.id),
      onManage: (paper) => setDrawerPaperId(paper.id),
      onOpenCard: (paper) => setCardPaperId(paper.id),
      onSelect: (paper) =>
        setSelectedIds((current) => {
          const next = new Set(current);
          if (next.has(paper.id)) next.delete(paper.id);
          else next.add(paper.id);
          return next;
        }),
    }),
    [change, onOpenPaper, onRelink],
  );

  const offerUndo = useCallback((text: string, undoToken: string) => {
    undoCount.current += 1;
    setUndoable({ text, undoToken, id: undoCount.current });
    void onLibraryChanged();
  }, [onLibraryChanged]);
  const dropUndo = useCallback(() => setUndoable(null), []);

  async function undo(change: Undoable) {
    setUndoable(null);
    try {
      const undone = await undoLibraryChange(change.undoToken);
      if (undone.fileErrors.length > 0) {
        onNotice(tn("undo.filesKept", undone.fileErrors.length), "error", undone.fileErrors.join("\n"));
      } else {
        onNotice(t("undo.done"), "info");
      }
    } catch (error) {
      onNotice(errorText(error, t("undo.failed")), "error");
    }
    await onLibraryChanged();
  }

  // The search box, the favourite and status filters, the collection and the tags as they are now.
  const currentFilters = () => ({ favoritesOnly, status, collectionId, tagIds: [...tagIds] });
  const nothingToSave =
    searchText.trim() === "" && !favoritesOnly && status === "all" && collectionId === null && tagIds.length === 0;

  async function saveSearch(name: string) {
    try {
      const id = await createSavedSearch(name, searchText, currentFilters());
      setSavingName(null);
      setActiveSavedId(id);
      onNotice(t("saved.created", { name: name.trim() }), "info");
      setSavedSearches(await listSavedSearches());
    } catch (error) {
      onNotice(errorText(error, "Unable to save the search."), "error");
    }
  }

  function openSaved(saved: SavedSearch) {
    setSearchText(saved.query);
    setFavoritesOnly(saved.filters.favoritesOnly);
    setStatus(saved.filters.status);
    setCollectionId(saved.filters.collectionId);
    setTagIds(saved.filters.tagIds);
    setActiveSavedId(saved.id);
  }

  async function renameSaved(saved: SavedSearch, name: string): Promise<boolean> {
    try {
      await renameSavedSearch(saved.id, name);
      onNotice(t("saved.renamed"), "info");
      setSavedSearches(await listSavedSearches());
      return true;
    } catch (error) {
      onNotice(errorText(error, "Unable to change the saved search."), "error");
      return false;
    }
  }

  async function deleteSaved(saved: SavedSearch) {
    try {
      await deleteSavedSearch(saved.id);
      if (activeSavedId === saved.id) setActiveSavedId(null);
      onNotice(t("saved.deleted"), "info");
      setSavedSearches(await listSavedSearches());
    } catch (error) {
      onNotice(errorText(error, "Unable to change the saved search."), "error");
    }
  }

  async function create() {
    try {
      const id = await createCollection(newName, newKind);
      setNewName("");
      setCollectionId(id);
      onNotice(newKind === "folder" ? t("notice.folderCreated") : t("notice.collectionCreated"), "info");
      void onLibraryChanged();
    } catch (error) {
      onNotice(errorText(error, "Unable to create the collection."), "error");
    }
  }

  async function rename(collection: CollectionSummary, name: string): Promise<boolean> {
    try {
      await renameCollection(collection.id, name);
      onNotice("Collection renamed.", "info");
      void onLibraryChanged();
      return true;
    } catch (error) {
      onNotice(errorText(error, "Unable to change the collection."), "error");
      return false;
    }
  }

  async function move(collection: CollectionSummary, folderId: string | null) {
    try {
      await moveCollection(collection.id, folderId);
      onNotice("Collection moved.", "info");
      void onLibraryChanged();
    } catch (error) {
      onNotice(errorText(error, "Unable to change the collection."), "error");
    }
  }

  async function remove(collection: CollectionSummary) {
    const confirmed = await confirmWarning(
      t("library.deleteCollectionTitle"),
      t("library.deleteCollectionMessage", { name: collection.name }),
      t("library.deleteCollection"),
      t("dialog.cancel"),
    ).catch(() => false);
    if (!confirmed) return;
    try {
      await deleteCollection(collection.id);
      if (collectionId === collection.id) setCollectionId(null);
      onNotice("Collection deleted. Its papers stay in the Library.", "info");
      void onLibraryChanged();
    } catch (error) {
      onNotice(errorText(error, "Unable to change the collection."), "error");
    }
  }

  // A paper removed meanwhile is no longer chosen.
  const chosen = useMemo(
    () => props.papers.filter((paper) => selectedIds.has(paper.id)).map((paper) => paper.id),
    [props.papers, selectedIds],
  );
  const shownIds = useMemo(() => shown.map((paper) => paper.id), [shown]);

  const searchListing: SearchListing | undefined = found
    ? {
        result: found,
        hitsOf,
        onLoadMore: search.loadMore,
        onOpenHit: (hit) => onOpenPaper(hit.paperId, hit.pageNumber, found.query),
        onNotice,
      }
    : undefined;

  // A paper reached through the search may not be among the loaded ones.
  const drawerPaper =
    drawerPaperId === null
      ? undefined
      : (props.papers.find((paper) => paper.id === drawerPaperId) ?? hitsOf.get(drawerPaperId)?.paper);
  const libraryEmpty = props.papers.length === 0;

  return (
    <div className="library-view">
      <OverviewCards overview={props.overview} onOpen={props.onOpenIntelligence} />
      <section className="content-card library-card">
        <div className="library-heading">
          <div>
            <h2>{t("library.title")}</h2>
            <p className="muted">{t("library.desc")}</p>
          </div>
          <div className="library-tools">
            <input
              type="search"
              className="search-field"
              value={searchText}
              placeholder={t("library.search")}
              title={t("library.searchHelp")}
              aria-label={t("library.searchLabel")}
              onChange={(event) => {
                setSearchText(event.target.value);
                setActiveSavedId(null);
              }}
            />
            <button
              type="button"
              className={favoritesOnly ? "filter-toggle on" : "filter-toggle"}
              aria-pressed={favoritesOnly}
              onClick={() => {
                setFavoritesOnly((on) => !on);
                setActiveSavedId(null);
              }}
            >
              ★ {t("library.favorites")}
            </button>
            <select
              value={status}
              aria-label={t("library.statusLabel")}
              onChange={(event) => {
                setStatus(event.target.value as StatusFilter);
                setActiveSavedId(null);
              }}
            >
              <option value="all">{t("library.allStatuses")}</option>
              <option value="to_read">{t("library.toRead")}</option>
              <option value="reading">{t("library.reading")}</option>
              <option value="read">{t("library.read")}</option>
            </select>
            {(watchedFolders.length > 0 || watchedFolder !== null) && (
              <select
                value={watchedFolder ?? ""}
                aria-label={t("library.folderFilter")}
                onChange={(event) => setWatchedFolder(event.target.value === "" ? null : event.target.value)}
              >
                <option value="">{t("library.allFolders")}</option>
                {watchedFolders.map((folder) => (
                  <option key={folder} value={folder} title={folder}>
                    {folderName(folder)}
                  </option>
                ))}
              </select>
            )}
            <select
              value={found ? "relevance" : sortOrder}
              disabled={found !== null}
              aria-label={t("library.sortLabel")}
              onChange={(event) => setSortOrder(event.target.value as SortOrder)}
            >
              {found && <option value="relevance">{t("library.bestMatch")}</option>}
              <option value="recent">{t("library.recent")}</option>
              <option value="title">{t("library.titleSort")}</option>
              <option value="year">{t("library.yearSort")}</option>
            </select>
            {!libraryEmpty &&
              (savingName === null ? (
                <button
                  type="button"
                  className="tertiary-action"
                  onClick={() => {
                    if (nothingToSave) onNotice(t("saved.nothing"), "info");
                    else setSavingName("");
                  }}
                >
                  {t("saved.save")}
                </button>
              ) : (
                <form
                  className="save-search-form"
                  onSubmit={(event) => {
                    event.preventDefault();
                    void saveSearch(savingName);
                  }}
                >
                  <input
                    autoFocus
                    value={savingName}
                    maxLength={COLLECTION_NAME_LIMIT}
                    placeholder={t("saved.namePlaceholder")}
                    aria-label={t("saved.nameLabel")}
                    onChange={(event) => setSavingName(event.target.value)}
                    onKeyDown={(event) => {
                      if (event.key === "Escape") setSavingName(null);
                    }}
                  />
                  <button type="submit" className="secondary-action">
                    {t("library.save")}
                  </button>
                </form>
              ))}
            {!libraryEmpty && (
              <CitationExport
                selectedIds={chosen}
                shownIds={shownIds}
                collectionId={collectionId}
                collectionName={props.collections.find((one) => one.id === collectionId)?.name ?? null}
                onNotice={onNotice}
              />
            )}
          </div>
        </div>
        {/* Kept in view while the list scrolls: ticks are often made far down it. */}
        <div className="library-actions">
          <UndoBar undoable={undoable} onUndo={(change) => void undo(change)} onExpire={dropUndo} />
          {!libraryEmpty && (
            <BulkActions
              selectedIds={chosen}
              collections={props.collections}
              onClear={() => setSelectedIds(new Set())}
              onDone={offerUndo}
              onFailed={(error) => onNotice(errorText(error, "Unable to update the paper."), "error")}
            />
          )}
        </div>

        {props.loading ? (
          <div className="loading-state">
            <div className="spinner" aria-hidden="true" />
            <p>{t("library.loading")}</p>
          </div>
        ) : libraryEmpty && props.loadFailure !== null ? (
          <div className="empty-state unreadable-state" role="alert">
            <span className="empty-icon" aria-hidden="true">
              !
            </span>
            <h3>{t("library.unreadableTitle")}</h3>
            <MessageText className="unreadable-reason" text={props.loadFailure} />
            <div className="empty-actions">
              <button type="button" className="primary-action" onClick={() => void onLibraryChanged()}>
                {t("library.unreadableRetry")}
              </button>
            </div>
            <small>{t("library.unreadableDesc")}</small>
          </div>
        ) : libraryEmpty ? (
          <div className="empty-state">
            <span className="empty-icon" aria-hidden="true">
              ▤
            </span>
            <h3>{t("library.emptyTitle")}</h3>
            <p>{t("library.emptyDesc")}</p>
            <div className="empty-actions">
              <button type="button" className="primary-action" onClick={props.onImportFiles}>
                {t("library.choose")}
              </button>
              <button type="button" className="tertiary-action" onClick={props.onImportFolder}>
                {t("library.importFolder")}
              </button>
            </div>
            <small>{t("library.emptyHint")}</small>
          </div>
        ) : (
          <>
            <div className="library-body">
              <div className="library-rail">
              <CollectionRail
                collections={props.collections}
                loadedCount={props.papers.length}
                selected={collectionId}
                onSelect={(id) => {
                  setCollectionId(id);
                  setActiveSavedId(null);
                }}
                newName={newName}
                newKind={newKind}
                onNewName={setNewName}
                onNewKind={setNewKind}
                onCreate={() => void create()}
                onRename={rename}
                onMove={(collection, folderId) => void move(collection, folderId)}
                onDelete={(collection) => void remove(collection)}
              />
              <SavedSearchList
                searches={savedSearches}
                activeId={activeSavedId}
                onOpen={openSaved}
                onRename={renameSaved}
                onDelete={(saved) => void deleteSaved(saved)}
              />
              <TagPane
                tags={tagCounts}
                chosen={tagIds}
                onChoose={(tagId, combine) => {
                  setTagIds((current) => nextTagFilter(current, tagId, combine));
                  setActiveSavedId(null);
                }}
                onClear={() => {
                  setTagIds([]);
                  setActiveSavedId(null);
                }}
              />
              </div>
              <PaperList
                papers={listed}
                actions={actions}
                selectedIds={selectedIds}
                loadedCount={props.papers.length}
                totalCount={props.overview.papers}
                hasMore={props.hasMore}
                loadingMore={props.loadingMore}
                onLoadMore={props.onLoadMore}
                search={searchListing}
                searching={search.active && found === null && search.pending}
              />
            </div>
          </>
        )}
      </section>
      {drawerPaper && (
        <ManageDrawer
          paper={drawerPaper}
          collections={props.collections}
          onClose={() => setDrawerPaperId(null)}
          onOpenCard={(paper) => setCardPaperId(paper.id)}
          onLibraryChanged={onLibraryChanged}
          onNotice={onNotice}
          onUndoable={offerUndo}
          onChange={change}
        />
      )}
      {cardPaperId !== null && (
        <ResearchCardView
          paperId={cardPaperId}
          onClose={() => setCardPaperId(null)}
          onOpenPaper={onOpenPaper}
          onNotice={onNotice}
        />
      )}
    </div>
  );
}
