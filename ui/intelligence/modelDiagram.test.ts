import { describe, expect, it } from "vitest";
import type { ModelVersion } from "./modelCalls";
import { changedEdge, drawnEdge, edgeCaption, fromDiagram, modelFileName, nextHypothesisCode, toDiagram, withModelExtension } from "./modelDiagram";

const version: Pick<ModelVersion, "nodes" | "edges"> = {
  nodes: [
    { id: "a", variableId: "v1", label: "Trust", role: "iv", x: 40, y: 10.5, researcherDefined: false, evidenceIds: ["e1"] },
    { id: "b", variableId: null, label: "使用意圖", role: "dv", x: 360, y: 10, researcherDefined: true, evidenceIds: [] },
  ],
  edges: [
    {
      id: "r1",
      from: "a",
      to: "b",
      relationshipType: "direct",
      direction: "negative",
      hypothesis: "H1",
      researcherDefined: false,
      basis: "gap",
      gapId: "g1",
      evidenceIds: ["e2"],
      support: { papers: 3, significant: 2, contradicting: 1, paperIds: [], paperTitles: [] },
    },
  ],
};

describe("model diagram", () => {
  it("gives back what it was given, apart from the support the core counts", () => {
    const diagram = toDiagram(version);
    const back = fromDiagram(diagram.nodes, diagram.edges);
    expect(back.nodes).toEqual(version.nodes);
    expect(back.edges).toEqual(version.edges.map(({ support: _support, ...edge }) => edge));
    expect(diagram.edges[0]?.label).toBe("H1 (−)");
    expect(diagram.edges[0]?.className).toBe("model-edge contradicted hypothesis");
  });

  it("drops an edge whose node was removed", () => {
    const diagram = toDiagram(version);
    expect(fromDiagram(diagram.nodes.slice(0, 1), diagram.edges).edges).toEqual([]);
  });

  it("refuses a drawn edge to the same node or a repeated one, and numbers a new one", () => {
    const { edges } = toDiagram(version);
    expect(drawnEdge("a", "a", edges, "x")).toBeNull();
    expect(drawnEdge("a", "b", edges, "x")).toBeNull();
    const drawn = drawnEdge("b", "a", edges, "x");
    expect(drawn?.data.researcherDefined).toBe(true);
    expect(drawn?.data.basis).toBe("researcher");
    expect(drawn?.data.hypothesis).toBe("H2");
    expect(drawn?.className).toContain("researcher");
    const moderated = changedEdge(drawn!, { relationshipType: "moderation", direction: null, hypothesis: null });
    expect(moderated.label).toBeUndefined();
    expect(moderated.className).toContain("moderation");
  });

  it.each([
    [["H1", "H3"], "H2"],
    [["H2"], "H1"],
    [[null, "H1"], "H2"],
  ])("takes the first free hypothesis code after %j", (codes, expected) => {
    const { edges } = toDiagram(version);
    const template = edges[0]!;
    const many = codes.map((hypothesis, i) => ({ ...template, id: `e${i}`, data: { ...template.data, hypothesis } }));
    expect(nextHypothesisCode(many)).toBe(expected);
  });

  it.each([
    [{ hypothesis: null, direction: "unknown" as const }, ""],
    [{ hypothesis: null, direction: "positive" as const }, "(+)"],
    [{ hypothesis: "H2a", direction: null }, "H2a"],
  ])("writes %j on the edge as %j", (data, caption) => {
    expect(edgeCaption(data)).toBe(caption);
  });

  it("names export files safely and adds the format's ending once", () => {
    expect(modelFileName('Trust: "v2"/draft', 3, "svg")).toBe("Trust v2 draft v3.svg");
    expect(modelFileName("  ", 1, "markdown")).toBe("model v1.md");
    expect(withModelExtension("/tmp/m.PNG", "png")).toBe("/tmp/m.PNG");
    expect(withModelExtension("/tmp/m", "csv")).toBe("/tmp/m.csv");
  });
});
