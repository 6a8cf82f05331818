// A model version as the diagram holds it and back: nodes carry the variable and its role, edges carry
// everything the core stored plus the support it counted. Pure, so the conversion is tested on its own.
import type { Edge, Node } from "@xyflow/react";
import type { Direction, RelationshipType, VariableRole } from "./intelligenceCalls";
import type { EdgeInput, EdgeSupport, ModelEdgeRecord, ModelFormat, ModelVersion, NodeInput } from "./modelCalls";

export interface VariableNodeData extends Record<string, unknown> {
  label: string;
  role: VariableRole;
  variableId: string | null;
  researcherDefined: boolean;
  evidenceIds: string[];
}

export interface RelationEdgeData extends Record<string, unknown> {
  relationshipType: RelationshipType;
  direction: Direction | null;
  hypothesis: string | null;
  researcherDefined: boolean;
  basis: ModelEdgeRecord["basis"];
  gapId: string | null;
  evidenceIds: string[];
  support: EdgeSupport;
}

export type DiagramNode = Node<VariableNodeData, "variable">;

export type DiagramEdge = Edge<RelationEdgeData> & { data: RelationEdgeData; className: string };

const NO_SUPPORT: EdgeSupport = { papers: 0, significant: 0, contradicting: 0, paperIds: [], paperTitles: [] };

export function directionSign(direction: Direction | null): string {
  switch (direction) {
    case "positive":
      return "+";
    case "negative":
      return "−";
    case "mixed":
      return "±";
    case "none":
      return "0";
    default:
      return "";
  }
}

// "H1 (+)": what the diagram writes on an edge.
export function edgeCaption(data: Pick<RelationEdgeData, "hypothesis" | "direction">): string {
  const sign = directionSign(data.direction);
  const code = data.hypothesis ?? "";
  if (sign === "") return code;
  return code === "" ? `(${sign})` : `${code} (${sign})`;
}

// Classes the stylesheet draws by: contradicted in red, gap hypotheses dashed, the researcher's dotted.
export function edgeClass(data: RelationEdgeData): string {
  const classes = ["model-edge"];
  if (data.support.contradicting > 0) classes.push("contradicted");
  if (data.basis === "gap") classes.push("hypothesis");
  if (data.researcherDefined) classes.push("researcher");
  if (data.relationshipType === "moderation") classes.push("moderation");
  return classes.join(" ");
}

function decorate(edge: { id: string; source: string; target: string; data: RelationEdgeData }): DiagramEdge {
  const caption = edgeCaption(edge.data);
  return { ...edge, className: edgeClass(edge.data), ...(caption === "" ? {} : { label: caption }) };
}

export function toDiagram(version: Pick<ModelVersion, "nodes" | "edges">): { nodes: DiagramNode[]; edges: DiagramEdge[] } {
  const nodes = version.nodes.map<DiagramNode>((node) => ({
    id: node.id,
    type: "variable",
    position: { x: node.x, y: node.y },
    data: {
      label: node.label,
      role: node.role,
      variableId: node.variableId,
      researcherDefined: node.researcherDefined,
      evidenceIds: node.evidenceIds,
    },
  }));
  const edges = version.edges.map((edge) =>
    decorate({
      id: edge.id,
      source: edge.from,
      target: edge.to,
      data: {
        relationshipType: edge.relationshipType,
        direction: edge.direction,
        hypothesis: edge.hypothesis,
        researcherDefined: edge.researcherDefined,
        basis: edge.basis,
        gapId: edge.gapId,
        evidenceIds: edge.evidenceIds,
        support: edge.support,
      },
    }),
  );
  return { nodes, edges };
}

export function fromDiagram(nodes: readonly DiagramNode[], edges: readonly DiagramEdge[]): { nodes: NodeInput[]; edges: EdgeInput[] } {
  const known = new Set(nodes.map((node) => node.id));
  return {
    nodes: nodes.map((node) => ({
      id: node.id,
      variableId: node.data.variableId,
      label: node.data.label,
      role: node.data.role,
      x: node.position.x,
      y: node.position.y,
      researcherDefined: node.data.researcherDefined,
      evidenceIds: node.data.evidenceIds,
    })),
    edges: edges
      .filter((edge) => known.has(edge.source) && known.has(edge.target))
      .map((edge) => ({
        id: edge.id,
        from: edge.source,
        to: edge.target,
        relationshipType: edge.data.relationshipType,
        direction: edge.data.direction,
        hypothesis: edge.data.hypothesis,
        researcherDefined: edge.data.researcherDefined,
        basis: edge.data.basis,
        gapId: edge.data.gapId,
        evidenceIds: edge.data.evidenceIds,
      })),
  };
}

// The next free "H<n>" of the diagram.
export function nextHypothesisCode(edges: readonly DiagramEdge[]): string {
  const used = new Set(edges.map((edge) => edge.data.hypothesis));
  let number = edges.length + 1;
  for (let n = 1; n <= edges.length + 1; n += 1) {
    if (!used.has(`H${n}`)) {
      number = n;
      break;
    }
  }
  return `H${number}`;
}

// An edge the researcher drew, or null when it would join a node to itself or repeat an edge.
export function drawnEdge(source: string, target: string, edges: readonly DiagramEdge[], id: string): DiagramEdge | null {
  if (source === target) return null;
  if (edges.some((edge) => edge.source === source && edge.target === target)) return null;
  return decorate({
    id,
    source,
    target,
    data: {
      relationshipType: "direct",
      direction: "positive",
      hypothesis: nextHypothesisCode(edges),
      researcherDefined: true,
      basis: "researcher",
      gapId: null,
      evidenceIds: [],
      support: NO_SUPPORT,
    },
  });
}

// The same edge after the researcher changed its facts.
export function changedEdge(edge: DiagramEdge, change: Partial<Pick<RelationEdgeData, "relationshipType" | "direction" | "hypothesis">>): DiagramEdge {
  return decorate({ id: edge.id, source: edge.source, target: edge.target, data: { ...edge.data, ...change } });
}

export function researcherNode(id: string, label: string, role: VariableRole, position: { x: number; y: number }): DiagramNode {
  return { id, type: "variable", position, data: { label, role, variableId: null, researcherDefined: true, evidenceIds: [] } };
}

const EXTENSIONS: Record<ModelFormat, string> = { svg: "svg", png: "png", csv: "csv", markdown: "md" };

export function modelFileExtension(format: ModelFormat): string {
  return EXTENSIONS[format];
}

// "Trust model v2.svg", without characters file systems refuse.
export function modelFileName(name: string, version: number, format: ModelFormat): string {
  const base =
    name
      .replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ")
      .replace(/\s+/g, " ")
      .trim() || "model";
  return `${base} v${version}.${EXTENSIONS[format]}`;
}

export function withModelExtension(path: string, format: ModelFormat): string {
  const extension = `.${EXTENSIONS[format]}`;
  return path.toLowerCase().endsWith(extension) ? path : path + extension;
}
