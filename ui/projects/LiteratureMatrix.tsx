// The literature matrix of a project or a collection: one row per paper, the chosen metadata and card fields
// as columns. It loads every column once, so choosing, reordering and resizing columns never asks the core
// again; a project's layout is saved a moment after it last changed. Sorting and filtering run here
// (matrixModel.ts); the table itself only draws the rows in view.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge/errors";
import type { FieldKey } from "../card/cardSections";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { ColumnChooser } from "./ColumnChooser";
import {
  ALL_COLUMNS,
  filterRows,
  NO_EVIDENCE,
  sameLayout,
  sortRows,
  type ColumnLayout,
  type MatrixRow,
  type MatrixSort,
} from "./matrixModel";
import { MatrixExport } from "./MatrixExport";
import { MatrixTable, type OpenPaper } from "./MatrixTable";
import { loadLiteratureMatrix, loadMatrixLayout, saveCardField, saveMatrixLayout, type MatrixSource } from "./projectCalls";

const SAVE_LAYOUT_DELAY_MS = 400;

interface LiteratureMatrixProps {
  source: MatrixSource;
  // The project's or collection's name: the export's default file name.
  sourceName: string;
  // Changes whenever the source's papers or cards change elsewhere, so the rows load again.
  version?: number;
  onOpenPaper: OpenPaper;
  onOpenCard: (paperId: string) => void;
  onNotice: ShowNotice;
}

function sourceKey(source: MatrixSource): string {
  return "projectId" in source ? `project:${source.projectId}` : `collection:${source.collectionId}`;
}

export function LiteratureMatrix(props: LiteratureMatrixProps) {
  const { t, tn, preferences } = useLanguage();
  const { onNotice } = props;
  const key = sourceKey(props.source);
  const [rows, setRows] = useState<MatrixRow[]>([]);
  const [layout, setLayout] = useState<ColumnLayout[]>([]);
  const [loading, setLoading] = useState(true);
  const [sort, setSort] = useState<MatrixSort | null>(null);
  const [filter, setFilter] = useState("");
  const [resizing, setResizing] = useState(false);
  // The layout as the core last stored it, and the source it belongs to.
  const saved = useRef<ColumnLayout[]>([]);
  const layoutOf = useRef<string | null>(null);
  const locale = preferences.uiLanguage;
  // The parent builds `source` anew on every render: follow it by its key.
  const sourceRef = useRef(props.source);
  sourceRef.current = props.source;

  // A new source starts from its own layout, sort and filter.
  useEffect(() => {
    let live = true;
    layoutOf.current = null;
    setLayout([]);
    setRows([]);
    setSort(null);
    setFilter("");
    loadMatrixLayout(sourceRef.current).then(
      (stored) => {
        if (!live) return;
        saved.current = stored;
        layoutOf.current = key;
        setLayout(stored);
      },
      (error: unknown) => live && onNotice(errorText(error, "Unable to load the literature matrix."), "error"),
    );
    return () => {
      live = false;
    };
  }, [key, onNotice]);

  useEffect(() => {
    let live = true;
    setLoading(true);
    loadLiteratureMatrix(sourceRef.current, ALL_COLUMNS)
      .then((loaded) => live && setRows(loaded))
      .catch((error: unknown) => live && onNotice(errorText(error, "Unable to load the literature matrix."), "error"))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [key, props.version, onNotice]);

  useEffect(() => {
    if (resizing || layoutOf.current !== key || layout.length === 0 || sameLayout(layout, saved.current)) return;
    const target = sourceRef.current;
    const timer = window.setTimeout(() => {
      saveMatrixLayout(target, layout).then(
        () => (saved.current = layout),
        (error: unknown) => onNotice(errorText(error, "Unable to save the matrix columns."), "error"),
      );
    }, SAVE_LAYOUT_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [key, layout, resizing, onNotice]);

  // Leaving the matrix (another tab, another screen) saves a change still waiting for its moment.
  const latest = useRef({ layout, key });
  latest.current = { layout, key };
  const report = useRef(onNotice);
  report.current = onNotice;
  useEffect(
    () => () => {
      const { layout: last, key: lastKey } = latest.current;
      if (layoutOf.current !== lastKey || last.length === 0 || sameLayout(last, saved.current)) return;
      saveMatrixLayout(sourceRef.current, last).catch((error: unknown) =>
        report.current(errorText(error, "Unable to save the matrix columns."), "error"),
      );
    },
    [],
  );

  const shownIds = useMemo(() => layout.map((column) => column.id), [layout]);
  // A sort by a column that was hidden since gives way to the loaded order.
  const activeSort = sort !== null && shownIds.includes(sort.id) ? sort : null;
  const shownRows = useMemo(
    () => sortRows(filterRows(rows, shownIds, filter, locale), activeSort, locale),
    [rows, shownIds, filter, activeSort, locale],
  );
  const shownPaperIds = useMemo(() => shownRows.map((row) => row.paperId), [shownRows]);

  const saveCell = useCallback(
    async (paperId: string, field: FieldKey, text: string): Promise<boolean> => {
      try {
        await saveCardField(paperId, field, text);
        setRows((current) =>
          current.map((row) => {
            if (row.paperId !== paperId) return row;
            const cell = row.cells[field];
            const next = { text, evidence: cell?.evidence ?? NO_EVIDENCE, evidenceIds: cell?.evidenceIds ?? [] };
            return { ...row, cells: { ...row.cells, [field]: next } };
          }),
        );
        onNotice(t("card.notice.saved"), "info");
        return true;
      } catch (error) {
        onNotice(errorText(error, "Unable to save the Research Card field."), "error");
        return false;
      }
    },
    [onNotice, t],
  );

  const format = new Intl.NumberFormat(locale);
  const ready = layout.length > 0;
  return (
    <section className="matrix" aria-label={t("matrix.label")}>
      <div className="matrix-toolbar">
        <input
          type="search"
          className="search-field matrix-filter"
          value={filter}
          placeholder={t("matrix.filter")}
          aria-label={t("matrix.filterLabel")}
          onChange={(event) => setFilter(event.target.value)}
        />
        <span className="matrix-count" data-testid="matrix-count">
          {filter.trim() === ""
            ? tn("matrix.paperCount", rows.length, { count: format.format(rows.length) })
            : t("matrix.shownOf", { shown: format.format(shownRows.length), total: format.format(rows.length) })}
        </span>
        <div className="matrix-toolbar-end">
          <ColumnChooser layout={layout} onChange={setLayout} />
          <MatrixExport
            source={props.source}
            sourceName={props.sourceName}
            columns={shownIds}
            paperIds={shownPaperIds}
            disabled={!ready || shownRows.length === 0}
            onNotice={onNotice}
          />
        </div>
      </div>
      {(loading && rows.length === 0) || !ready ? (
        <div className="loading-state">
          <div className="spinner" aria-hidden="true" />
          <p>{t("matrix.loading")}</p>
        </div>
      ) : rows.length === 0 ? (
        <p className="empty-line matrix-empty">{t("matrix.empty")}</p>
      ) : shownRows.length === 0 ? (
        <p className="empty-line matrix-empty">{t("matrix.noMatch")}</p>
      ) : (
        <MatrixTable
          rows={shownRows}
          layout={layout}
          sort={activeSort}
          onSort={setSort}
          onLayout={setLayout}
          onResizing={setResizing}
          onSaveCell={saveCell}
          onOpenPaper={props.onOpenPaper}
          onOpenCard={props.onOpenCard}
          onNotice={onNotice}
        />
      )}
    </section>
  );
}
