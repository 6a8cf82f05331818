// The literature matrix without a screen: which columns exist, the layout a project keeps (order, widths,
// the title always first and frozen), the text of each cell, and how rows are sorted and filtered. Plain
// functions, so the rules are tested on their own and the table only draws what they decide.
import { FIELD_KEYS, isFieldKey, type FieldKey } from "../card/cardSections";
import type { MessageKey } from "../i18n/en";

export const METADATA_COLUMNS = ["title", "authors", "year", "venue"] as const;
export type MetadataColumn = (typeof METADATA_COLUMNS)[number];
export type MatrixColumnId = MetadataColumn | FieldKey;

export const ALL_COLUMNS: readonly MatrixColumnId[] = [...METADATA_COLUMNS, ...FIELD_KEYS];

export const MIN_WIDTH = 90;
export const MAX_WIDTH = 720;
const DEFAULT_WIDTHS: Partial<Record<MatrixColumnId, number>> = { title: 280, authors: 180, year: 80, venue: 170 };
const FIELD_WIDTH = 240;

export interface ColumnLayout {
  id: MatrixColumnId;
  width: number;
}

// What a new project shows: who, when, and the card fields a review compares first.
export const DEFAULT_COLUMNS: readonly MatrixColumnId[] = [
  "title",
  "authors",
  "year",
  "researchQuestions",
  "theories",
  "methodology",
  "sample",
  "keyFindings",
];

export function isColumnId(value: unknown): value is MatrixColumnId {
  return typeof value === "string" && ((METADATA_COLUMNS as readonly string[]).includes(value) || isFieldKey(value));
}

export function defaultWidth(id: MatrixColumnId): number {
  return DEFAULT_WIDTHS[id] ?? FIELD_WIDTH;
}

export function columnLabelKey(id: MatrixColumnId): MessageKey {
  return isFieldKey(id) ? `card.field.${id}` : `matrix.column.${id}`;
}

function clampWidth(width: unknown, id: MatrixColumnId): number {
  if (typeof width !== "number" || !Number.isFinite(width)) return defaultWidth(id);
  return Math.round(Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, width)));
}

// A stored layout made safe to draw: entries as {key, width?} or bare keys, unknown and repeated keys dropped,
// widths held within bounds, and the title first whatever was stored. Nothing usable gives the default.
export function normaliseLayout(stored: unknown): ColumnLayout[] {
  const entries = Array.isArray(stored) ? stored : [];
  const seen = new Set<MatrixColumnId>();
  const layout: ColumnLayout[] = [];
  for (const entry of entries) {
    const id: unknown = typeof entry === "object" && entry !== null ? (entry as { key?: unknown }).key : entry;
    if (!isColumnId(id) || seen.has(id)) continue;
    seen.add(id);
    const width = typeof entry === "object" && entry !== null ? (entry as { width?: unknown }).width : undefined;
    layout.push({ id, width: clampWidth(width, id) });
  }
  if (layout.length === 0) return DEFAULT_COLUMNS.map((id) => ({ id, width: defaultWidth(id) }));
  const title = layout.find((column) => column.id === "title") ?? { id: "title", width: defaultWidth("title") };
  return [title, ...layout.filter((column) => column.id !== "title")];
}

// Shows or hides a column; a shown column joins at the end. The title cannot be hidden.
export function toggleColumn(layout: readonly ColumnLayout[], id: MatrixColumnId, shown: boolean): ColumnLayout[] {
  const present = layout.some((column) => column.id === id);
  if (id === "title" || shown === present) return [...layout];
  return shown ? [...layout, { id, width: defaultWidth(id) }] : layout.filter((column) => column.id !== id);
}

// Moves a column one place left (-1) or right (+1); the title keeps the first place.
export function moveColumn(layout: readonly ColumnLayout[], id: MatrixColumnId, step: -1 | 1): ColumnLayout[] {
  const next = [...layout];
  const from = next.findIndex((column) => column.id === id);
  const to = from + step;
  if (from <= 0 || to <= 0 || to >= next.length) return next;
  [next[from], next[to]] = [next[to]!, next[from]!];
  return next;
}

export function resizeColumn(layout: readonly ColumnLayout[], id: MatrixColumnId, width: number): ColumnLayout[] {
  return layout.map((column) => (column.id === id ? { id, width: clampWidth(width, id) } : column));
}

export function sameLayout(a: readonly ColumnLayout[], b: readonly ColumnLayout[]): boolean {
  return a.length === b.length && a.every((column, index) => column.id === b[index]?.id && column.width === b[index]?.width);
}

export interface EvidenceCounts {
  total: number;
  verified: number;
  unverified: number;
  ai: number;
  own: number;
}

export const NO_EVIDENCE: EvidenceCounts = { total: 0, verified: 0, unverified: 0, ai: 0, own: 0 };

// A metadata cell has no evidence; a card field's counts the items that are not rejected, verified first.
export interface MatrixCell {
  text: string;
  evidence: EvidenceCounts | null;
  evidenceIds: string[];
}

export interface MatrixRow {
  paperId: string;
  title: string;
  cells: Partial<Record<string, MatrixCell>>;
}

export function cellText(row: MatrixRow, id: MatrixColumnId): string {
  return row.cells[id]?.text ?? (id === "title" ? row.title : "");
}

function yearOf(row: MatrixRow): number | null {
  const year = Number.parseInt(cellText(row, "year"), 10);
  return Number.isFinite(year) ? year : null;
}

// Ascending order of a column: years as numbers, other text by the locale's collation; an empty cell comes
// after every filled one in either direction, so sorting never buries the papers that have something.
export function compareRows(a: MatrixRow, b: MatrixRow, id: MatrixColumnId, collator: Intl.Collator): number {
  if (id === "year") {
    const left = yearOf(a);
    const right = yearOf(b);
    if (left === right) return 0;
    if (left === null) return 1;
    if (right === null) return -1;
    return left - right;
  }
  const left = cellText(a, id).trim();
  const right = cellText(b, id).trim();
  if (left === right) return 0;
  if (left === "") return 1;
  if (right === "") return -1;
  return collator.compare(left, right);
}

export interface MatrixSort {
  id: MatrixColumnId;
  descending: boolean;
}

// Stable: rows that compare equal keep the order they were loaded in. Empty cells stay last when descending.
export function sortRows(rows: readonly MatrixRow[], sort: MatrixSort | null, locale: string): MatrixRow[] {
  if (sort === null) return [...rows];
  const collator = new Intl.Collator(locale, { numeric: true, sensitivity: "base" });
  const empty = (row: MatrixRow) => (sort.id === "year" ? yearOf(row) === null : cellText(row, sort.id).trim() === "");
  return rows
    .map((row, index) => ({ row, index }))
    .sort((x, y) => {
      const xEmpty = empty(x.row);
      const yEmpty = empty(y.row);
      if (xEmpty !== yEmpty) return xEmpty ? 1 : -1;
      const order = compareRows(x.row, y.row, sort.id, collator);
      return (sort.descending ? -order : order) || x.index - y.index;
    })
    .map(({ row }) => row);
}

// Rows whose shown columns contain every word of the filter (case-blind in the locale), in any column.
export function filterRows(
  rows: readonly MatrixRow[],
  columns: readonly MatrixColumnId[],
  filter: string,
  locale: string,
): MatrixRow[] {
  const words = filter.trim().toLocaleLowerCase(locale).split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...rows];
  return rows.filter((row) => {
    const text = columns.map((id) => cellText(row, id)).join("\n").toLocaleLowerCase(locale);
    return words.every((word) => text.includes(word));
  });
}

export type ExportFormat = "csv" | "xlsx" | "markdown";

export const EXPORT_FILES: Record<ExportFormat, { extension: string; filterName: string }> = {
  csv: { extension: "csv", filterName: "CSV" },
  xlsx: { extension: "xlsx", filterName: "Excel" },
  markdown: { extension: "md", filterName: "Markdown" },
};

// The file name the save dialog offers: the project's or collection's name without characters file
// systems refuse, or a plain name when nothing is left.
export function exportFileName(sourceName: string, format: ExportFormat): string {
  const base = sourceName.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ").replace(/\s+/g, " ").trim().slice(0, 80).trim();
  return `${base === "" || /^\.+$/.test(base) ? "literature-matrix" : base}.${EXPORT_FILES[format].extension}`;
}

// The chosen path with the format's extension, added when the researcher typed a name without it.
export function withExportExtension(path: string, format: ExportFormat): string {
  const extension = `.${EXPORT_FILES[format].extension}`;
  return path.toLowerCase().endsWith(extension) ? path : `${path}${extension}`;
}
