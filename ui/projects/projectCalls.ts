// The core commands the Projects screen and the literature matrix call, with their typed results.
import { invoke } from "../bridge";
import { messageDialog, saveDialog } from "../bridge/services";
import type { FieldKey } from "../card/cardSections";
import {
  normaliseLayout,
  type ColumnLayout,
  type ExportFormat,
  type MatrixColumnId,
  type MatrixRow,
} from "./matrixModel";

export interface MatrixLayout {
  columns: { key: string; width?: number }[];
}

export interface Project {
  id: string;
  title: string;
  description: string | null;
  researchQuestion: string | null;
  archived: boolean;
  paperCount: number;
  noteCount: number;
  matrixLayout: MatrixLayout;
  createdAt: string;
  updatedAt: string;
}

export interface ProjectFields {
  title: string;
  description: string;
  researchQuestion: string;
}

export interface ProjectPaper {
  paperId: string;
  title: string;
  year: number | null;
  addedAt: string;
}

export interface ProjectNote {
  id: string;
  projectId: string;
  title: string | null;
  content: string;
  createdAt: string;
  updatedAt: string;
}

export interface PapersChanged {
  added: number;
  removed: number;
  paperCount: number;
}

// Whose papers the matrix shows: a project's, or a collection's.
export type MatrixSource = { projectId: string } | { collectionId: string };

export interface CellEvidence {
  id: string;
  fieldKey: string;
  claim: string;
  pageNumber: number | null;
  snippet: string | null;
  startOffset: number | null;
  endOffset: number | null;
  extractionSource: string;
  factKind: string;
  verificationStatus: string;
}

// Column names and the evidence sheet's headings in the researcher's language.
export type ExportHeaders = Record<string, string>;

export function listProjects(): Promise<Project[]> {
  return invoke<Project[]>("list_projects", { includeArchived: true });
}

export function loadProject(projectId: string): Promise<Project> {
  return invoke<Project>("load_project", { projectId });
}

export function createProject(fields: ProjectFields): Promise<Project> {
  return invoke<Project>("create_project", { ...fields });
}

export function updateProject(projectId: string, fields: ProjectFields): Promise<Project> {
  return invoke<Project>("update_project", { projectId, ...fields });
}

export function archiveProject(projectId: string, archived: boolean): Promise<Project> {
  return invoke<Project>("archive_project", { projectId, archived });
}

// The project and its notes go; its papers stay in the Library.
export function deleteProject(projectId: string): Promise<null> {
  return invoke<null>("delete_project", { projectId });
}

export function setProjectPapers(projectId: string, add: readonly string[], remove: readonly string[]): Promise<PapersChanged> {
  return invoke<PapersChanged>("set_project_papers", { projectId, add: [...add], remove: [...remove] });
}

export function listProjectPapers(projectId: string): Promise<ProjectPaper[]> {
  return invoke<ProjectPaper[]>("list_project_papers", { projectId });
}

// The papers whose pages hold the text, as the Library's full-text search finds them; a newer search of
// the picker replaces an older one still running.
export async function searchPaperText(query: string): Promise<Set<string>> {
  const hits = await invoke<{ paperId: string }[]>("search_full_text", { query, limit: 200, view: "project-picker" });
  return new Set(hits.map((hit) => hit.paperId));
}

export function listProjectNotes(projectId: string): Promise<ProjectNote[]> {
  return invoke<ProjectNote[]>("list_project_notes", { projectId });
}

export function addProjectNote(projectId: string, title: string, content: string): Promise<ProjectNote> {
  return invoke<ProjectNote>("add_project_note", { projectId, title, content });
}

export function updateProjectNote(noteId: string, title: string, content: string): Promise<ProjectNote> {
  return invoke<ProjectNote>("update_project_note", { noteId, title, content });
}

export function deleteProjectNote(noteId: string): Promise<null> {
  return invoke<null>("delete_project_note", { noteId });
}

// Every column's cells, so choosing columns never asks the core again.
export async function loadLiteratureMatrix(source: MatrixSource, columns: readonly MatrixColumnId[]): Promise<MatrixRow[]> {
  const answer = await invoke<{ columns: string[]; rows: MatrixRow[] }>("load_literature_matrix", {
    ...source,
    columns: [...columns],
  });
  return answer.rows;
}

// The layout kept for a project: its saved columns, or the defaults when it never saved any.
export async function loadMatrixLayout(source: MatrixSource): Promise<ColumnLayout[]> {
  if (!("projectId" in source)) return normaliseLayout([]);
  const project = await loadProject(source.projectId);
  return normaliseLayout(project.matrixLayout.columns);
}

// Only projects keep a layout; a collection's matrix starts from the defaults each time.
export async function saveMatrixLayout(source: MatrixSource, columns: readonly ColumnLayout[]): Promise<void> {
  if (!("projectId" in source)) return;
  await invoke<MatrixLayout>("save_matrix_layout", {
    projectId: source.projectId,
    layout: { columns: columns.map(({ id, width }) => ({ key: id, width })) },
  });
}

// The shown columns and rows, in the order shown, written by the core to `path`.
export function exportLiteratureMatrix(
  source: MatrixSource,
  columns: readonly MatrixColumnId[],
  paperIds: readonly string[],
  format: ExportFormat,
  path: string,
  headers: ExportHeaders,
): Promise<{ path: string; rows: number; columns: number; bytes: number }> {
  return invoke("export_literature_matrix", {
    ...source,
    columns: [...columns],
    paperIds: [...paperIds],
    format,
    path,
    headers,
  });
}

// The card field as the Research Card view saves it.
export function saveCardField(paperId: string, fieldKey: FieldKey, value: string): Promise<null> {
  return invoke<null>("save_card_field", { paperId, fieldKey, value });
}

// A cell's evidence, in the cell's order (verified first).
export async function listCellEvidence(paperId: string, evidenceIds: readonly string[]): Promise<CellEvidence[]> {
  const items = await invoke<CellEvidence[]>("list_paper_evidence", { paperId });
  const byId = new Map(items.map((item) => [item.id, item]));
  return evidenceIds.flatMap((id) => byId.get(id) ?? []);
}

export function chooseSavePath(title: string, defaultName: string, filterName: string, extension: string): Promise<string | null> {
  return saveDialog({ title, defaultName, filters: [{ name: filterName, extensions: [extension] }] });
}

// True only when the researcher pressed the confirm button of the native warning dialog.
export async function confirmWarning(title: string, message: string, confirmLabel: string, cancelLabel: string): Promise<boolean> {
  const pressed = await messageDialog(message, { title, kind: "warning", okLabel: confirmLabel, cancelLabel });
  return pressed === confirmLabel;
}
