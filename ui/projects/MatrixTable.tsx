// The matrix's table: a sticky header whose columns sort and resize, the title column frozen at the left,
// and only the rows in view mounted (rows have one fixed height, so scrolling never measures). Each card
// field cell shows its text and evidence counts, opens its evidence, and edits in place.
import { useEffect, useMemo, useRef, useState } from "react";
import {
  getCoreRowModel,
  useReactTable,
  type ColumnDef,
  type ColumnSizingInfoState,
  type ColumnSizingState,
  type Updater,
} from "@tanstack/react-table";
import { useVirtualizer } from "@tanstack/react-virtual";
import { isFieldKey, type FieldKey } from "../card/cardSections";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { CellEditor, EvidenceChip, EvidencePopover } from "./MatrixCells";
import {
  ALL_COLUMNS,
  cellText,
  columnLabelKey,
  defaultWidth,
  MAX_WIDTH,
  MIN_WIDTH,
  NO_EVIDENCE,
  resizeColumn,
  type ColumnLayout,
  type MatrixColumnId,
  type MatrixRow,
  type MatrixSort,
} from "./matrixModel";

export const ROW_HEIGHT = 88;
const OVERSCAN = 6;
const NOT_RESIZING: ColumnSizingInfoState = {
  startOffset: null,
  startSize: null,
  deltaOffset: null,
  deltaPercentage: null,
  isResizingColumn: false,
  columnSizingStart: [],
};

// The shell's reader: a string highlights search terms; a snippet with its offsets marks that one stretch
// ("View source").
export type OpenPaper = (
  paperId: string,
  pageNumber: number,
  highlight?: string | { snippet: string; startOffset: number | null; endOffset: number | null },
) => void;

interface MatrixTableProps {
  rows: readonly MatrixRow[];
  layout: readonly ColumnLayout[];
  sort: MatrixSort | null;
  onSort: (sort: MatrixSort | null) => void;
  onLayout: (layout: ColumnLayout[]) => void;
  onResizing: (resizing: boolean) => void;
  onSaveCell: (paperId: string, field: FieldKey, text: string) => Promise<boolean>;
  onOpenPaper: OpenPaper;
  onOpenCard: (paperId: string) => void;
  onNotice: ShowNotice;
}

interface CellRef {
  paperId: string;
  field: FieldKey;
}

// Ascending, then descending, then the order the papers were loaded in.
function nextSort(sort: MatrixSort | null, id: MatrixColumnId): MatrixSort | null {
  if (sort?.id !== id) return { id, descending: false };
  return sort.descending ? null : { id, descending: true };
}

export function MatrixTable(props: MatrixTableProps) {
  const { t } = useLanguage();
  const scroller = useRef<HTMLDivElement>(null);
  const [editing, setEditing] = useState<(CellRef & { text: string; saving: boolean }) | null>(null);
  const [evidenceOf, setEvidenceOf] = useState<CellRef | null>(null);
  const [sizingInfo, setSizingInfo] = useState<ColumnSizingInfoState>(NOT_RESIZING);
  const { layout, onLayout, onResizing } = props;

  const columns = useMemo<ColumnDef<MatrixRow>[]>(
    () =>
      ALL_COLUMNS.map((id) => ({
        id,
        accessorFn: (row: MatrixRow) => cellText(row, id),
        size: defaultWidth(id),
        minSize: MIN_WIDTH,
        maxSize: MAX_WIDTH,
      })),
    [],
  );
  const sizing = useMemo<ColumnSizingState>(
    () => Object.fromEntries(layout.map((column) => [column.id, column.width])),
    [layout],
  );
  const shown = useMemo(() => new Set(layout.map((column) => column.id)), [layout]);

  const table = useReactTable({
    data: props.rows as MatrixRow[],
    columns,
    getCoreRowModel: getCoreRowModel(),
    getRowId: (row) => row.paperId,
    manualSorting: true,
    manualFiltering: true,
    columnResizeMode: "onChange",
    state: {
      columnOrder: layout.map((column) => column.id),
      columnVisibility: Object.fromEntries(ALL_COLUMNS.map((id) => [id, shown.has(id)])),
      columnSizing: sizing,
      columnSizingInfo: sizingInfo,
      columnPinning: { left: ["title"] },
      sorting: props.sort === null ? [] : [{ id: props.sort.id, desc: props.sort.descending }],
    },
    onColumnSizingChange: (updater: Updater<ColumnSizingState>) => {
      const next = typeof updater === "function" ? updater(sizing) : updater;
      let changed = [...layout];
      for (const column of layout) {
        const width = next[column.id];
        if (width !== undefined && width !== column.width) changed = resizeColumn(changed, column.id, width);
      }
      onLayout(changed);
    },
    onColumnSizingInfoChange: (updater: Updater<ColumnSizingInfoState>) => {
      setSizingInfo((current) => (typeof updater === "function" ? updater(current) : updater));
    },
  });

  // The layout is saved once a drag has ended, not at every step of it.
  const resizingNow = sizingInfo.isResizingColumn !== false;
  useEffect(() => onResizing(resizingNow), [resizingNow, onResizing]);

  const rows = table.getRowModel().rows;
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
  });
  const headers = table.getHeaderGroups()[0]?.headers ?? [];
  const totalWidth = table.getTotalSize();

  async function save() {
    if (editing === null || editing.saving) return;
    setEditing({ ...editing, saving: true });
    const done = await props.onSaveCell(editing.paperId, editing.field, editing.text);
    setEditing((current) => (current === null ? null : done ? null : { ...current, saving: false }));
  }

  const isOpen = (cell: CellRef | null, paperId: string, field: string) =>
    cell !== null && cell.paperId === paperId && cell.field === field;

  return (
    <div className="matrix-scroller" ref={scroller} data-testid="matrix-scroller">
      <table className="matrix-table" role="grid" aria-rowcount={rows.length + 1} style={{ width: totalWidth }}>
        <thead className="matrix-head">
          <tr className="matrix-row" style={{ width: totalWidth }}>
            {headers.map((header) => {
              const id = header.column.id as MatrixColumnId;
              const sorted = props.sort?.id === id ? (props.sort.descending ? "descending" : "ascending") : "none";
              const label = t(columnLabelKey(id));
              return (
                <th
                  key={header.id}
                  className={id === "title" ? "matrix-th frozen" : "matrix-th"}
                  style={{ width: header.getSize() }}
                  aria-sort={sorted}
                  data-column={id}
                >
                  <button
                    type="button"
                    className="matrix-sort"
                    title={t("matrix.sortBy", { column: label })}
                    onClick={() => props.onSort(nextSort(props.sort, id))}
                  >
                    <span>{label}</span>
                    <span className="matrix-sort-mark" aria-hidden="true">
                      {sorted === "ascending" ? "▲" : sorted === "descending" ? "▼" : ""}
                    </span>
                  </button>
                  <div
                    className={header.column.getIsResizing() ? "matrix-resize active" : "matrix-resize"}
                    role="separator"
                    aria-orientation="vertical"
                    aria-label={t("matrix.resize", { column: label })}
                    onMouseDown={header.getResizeHandler()}
                    onTouchStart={header.getResizeHandler()}
                    onDoubleClick={() => onLayout(resizeColumn(layout, id, defaultWidth(id)))}
                  />
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody className="matrix-body" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index];
            if (!row) return null;
            const paper = row.original;
            const raised = isOpen(editing, paper.paperId, editing?.field ?? "") || isOpen(evidenceOf, paper.paperId, evidenceOf?.field ?? "");
            return (
              <tr
                key={row.id}
                className={raised ? "matrix-row raised" : "matrix-row"}
                aria-rowindex={item.index + 2}
                data-paper-id={paper.paperId}
                style={{ transform: `translateY(${item.start}px)`, width: totalWidth, height: ROW_HEIGHT }}
              >
                {row.getVisibleCells().map((cell) => {
                  const id = cell.column.id as MatrixColumnId;
                  const width = cell.column.getSize();
                  if (id === "title") {
                    return (
                      <td key={cell.id} className="matrix-td frozen" style={{ width }}>
                        <button
                          type="button"
                          className="matrix-title"
                          title={t("matrix.openCard")}
                          onClick={() => props.onOpenCard(paper.paperId)}
                        >
                          {paper.title}
                        </button>
                      </td>
                    );
                  }
                  if (!isFieldKey(id)) {
                    return (
                      <td key={cell.id} className="matrix-td" style={{ width }}>
                        <span className="matrix-text">{cellText(paper, id)}</span>
                      </td>
                    );
                  }
                  const field = paper.cells[id];
                  const text = field?.text ?? "";
                  const counts = field?.evidence ?? NO_EVIDENCE;
                  const label = t(columnLabelKey(id));
                  const editingHere = editing !== null && isOpen(editing, paper.paperId, id);
                  return (
                    <td key={cell.id} className="matrix-td field" style={{ width }} data-field={id}>
                      <button
                        type="button"
                        className={text === "" ? "matrix-cell-text empty" : "matrix-cell-text"}
                        aria-label={t("matrix.editCell", { column: label, title: paper.title })}
                        onClick={() => {
                          setEvidenceOf(null);
                          setEditing({ paperId: paper.paperId, field: id, text, saving: false });
                        }}
                      >
                        {text}
                      </button>
                      {(text !== "" || counts.total > 0) && (
                        <EvidenceChip
                          counts={counts}
                        open={isOpen(evidenceOf, paper.paperId, id)}
                        onToggle={() =>
                            setEvidenceOf((current) =>
                              isOpen(current, paper.paperId, id) ? null : { paperId: paper.paperId, field: id },
                            )
                          }
                        />
                      )}
                      {editingHere && (
                        <CellEditor
                          label={label}
                          title={paper.title}
                          text={editing.text}
                          saving={editing.saving}
                          onChange={(value) => setEditing((current) => (current === null ? null : { ...current, text: value }))}
                          onSave={() => void save()}
                          onCancel={() => setEditing(null)}
                        />
                      )}
                      {isOpen(evidenceOf, paper.paperId, id) && (
                        <EvidencePopover
                          paperId={paper.paperId}
                          evidenceIds={field?.evidenceIds ?? []}
                          label={label}
                          title={paper.title}
                          onViewSource={props.onOpenPaper}
                          onClose={() => setEvidenceOf(null)}
                          onNotice={props.onNotice}
                        />
                      )}
                    </td>
                  );
                })}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
