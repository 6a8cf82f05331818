// One model open in the diagram: variables dragged, added and removed, relationships drawn from one node's
// handle to another's and edited, an automatic layered layout from the core, each save a new version with
// its label and viewport, the versions listed and compared, and the exports of the saved version.
import {
  Background,
  BaseEdge,
  Controls,
  getStraightPath,
  Handle,
  MarkerType,
  Position,
  ReactFlow,
  ReactFlowProvider,
  useEdgesState,
  useNodesState,
  useInternalNode,
  useReactFlow,
  type Connection,
  type EdgeProps,
  type NodeProps,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge/errors";
import type { MessageKey } from "../i18n/en";
import { useLanguage } from "../i18n/LanguageContext";
import { chooseSavePath, confirmWarning } from "../projects/projectCalls";
import type { ShowNotice } from "../shell/notice";
import { DIRECTIONS, RELATIONSHIP_TYPES, VARIABLE_ROLES, type Direction, type RelationshipType, type VariableRole } from "./intelligenceCalls";
import { DIRECTION_LABEL, RELATIONSHIP_LABEL, ROLE_LABEL } from "./labels";
import {
  compareModelVersions,
  exportModel,
  layoutModel,
  listModelVersions,
  loadModelVersion,
  renderModelSvg,
  saveModelVersion,
  type ModelFormat,
  type ModelRecord,
  type ModelVersion,
  type VersionComparison,
  type VersionInfo,
} from "./modelCalls";
import {
  changedEdge,
  drawnEdge,
  fromDiagram,
  modelFileExtension,
  modelFileName,
  researcherNode,
  toDiagram,
  withModelExtension,
  type DiagramEdge,
  type DiagramNode,
  type VariableNodeData,
} from "./modelDiagram";
import { svgToPngBase64 } from "./modelPng";

const FORMATS: ReadonlyArray<{ format: ModelFormat; label: string }> = [
  { format: "svg", label: "SVG" },
  { format: "png", label: "PNG" },
  { format: "csv", label: "CSV" },
  { format: "markdown", label: "Markdown" },
];

function VariableNode({ data, selected }: NodeProps<DiagramNode>) {
  const { t } = useLanguage();
  const node: VariableNodeData = data;
  return (
    <div className={`model-node role-${node.role}${node.researcherDefined ? " researcher" : ""}${selected ? " selected" : ""}`}>
      <Handle type="target" position={Position.Left} id="left" />
      <Handle type="target" position={Position.Top} id="top" />
      <span className="model-node-role">{t(ROLE_LABEL[node.role])}</span>
      <span className="model-node-label">{node.label}</span>
      <Handle type="source" position={Position.Right} id="right" />
      <Handle type="source" position={Position.Bottom} id="bottom" />
    </div>
  );
}

// A point of the default curve from the right side of one node to the left side of another.
function onPathBetween(from: { x: number; y: number }, to: { x: number; y: number }, t: number) {
  const reach = Math.abs(to.x - from.x) / 2;
  const p1 = { x: from.x + reach, y: from.y };
  const p2 = { x: to.x - reach, y: to.y };
  const u = 1 - t;
  return {
    x: u * u * u * from.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * to.x,
    y: u * u * u * from.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * to.y,
  };
}

// A moderation points at the path it moderates (the first relationship into the same variable), past that
// path's label; with no such path it points at the variable.
function ModerationEdge(props: EdgeProps<DiagramEdge>) {
  const moderated = typeof props.data?.moderates === "string" ? props.data.moderates : "";
  const from = useInternalNode<DiagramNode>(moderated);
  const to = useInternalNode<DiagramNode>(props.target);
  let target = { x: props.targetX, y: props.targetY };
  if (from && to) {
    const start = from.internals.positionAbsolute;
    const end = to.internals.positionAbsolute;
    target = onPathBetween(
      { x: start.x + (from.measured.width ?? 200), y: start.y + (from.measured.height ?? 52) / 2 },
      { x: end.x, y: end.y + (to.measured.height ?? 52) / 2 },
      0.72,
    );
  }
  const [path, labelX, labelY] = getStraightPath({ sourceX: props.sourceX, sourceY: props.sourceY, targetX: target.x, targetY: target.y });
  return (
    <BaseEdge
      path={path}
      {...(props.markerEnd === undefined ? {} : { markerEnd: props.markerEnd })}
      {...(props.label === undefined ? {} : { label: props.label })}
      labelX={labelX}
      labelY={labelY}
    />
  );
}

const NODE_TYPES = { variable: VariableNode };
const EDGE_TYPES = { moderation: ModerationEdge };

// The texts the core writes into exports, in the interface language.
function exportLabels(t: (key: MessageKey) => string): Record<string, string> {
  const labels: Record<string, string> = {
    "column.hypothesis": t("model.column.hypothesis"),
    "column.path": t("model.column.path"),
    "column.type": t("model.column.type"),
    "column.support": t("model.column.support"),
    "column.papers": t("model.column.papers"),
    support: t("model.supportTemplate"),
    "support.one": t("model.supportTemplateOne"),
    "support.researcher": t("model.researcher"),
    "support.gap": t("model.fromGap"),
  };
  for (const role of VARIABLE_ROLES) labels[`role.${role}`] = t(ROLE_LABEL[role]);
  for (const type of RELATIONSHIP_TYPES) labels[`type.${type}`] = t(RELATIONSHIP_LABEL[type]);
  return labels;
}

// Asks before unsaved changes to the diagram are thrown away; true when there are none or the researcher agrees.
export async function confirmDiscard(dirty: boolean, t: (key: MessageKey) => string): Promise<boolean> {
  if (!dirty) return true;
  return confirmWarning(t("model.discardTitle"), t("model.discardMessage"), t("model.discard"), t("dialog.cancel"));
}

interface CanvasProps {
  model: ModelRecord;
  onSaved: () => void;
  // Whether the diagram holds changes not saved as a version.
  onDirty: (dirty: boolean) => void;
  onNotice: ShowNotice;
}

export function ModelBuilderCanvas(props: CanvasProps) {
  return (
    <ReactFlowProvider>
      <Canvas {...props} />
    </ReactFlowProvider>
  );
}

function Canvas({ model, onSaved, onDirty, onNotice }: CanvasProps) {
  const { t, tn } = useLanguage();
  const flow = useReactFlow<DiagramNode, DiagramEdge>();
  const wrapper = useRef<HTMLDivElement>(null);
  const [nodes, setNodes, onNodesChange] = useNodesState<DiagramNode>([]);
  const [edges, setEdges, onEdgesChange] = useEdgesState<DiagramEdge>([]);
  const [version, setVersion] = useState<ModelVersion | null>(null);
  const [versions, setVersions] = useState<VersionInfo[]>([]);
  const [dirty, setDirty] = useState(false);
  const [label, setLabel] = useState("");
  const [newLabel, setNewLabel] = useState("");
  const [newRole, setNewRole] = useState<VariableRole>("iv");
  const [compareWith, setCompareWith] = useState<number | null>(null);
  const [comparison, setComparison] = useState<VersionComparison | null>(null);
  const [busy, setBusy] = useState(false);
  const counter = useRef(0);

  const show = useCallback(
    (loaded: ModelVersion) => {
      const diagram = toDiagram(loaded);
      setNodes(diagram.nodes);
      setEdges(diagram.edges);
      setVersion(loaded);
      setDirty(false);
      setComparison(null);
    },
    [setNodes, setEdges],
  );

  useEffect(() => onDirty(dirty), [dirty, onDirty]);
  useEffect(() => () => onDirty(false), [onDirty]);

  const open = useCallback(
    async (number: number | null) => {
      try {
        const [loaded, listed] = await Promise.all([loadModelVersion(model.id, number), listModelVersions(model.id)]);
        show(loaded);
        setVersions(listed);
      } catch (error) {
        onNotice(errorText(error, t("notice.modelFailed")), "error");
      }
    },
    [model.id, show, onNotice, t],
  );

  useEffect(() => {
    void open(null);
  }, [open]);

  // The editor comes into view when a model opens; the diagram needs the height of the window.
  const editor = useRef<HTMLDivElement>(null);
  useEffect(() => {
    editor.current?.scrollIntoView({ block: "start" });
  }, [model.id]);

  const selectedNodes = nodes.filter((node) => node.selected);
  const selectedEdges = edges.filter((edge) => edge.selected);
  const selectedEdge = selectedEdges.length === 1 && selectedNodes.length === 0 ? selectedEdges[0] : undefined;
  // A version opens where it was saved; one saved without a viewport (the first) is fitted to the window.
  const savedViewport = useMemo(() => {
    const { x, y, zoom } = version?.viewport ?? {};
    return typeof x === "number" && typeof y === "number" && typeof zoom === "number" ? { x, y, zoom } : null;
  }, [version]);
  const labelOf = useMemo(() => new Map(nodes.map((node) => [node.id, node.data.label])), [nodes]);

  function markDirty() {
    setDirty(true);
  }

  function connect(connection: Connection) {
    counter.current += 1;
    const edge = drawnEdge(connection.source, connection.target, edges, `drawn-${Date.now()}-${counter.current}`);
    if (edge === null) return;
    setEdges((current) => [...current, edge]);
    markDirty();
  }

  function addNode() {
    const text = newLabel.trim();
    if (text === "") return;
    const box = wrapper.current?.getBoundingClientRect();
    const centre = box
      ? flow.screenToFlowPosition({ x: box.left + box.width / 2, y: box.top + box.height / 2 })
      : { x: 0, y: 0 };
    counter.current += 1;
    // A little apart from the last one added, so two new nodes never sit on each other.
    const offset = (counter.current % 6) * 24;
    const node = researcherNode(`new-${Date.now()}-${counter.current}`, text, newRole, {
      x: Math.round(centre.x - 100 + offset),
      y: Math.round(centre.y - 26 + offset),
    });
    setNodes((current) => [...current, node]);
    setNewLabel("");
    markDirty();
  }

  function removeSelected() {
    const gone = new Set(selectedNodes.map((node) => node.id));
    setNodes((current) => current.filter((node) => !gone.has(node.id)));
    setEdges((current) => current.filter((edge) => !edge.selected && !gone.has(edge.source) && !gone.has(edge.target)));
    markDirty();
  }

  function editEdge(change: Parameters<typeof changedEdge>[1]) {
    if (!selectedEdge) return;
    setEdges((current) => current.map((edge) => (edge.id === selectedEdge.id ? { ...changedEdge(edge, change), selected: true } : edge)));
    markDirty();
  }

  function changeRole(role: VariableRole) {
    const ids = new Set(selectedNodes.map((node) => node.id));
    setNodes((current) => current.map((node) => (ids.has(node.id) ? { ...node, data: { ...node.data, role } } : node)));
    markDirty();
  }

  async function autoLayout() {
    try {
      const placed = await layoutModel(
        nodes.map((node) => ({ id: node.id, label: node.data.label, role: node.data.role })),
        edges.map((edge) => ({ from: edge.source, to: edge.target, relationshipType: edge.data.relationshipType })),
      );
      const at = new Map(placed.map((place) => [place.id, { x: place.x, y: place.y }]));
      setNodes((current) => current.map((node) => ({ ...node, position: at.get(node.id) ?? node.position })));
      markDirty();
      window.requestAnimationFrame(() => void flow.fitView({ padding: "48px", maxZoom: 1 }));
    } catch (error) {
      onNotice(errorText(error, t("notice.modelFailed")), "error");
    }
  }

  async function save() {
    setBusy(true);
    try {
      const payload = fromDiagram(nodes, edges);
      const saved = await saveModelVersion(model.id, payload.nodes, payload.edges, flow.getViewport(), label);
      show(saved);
      setVersions(await listModelVersions(model.id));
      setLabel("");
      onNotice(t("model.saved", { version: String(saved.version) }), "info");
      onSaved();
    } catch (error) {
      onNotice(errorText(error, t("notice.modelSaveFailed")), "error");
    } finally {
      setBusy(false);
    }
  }

  async function compare(from: number | null) {
    setCompareWith(from);
    if (from === null || version === null) {
      setComparison(null);
      return;
    }
    try {
      setComparison(await compareModelVersions(model.id, from, version.version));
    } catch (error) {
      onNotice(errorText(error, t("notice.modelFailed")), "error");
    }
  }

  async function exportAs(format: ModelFormat) {
    if (version === null) return;
    setBusy(true);
    try {
      const chosen = await chooseSavePath(t("model.exportTitle"), modelFileName(model.name, version.version, format), format.toUpperCase(), modelFileExtension(format));
      if (chosen === null) return;
      const path = withModelExtension(chosen, format);
      const labels = exportLabels(t);
      let png: string | undefined;
      if (format === "png") {
        const { svg } = await renderModelSvg(model.id, version.version, labels);
        png = await svgToPngBase64(svg, 2);
      }
      await exportModel(model.id, version.version, format, path, labels, png);
      onNotice(t("model.exported", { file: path.split(/[\\/]/).pop() ?? path }), "info");
    } catch (error) {
      onNotice(errorText(error, t("notice.modelExportFailed")), "error");
    } finally {
      setBusy(false);
    }
  }

  const styledEdges = useMemo(() => {
    const firstInto = new Map<string, string>();
    for (const edge of edges) {
      if (edge.data.relationshipType !== "moderation" && !firstInto.has(edge.target)) firstInto.set(edge.target, edge.source);
    }
    return edges.map((edge) => {
      const marker = { markerEnd: { type: MarkerType.ArrowClosed, width: 18, height: 18 } };
      if (edge.data.relationshipType !== "moderation") return { ...edge, ...marker, sourceHandle: "right", targetHandle: "left" };
      return { ...edge, ...marker, type: "moderation", sourceHandle: "bottom", targetHandle: "top", data: { ...edge.data, moderates: firstInto.get(edge.target) ?? null } };
    });
  }, [edges]);

  function edgeName(from: string, to: string) {
    return `${from} → ${to}`;
  }

  return (
    <div className="model-editor" ref={editor}>
      <div className="model-toolbar" role="toolbar" aria-label={t("model.toolbar")}>
        <div className="model-add">
          <input
            type="text"
            value={newLabel}
            placeholder={t("model.nodeLabel")}
            aria-label={t("model.nodeLabel")}
            onChange={(event) => setNewLabel(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") addNode();
            }}
          />
          <select value={newRole} aria-label={t("model.nodeRole")} onChange={(event) => setNewRole(event.target.value as VariableRole)}>
            {VARIABLE_ROLES.map((role) => (
              <option key={role} value={role}>
                {t(ROLE_LABEL[role])}
              </option>
            ))}
          </select>
          <button type="button" className="secondary-action" disabled={newLabel.trim() === ""} onClick={addNode}>
            {t("model.addNode")}
          </button>
        </div>
        <button type="button" className="tertiary-action" disabled={selectedNodes.length === 0 && selectedEdges.length === 0} onClick={removeSelected}>
          {t("model.removeSelected")}
        </button>
        <button type="button" className="tertiary-action" disabled={nodes.length === 0} onClick={() => void autoLayout()}>
          {t("model.autoLayout")}
        </button>
        <span className="model-save">
          <input type="text" value={label} placeholder={t("model.versionLabel")} aria-label={t("model.versionLabel")} onChange={(event) => setLabel(event.target.value)} />
          <button type="button" className="primary-action" disabled={busy || version === null} onClick={() => void save()}>
            {t("model.save")}
          </button>
        </span>
      </div>
      <p className="muted model-hint">{t("model.connectHint")}</p>
      <div className="model-body">
        <div className="model-canvas" ref={wrapper} data-testid="model-canvas">
          <ReactFlow<DiagramNode, DiagramEdge>
            key={version?.id ?? "none"}
            {...(savedViewport === null ? { fitView: true, fitViewOptions: { padding: "48px", maxZoom: 1 } } : { defaultViewport: savedViewport })}
            nodes={nodes}
            edges={styledEdges}
            nodeTypes={NODE_TYPES}
            edgeTypes={EDGE_TYPES}
            onNodesChange={(changes) => {
              onNodesChange(changes);
              if (changes.toArray().some((change) => change.type === "position" || change.type === "remove")) markDirty();
            }}
            onEdgesChange={(changes) => {
              onEdgesChange(changes);
              if (changes.toArray().some((change) => change.type === "remove")) markDirty();
            }}
            onConnect={connect}
            deleteKeyCode={["Backspace", "Delete"]}
            minZoom={0.2}
            maxZoom={2}
            proOptions={{ hideAttribution: true }}
            aria-label={t("model.diagram")}
          >
            <Background gap={24} />
            <Controls showInteractive={false} />
          </ReactFlow>
          {nodes.length === 0 && version !== null && <p className="model-empty">{t("model.empty")}</p>}
        </div>
        <aside className="model-side">
          {selectedEdge ? (
            <section className="model-panel" aria-label={t("model.edgeDetails")}>
              <h3>{edgeName(labelOf.get(selectedEdge.source) ?? "", labelOf.get(selectedEdge.target) ?? "")}</h3>
              <div className="model-badges">
                {selectedEdge.data.support.contradicting > 0 && <span className="model-badge contradicted">{t("model.contradicted")}</span>}
                {selectedEdge.data.basis === "gap" && <span className="model-badge hypothesis">{t("model.fromGap")}</span>}
                {selectedEdge.data.researcherDefined && <span className="model-badge researcher">{t("model.researcher")}</span>}
              </div>
              <label>
                <span>{t("model.edgeType")}</span>
                <select value={selectedEdge.data.relationshipType} onChange={(event) => editEdge({ relationshipType: event.target.value as RelationshipType })}>
                  {RELATIONSHIP_TYPES.map((type) => (
                    <option key={type} value={type}>
                      {t(RELATIONSHIP_LABEL[type])}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                <span>{t("model.edgeDirection")}</span>
                <select
                  value={selectedEdge.data.direction ?? "unknown"}
                  onChange={(event) => editEdge({ direction: event.target.value as Direction })}
                >
                  {DIRECTIONS.map((direction) => (
                    <option key={direction} value={direction}>
                      {t(DIRECTION_LABEL[direction])}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                <span>{t("model.column.hypothesis")}</span>
                <input
                  type="text"
                  value={selectedEdge.data.hypothesis ?? ""}
                  onChange={(event) => editEdge({ hypothesis: event.target.value === "" ? null : event.target.value })}
                />
              </label>
              <p className="model-support">
                {tn("model.supportPapers", selectedEdge.data.support.papers, { count: String(selectedEdge.data.support.papers) })}
                {" · "}
                {t("model.supportContradicting", { count: String(selectedEdge.data.support.contradicting) })}
              </p>
              {selectedEdge.data.support.paperTitles.length > 0 && (
                <ul className="model-papers">
                  {selectedEdge.data.support.paperTitles.map((title, i) => (
                    <li key={`${selectedEdge.data.support.paperIds[i] ?? i}`}>{title}</li>
                  ))}
                </ul>
              )}
            </section>
          ) : selectedNodes.length > 0 ? (
            <section className="model-panel" aria-label={t("model.nodeDetails")}>
              <h3>{selectedNodes.map((node) => node.data.label).join(", ")}</h3>
              {selectedNodes.some((node) => node.data.researcherDefined) && <span className="model-badge researcher">{t("model.researcher")}</span>}
              <label>
                <span>{t("model.nodeRole")}</span>
                <select value={selectedNodes[0]?.data.role ?? "other"} onChange={(event) => changeRole(event.target.value as VariableRole)}>
                  {VARIABLE_ROLES.map((role) => (
                    <option key={role} value={role}>
                      {t(ROLE_LABEL[role])}
                    </option>
                  ))}
                </select>
              </label>
            </section>
          ) : (
            <p className="muted">{t("model.selectHint")}</p>
          )}

          <section className="model-panel" aria-label={t("model.versions")}>
            <h3>{t("model.versions")}</h3>
            {version !== null && (
              <p className="model-current">
                {t("model.showing", { version: String(version.version) })}
                {dirty && <span className="model-badge unsaved">{t("model.unsaved")}</span>}
              </p>
            )}
            <ul className="model-versions">
              {versions.map((info) => (
                <li key={info.version} className={info.version === version?.version ? "current" : ""}>
                  <button
                    type="button"
                    className="link-button"
                    onClick={() =>
                      void confirmDiscard(dirty, t).then((go) => {
                        if (go) void open(info.version);
                      })
                    }
                  >
                    {t("model.version", { version: String(info.version) })}
                    {info.label ? ` — ${info.label}` : ""}
                  </button>
                  <small>
                    {tn("model.nodeCount", info.nodeCount, { count: String(info.nodeCount) })}, {tn("model.edgeCount", info.edgeCount, { count: String(info.edgeCount) })}
                  </small>
                </li>
              ))}
            </ul>
            {versions.length > 1 && version !== null && (
              <label>
                <span>{t("model.compareWith")}</span>
                <select value={compareWith ?? ""} aria-label={t("model.compareWith")} onChange={(event) => void compare(event.target.value === "" ? null : Number(event.target.value))}>
                  <option value="">—</option>
                  {versions
                    .filter((info) => info.version !== version.version)
                    .map((info) => (
                      <option key={info.version} value={info.version}>
                        {t("model.version", { version: String(info.version) })}
                      </option>
                    ))}
                </select>
              </label>
            )}
            {comparison && (
              <div className="model-comparison" aria-label={t("model.comparison")}>
                <h4>{t("model.compareTitle", { to: String(comparison.to), from: String(comparison.from) })}</h4>
                {comparison.addedNodes.length + comparison.removedNodes.length + comparison.addedEdges.length + comparison.removedEdges.length === 0 ? (
                  <p className="muted">{t("model.noChanges")}</p>
                ) : (
                  <ul>
                    {comparison.addedNodes.map((name) => (
                      <li key={`an-${name}`} className="added">
                        + {t("model.addedNode", { name })}
                      </li>
                    ))}
                    {comparison.removedNodes.map((name) => (
                      <li key={`rn-${name}`} className="removed">
                        − {t("model.removedNode", { name })}
                      </li>
                    ))}
                    {comparison.addedEdges.map((edge) => (
                      <li key={`ae-${edge.from}-${edge.to}-${edge.relationshipType}`} className="added">
                        + {t("model.addedEdge", { path: edgeName(edge.from, edge.to), type: t(RELATIONSHIP_LABEL[edge.relationshipType]) })}
                      </li>
                    ))}
                    {comparison.removedEdges.map((edge) => (
                      <li key={`re-${edge.from}-${edge.to}-${edge.relationshipType}`} className="removed">
                        − {t("model.removedEdge", { path: edgeName(edge.from, edge.to), type: t(RELATIONSHIP_LABEL[edge.relationshipType]) })}
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            )}
          </section>

          <section className="model-panel model-export" aria-label={t("model.export")}>
            <h3>{t("model.export")}</h3>
            <p className="muted">{dirty ? t("model.exportUnsaved") : t("model.exportSaved", { version: String(version?.version ?? 1) })}</p>
            <div className="model-export-buttons">
              {FORMATS.map(({ format, label: name }) => (
                <button
                  key={format}
                  type="button"
                  className="tertiary-action"
                  disabled={busy || version === null}
                  aria-label={t("model.exportAs", { format: name })}
                  onClick={() => void exportAs(format)}
                >
                  {name}
                </button>
              ))}
            </div>
          </section>
        </aside>
      </div>
    </div>
  );
}
