// The core commands of the model builder: models of a project or a paper, their versions, the layered
// layout, and the exports (the core writes every file; for PNG the screen draws the core's SVG first).
import { invoke } from "../bridge";
import type { Direction, RelationshipType, VariableRole } from "./intelligenceCalls";

export type ModelStrategy = "conservative" | "balanced" | "exploratory";
export type EdgeBasis = "evidence" | "gap" | "researcher";
export type ModelFormat = "svg" | "png" | "csv" | "markdown";

export const MODEL_STRATEGIES: readonly ModelStrategy[] = ["conservative", "balanced", "exploratory"];

export interface ModelRecord {
  id: string;
  projectId: string | null;
  paperId: string | null;
  name: string;
  scope: "proposed" | "existing";
  strategy: ModelStrategy | null;
  versionCount: number;
  latestVersion: number;
  createdAt: string;
  updatedAt: string;
}

export interface EdgeSupport {
  papers: number;
  significant: number;
  contradicting: number;
  paperIds: string[];
  paperTitles: string[];
}

export interface ModelNodeRecord {
  id: string;
  variableId: string | null;
  label: string;
  role: VariableRole;
  x: number;
  y: number;
  researcherDefined: boolean;
  evidenceIds: string[];
}

export interface ModelEdgeRecord {
  id: string;
  from: string;
  to: string;
  relationshipType: RelationshipType;
  direction: Direction | null;
  hypothesis: string | null;
  researcherDefined: boolean;
  basis: EdgeBasis;
  gapId: string | null;
  evidenceIds: string[];
  support: EdgeSupport;
}

export interface ModelViewport {
  x: number;
  y: number;
  zoom: number;
}

export interface ModelVersion {
  id: string;
  modelId: string;
  version: number;
  label: string | null;
  viewport: Partial<ModelViewport>;
  createdAt: string;
  nodes: ModelNodeRecord[];
  edges: ModelEdgeRecord[];
}

export interface VersionInfo {
  version: number;
  label: string | null;
  createdAt: string;
  nodeCount: number;
  edgeCount: number;
}

export interface VersionComparison {
  from: number;
  to: number;
  addedNodes: string[];
  removedNodes: string[];
  addedEdges: { from: string; to: string; relationshipType: RelationshipType }[];
  removedEdges: { from: string; to: string; relationshipType: RelationshipType }[];
}

// What a save sends: the support is counted by the core, never sent.
export type NodeInput = Omit<ModelNodeRecord, "variableId"> & { variableId: string | null };
export type EdgeInput = Omit<ModelEdgeRecord, "support">;

export type ModelSource = { projectId: string } | { paperId: string };

export function createModel(source: ModelSource, name: string, strategy: ModelStrategy | null): Promise<ModelRecord> {
  return invoke<ModelRecord>("create_model", { ...source, name, ...(strategy === null ? {} : { strategy }) });
}

export function listModels(source: ModelSource): Promise<ModelRecord[]> {
  return invoke<ModelRecord[]>("list_models", { ...source });
}

export function deleteModel(modelId: string): Promise<null> {
  return invoke<null>("delete_model", { modelId });
}

export function loadModelVersion(modelId: string, version: number | null): Promise<ModelVersion> {
  return invoke<ModelVersion>("load_model_version", { modelId, ...(version === null ? {} : { version }) });
}

export function saveModelVersion(
  modelId: string,
  nodes: readonly NodeInput[],
  edges: readonly EdgeInput[],
  viewport: ModelViewport,
  label: string,
): Promise<ModelVersion> {
  return invoke<ModelVersion>("save_model_version", { modelId, nodes: [...nodes], edges: [...edges], viewport, label });
}

export function listModelVersions(modelId: string): Promise<VersionInfo[]> {
  return invoke<VersionInfo[]>("list_model_versions", { modelId });
}

export function compareModelVersions(modelId: string, from: number, to: number): Promise<VersionComparison> {
  return invoke<VersionComparison>("compare_model_versions", { modelId, from, to });
}

export function layoutModel(
  nodes: readonly Pick<ModelNodeRecord, "id" | "label" | "role">[],
  edges: readonly Pick<ModelEdgeRecord, "from" | "to" | "relationshipType">[],
): Promise<{ id: string; x: number; y: number }[]> {
  return invoke("layout_model", { nodes: [...nodes], edges: [...edges] });
}

export function renderModelSvg(modelId: string, version: number, labels: Record<string, string>): Promise<{ svg: string }> {
  return invoke("render_model_svg", { modelId, version, labels });
}

export function exportModel(
  modelId: string,
  version: number,
  format: ModelFormat,
  path: string,
  labels: Record<string, string>,
  png?: string,
): Promise<{ path: string; bytes: number }> {
  return invoke("export_model", { modelId, version, format, path, labels, ...(png === undefined ? {} : { png }) });
}
