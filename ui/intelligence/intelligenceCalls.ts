// The core commands the Intelligence screen calls: the theory matrix, the variable library, the entities
// suggested from a paper's Research Card, and renaming and merging what the researcher accepted.
import { invoke } from "../bridge";

export type UsageType = "used" | "extended" | "tested" | "contradicted";
export type VariableRole = "iv" | "dv" | "mediator" | "moderator" | "control" | "other";
export type ContextKind = "country" | "region" | "industry" | "population" | "setting" | "other";
export type FindingOutcome = "supported" | "non_significant" | "contradictory" | "qualitative" | "other";
export type RelationshipType = "direct" | "mediation" | "moderation" | "control" | "association" | "other";
export type Direction = "positive" | "negative" | "mixed" | "none" | "unknown";
export type Significance = "significant" | "non_significant" | "mixed" | "not_reported";
export type EntityKind = "theory" | "variable" | "method" | "context";

export const USAGE_TYPES: readonly UsageType[] = ["used", "extended", "tested", "contradicted"];
export const VARIABLE_ROLES: readonly VariableRole[] = ["iv", "dv", "mediator", "moderator", "control", "other"];
export const CONTEXT_KINDS: readonly ContextKind[] = ["country", "region", "industry", "population", "setting", "other"];
export const FINDING_OUTCOMES: readonly FindingOutcome[] = ["supported", "non_significant", "contradictory", "qualitative", "other"];
export const RELATIONSHIP_TYPES: readonly RelationshipType[] = ["direct", "mediation", "moderation", "control", "association", "other"];
export const DIRECTIONS: readonly Direction[] = ["positive", "negative", "mixed", "none", "unknown"];
export const SIGNIFICANCES: readonly Significance[] = ["significant", "non_significant", "mixed", "not_reported"];

export interface ProjectChoice {
  id: string;
  title: string;
  archived: boolean;
  paperCount: number;
}

export interface Relationship {
  id: string;
  paperId: string;
  paperTitle: string;
  fromId: string;
  fromName: string;
  toId: string;
  toName: string;
  relationshipType: RelationshipType;
  direction: Direction;
  significance: Significance;
  hypothesisCode: string | null;
  evidenceId: string | null;
}

export interface Theory {
  id: string;
  name: string;
  description: string | null;
  aliases: string[];
  paperCount: number;
  usage: Record<UsageType | "other", number>;
  papers: { paperId: string; title: string; year: number | null; usageType: UsageType | null; evidenceId: string | null }[];
}

export interface VariablePaper {
  paperId: string;
  title: string;
  year: number | null;
  role: VariableRole;
  definition: string | null;
  scale: string | null;
  evidenceId: string | null;
}

export interface Variable {
  id: string;
  name: string;
  definition: string | null;
  aliases: string[];
  paperCount: number;
  roles: Record<VariableRole, number>;
  scales: string[];
  contexts: { id: string; contextKind: ContextKind; name: string; paperCount: number }[];
  papers: VariablePaper[];
  relationships: Relationship[];
}

export interface TheoryMatrixCell {
  theoryId: string;
  paperId: string;
  usageType: UsageType | null;
  evidenceId: string | null;
  pageNumber: number | null;
  snippet: string | null;
}

export interface TheoryMatrix {
  theories: { id: string; name: string; description: string | null; aliases: string[]; paperCount: number }[];
  papers: { paperId: string; title: string; year: number | null }[];
  cells: TheoryMatrixCell[];
}

interface SuggestionBase {
  key: string;
  fieldKey: string;
  line: string;
  evidenceId: string | null;
  source: "ai" | "own";
  inferred: boolean;
  existing: boolean;
}

interface Matched {
  matchId?: string | null;
  matchName?: string | null;
}

export interface EndPoint {
  name: string;
  matchId?: string | null;
}

export type Suggestion = SuggestionBase &
  (
    | ({ kind: "theory"; name: string; aliases: string[]; description: string | null; usageType: UsageType } & Matched)
    | ({
        kind: "variable";
        name: string;
        aliases: string[];
        role: VariableRole;
        definition: string | null;
        scale: string | null;
      } & Matched)
    | ({ kind: "method"; name: string; category: "design" | "analysis" | null; detail: string | null } & Matched)
    | ({ kind: "context"; contextKind: ContextKind; name: string; detail: string | null } & Matched)
    | { kind: "finding"; statement: string; outcome: FindingOutcome }
    | {
        kind: "relationship";
        from: EndPoint;
        to: EndPoint;
        relationshipType: RelationshipType;
        direction: Direction;
        significance: Significance;
        hypothesisCode: string | null;
      }
  );

export type SuggestionKind = Suggestion["kind"];

export interface AcceptedEntities {
  linked: Record<SuggestionKind, number>;
  created: Record<EntityKind, number>;
}

export interface EvidenceSource {
  pageNumber: number;
  snippet: string;
  startOffset: number | null;
  endOffset: number | null;
}

export function listProjectChoices(): Promise<ProjectChoice[]> {
  return invoke<ProjectChoice[]>("list_projects", { includeArchived: true });
}

const scoped = (projectId: string | null) => (projectId === null ? {} : { projectId });

export function loadTheoryMatrix(projectId: string | null): Promise<TheoryMatrix> {
  return invoke<TheoryMatrix>("load_theory_matrix", scoped(projectId));
}

export function listTheories(projectId: string | null): Promise<Theory[]> {
  return invoke<Theory[]>("list_theories", scoped(projectId));
}

export function listVariables(projectId: string | null): Promise<Variable[]> {
  return invoke<Variable[]>("list_variables", scoped(projectId));
}

export function suggestCardEntities(paperId: string): Promise<{ paperId: string; suggestions: Suggestion[] }> {
  return invoke("suggest_card_entities", { paperId });
}

export function acceptEntitySuggestions(paperId: string, suggestions: readonly Suggestion[]): Promise<AcceptedEntities> {
  return invoke<AcceptedEntities>("accept_entity_suggestions", { paperId, suggestions: [...suggestions] });
}

// Moves every link of `mergeIds` to `keepId`; their names stay as aliases of the kept one.
export function mergeEntities(kind: EntityKind, keepId: string, mergeIds: readonly string[]): Promise<unknown> {
  return invoke("merge_entities", { kind, keepId, mergeIds: [...mergeIds] });
}

// A new name keeps the old one as an alias; `description` is a theory's description or a variable's definition.
export function updateEntity(kind: EntityKind, id: string, change: { name?: string; description?: string }): Promise<null> {
  return invoke<null>("update_entity", { kind, id, ...change });
}

// Where an evidence item points in its paper, or null when it has no page.
export async function evidenceSource(paperId: string, evidenceId: string): Promise<EvidenceSource | null> {
  const items = await invoke<
    { id: string; pageNumber: number | null; snippet: string | null; claim: string; startOffset: number | null; endOffset: number | null }[]
  >("list_paper_evidence", { paperId });
  const item = items.find((entry) => entry.id === evidenceId);
  if (!item || item.pageNumber === null) return null;
  return { pageNumber: item.pageNumber, snippet: item.snippet ?? item.claim, startOffset: item.startOffset, endOffset: item.endOffset };
}
