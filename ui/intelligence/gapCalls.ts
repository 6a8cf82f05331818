// The core commands of the gap finder: running the rules over a project, the researcher's decisions and
// own gaps, the evidence behind them, and the Markdown and CSV exports.
import { invoke } from "../bridge";
import { saveDialog } from "../bridge/services";

export type GapType = "context" | "population" | "theory" | "variable" | "relationship" | "contradiction" | "methodological" | "temporal";
export type GapStatus = "candidate" | "saved" | "accepted" | "rejected";
export type GapStance = "supporting" | "contradicting" | "boundary";
export type GapExportFormat = "markdown" | "csv";

export const GAP_TYPES: readonly GapType[] = ["relationship", "contradiction", "context", "population", "theory", "variable", "methodological", "temporal"];
export const GAP_STATUSES: readonly GapStatus[] = ["candidate", "saved", "accepted", "rejected"];
export const GAP_STANCES: readonly GapStance[] = ["supporting", "contradicting", "boundary"];

// A rule's parameters: names of entities ({id, name}), texts, numbers and lists of names.
export type GapParam = string | number | { id: string; name: string } | string[];

export interface GapEvidence {
  evidenceId: string;
  stance: GapStance;
  paperId: string;
  paperTitle: string;
  fieldKey: string;
  pageNumber: number | null;
  snippet: string | null;
  claim: string;
  verificationStatus: string;
}

export interface GapBoundaryFacts {
  papers: number;
  yearFrom: number | null;
  yearTo: number | null;
  contexts: string[];
}

export interface Gap {
  id: string;
  projectId: string;
  gapType: GapType;
  status: GapStatus;
  origin: "rule" | "own";
  rule: string | null;
  params: Record<string, GapParam> | null;
  boundaryFacts: GapBoundaryFacts | null;
  edited: boolean;
  title: string;
  description: string;
  boundary: string | null;
  whyItMatters: string | null;
  confidence: number | null;
  verificationReminder: string | null;
  paperIds: string[];
  evidence: GapEvidence[];
  createdAt: string;
  updatedAt: string;
}

export interface GapRun {
  proposed: number;
  refreshed: number;
  removed: number;
  kept: number;
  gaps: Gap[];
}

// The texts of one gap as the screen shows them.
export interface GapShownTexts {
  title: string;
  description: string;
  boundary: string;
  whyItMatters: string;
}

export function findProjectGaps(projectId: string): Promise<GapRun> {
  return invoke<GapRun>("find_project_gaps", { projectId });
}

export function listGaps(projectId: string): Promise<Gap[]> {
  return invoke<Gap[]>("list_gaps", { projectId });
}

export function setGapStatus(gapId: string, status: GapStatus): Promise<Gap> {
  return invoke<Gap>("set_gap_status", { gapId, status });
}

export function createGap(projectId: string, gap: { gapType: GapType; title: string; description: string; boundary: string; whyItMatters: string }): Promise<Gap> {
  return invoke<Gap>("create_gap", { projectId, ...gap });
}

export function deleteGap(gapId: string): Promise<null> {
  return invoke<null>("delete_gap", { gapId });
}

export function exportGaps(
  projectId: string,
  format: GapExportFormat,
  path: string,
  gapIds: readonly string[],
  texts: Record<string, GapShownTexts>,
  labels: Record<string, string>,
): Promise<{ path: string; gaps: number; bytes: number }> {
  return invoke("export_gaps", { projectId, format, path, gapIds: [...gapIds], texts, labels });
}

export function chooseGapExportPath(title: string, defaultName: string, format: GapExportFormat): Promise<string | null> {
  const extension = format === "markdown" ? "md" : "csv";
  return saveDialog({ title, defaultName, filters: [{ name: format === "markdown" ? "Markdown" : "CSV", extensions: [extension] }] });
}
