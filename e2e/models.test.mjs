// The model builder as a researcher meets it, in English and in Traditional Chinese: a proposed model built
// from a project's relationships (one of them contradicted), laid out without overlaps, a node dragged, a
// variable added and joined by a drawn relationship, version 2 saved and compared with version 1, laid out
// again, exported as SVG (read back as XML with every node's label) and PNG, and unsaved changes guarded when
// another version opens. One shell for the file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { writePdf } from "./support/pdfs.mjs";
import { callOk, importTitled, openInLanguage } from "./support/research.mjs";
import { openBrowser, saveScreenshot, startShell } from "./support/shell.mjs";

let shell;
let browser;
let folder;
let projectId;

const LANGUAGES = {
  en: {
    nav: "Intelligence",
    open: "Open Model builder",
    name: "Model name",
    strategy: "Strategy",
    build: "Build model",
    built: (name) => `Model “${name}” built.`,
    newVariable: "New variable",
    added: "Habit",
    role: "Role",
    addVariable: "Add variable",
    autoLayout: "Auto layout",
    cancel: "Cancel",
    discard: "Discard changes",
    version1: "Version 1",
    showing: (n) => `Showing version ${n}`,
    unsaved: "Unsaved changes",
    versionLabel: "Version label",
    label: "Moved and extended",
    save: "Save as new version",
    saved: "Saved as version 2.",
    compareWith: "Compare with",
    addedNode: "+ Variable Habit",
    addedEdge: "+ Relationship Habit → Adoption intention (Direct effect)",
    contradicted: "Contradicted",
    exported: (file) => `Model exported to ${file}.`,
  },
  "zh-Hant": {
    nav: "研究智慧",
    open: null,
    name: "模型名稱",
    strategy: "策略",
    build: "建立模型",
    built: (name) => `已建立模型「${name}」。`,
    newVariable: "新變數",
    added: "使用者滿意度",
    role: "角色",
    addVariable: "新增變數",
    autoLayout: "自動排版",
    cancel: "取消",
    discard: "捨棄變更",
    version1: "第 1 版",
    showing: (n) => `目前顯示第 ${n} 版`,
    unsaved: "有未儲存的變更",
    versionLabel: "版本標籤",
    label: "移動並擴充",
    save: "另存為新版本",
    saved: "已儲存為第 2 版。",
    compareWith: "比較對象",
    addedNode: "+ 變數 使用者滿意度",
    addedEdge: "+ 關係 使用者滿意度 → Adoption intention（直接效應）",
    contradicted: "存在反駁",
    exported: (file) => `模型已匯出到 ${file}。`,
  },
};

const call = (name, args) => callOk(shell, name, args);

// Four papers whose cards state the same three hypotheses: trust raises perceived usefulness (significant
// everywhere), usefulness raises adoption intention (not significant in the fourth paper), and experience
// moderates trust's effect on adoption.
async function prepareProject() {
  const files = [];
  for (let i = 1; i <= 4; i++) {
    files.push(writePdf(join(folder, `model-${i}.pdf`), [`Trust and adoption study ${i}.`, "Second page."], { title: `Model paper ${i}` }));
  }
  const papers = await importTitled(shell, files, "Model paper ");
  const project = await call("create_project", { title: "Adoption model" });
  projectId = project.id;
  await call("set_project_papers", { projectId, add: papers.map((paper) => paper.id) });
  for (const [index, paper] of papers.entries()) {
    await call("save_card_field", {
      paperId: paper.id,
      fieldKey: "variables",
      value: "Trust (IV); Perceived usefulness (mediator); Adoption intention (DV); Experience (moderator)",
    });
    await call("save_card_field", {
      paperId: paper.id,
      fieldKey: "hypotheses",
      value: [
        "H1: Trust positively affects perceived usefulness.",
        "H2: Perceived usefulness positively affects adoption intention.",
        "H3: Experience moderates the effect of trust on adoption intention.",
      ].join("\n"),
    });
    const { suggestions } = await call("suggest_card_entities", { paperId: paper.id });
    const relationships = suggestions.filter((item) => item.kind === "relationship");
    assert.ok(relationships.length >= 3, JSON.stringify(relationships));
    for (const item of relationships) {
      const usefulnessToAdoption = /usefulness/i.test(item.from.name) && /adoption/i.test(item.to.name);
      item.significance = index === 3 && usefulnessToAdoption ? "non_significant" : "significant";
    }
    await call("accept_entity_suggestions", { paperId: paper.id, suggestions });
  }
}

before(async () => {
  shell = await startShell();
  browser = await openBrowser();
  folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-models-"));
  await prepareProject();
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(folder, { recursive: true, force: true });
});

const notice = (page) => page.locator(".notice span");
const nodes = (page) => page.locator(".react-flow__node");
const nodeNamed = (page, label) => page.locator(".react-flow__node", { has: page.locator(".model-node-label", { hasText: label }) });

async function boxes(page) {
  return nodes(page).evaluateAll((elements) =>
    elements.map((element) => {
      const rect = element.getBoundingClientRect();
      return { label: element.querySelector(".model-node-label")?.textContent ?? "", x: rect.x, y: rect.y, w: rect.width, h: rect.height };
    }),
  );
}

function overlapping(list) {
  const pairs = [];
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      const a = list[i];
      const b = list[j];
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) pairs.push(`${a.label} / ${b.label}`);
    }
  }
  return pairs;
}

async function dragBetween(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 5 });
  await page.mouse.move(to.x, to.y, { steps: 5 });
  await page.mouse.up();
}

async function centre(locator) {
  const box = await locator.boundingBox();
  assert.ok(box, "element has a box");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// The SVG read by Python's XML parser: every text of the document, joined.
function svgTexts(path) {
  const script = "import sys, xml.etree.ElementTree as ET\nroot = ET.parse(sys.argv[1]).getroot()\nprint(''.join(root.itertext()))";
  return execFileSync("python3", ["-c", script, path], { encoding: "utf8" });
}

for (const language of Object.keys(LANGUAGES)) {
  test(`a model built, edited, versioned, compared and exported (${language})`, async () => {
    const texts = LANGUAGES[language];
    const { page, problems } = await openInLanguage(browser, shell, language, { width: 1440, height: 960 });

    await page.locator(".main-nav .nav-item", { hasText: texts.nav }).click();
    await page.getByTestId("intelligence-models").getByRole("button").click();
    const modelName = `${language} model`;
    await page.getByLabel(texts.name, { exact: true }).fill(modelName);
    await page.getByLabel(texts.strategy, { exact: true }).selectOption("balanced");
    await page.getByRole("button", { name: texts.build }).click();
    await notice(page).getByText(texts.built(modelName)).waitFor();
    await nodeNamed(page, "Adoption intention").waitFor();
    await page.waitForTimeout(300);

    // Balanced: the three relationships, the contradicted one marked; the layout overlaps nothing and runs
    // from trust through usefulness to adoption.
    const model = (await call("list_models", { projectId })).find((item) => item.name === modelName);
    const first = await call("load_model_version", { modelId: model.id });
    assert.equal(first.edges.length, 3);
    const byLabel = new Map(first.nodes.map((node) => [node.id, node.label]));
    const contradicted = first.edges.filter((edge) => edge.support.contradicting > 0).map((edge) => `${byLabel.get(edge.from)}>${byLabel.get(edge.to)}`);
    assert.deepEqual(contradicted, ["Perceived usefulness>Adoption intention"]);
    const laidOut = await boxes(page);
    assert.equal(laidOut.length, 4);
    assert.deepEqual(overlapping(laidOut), []);
    const at = Object.fromEntries(laidOut.map((box) => [box.label, box]));
    assert.ok(at.Trust.x < at["Perceived usefulness"].x && at["Perceived usefulness"].x < at["Adoption intention"].x);
    assert.ok(at.Experience.y < at.Trust.y, "the moderator sits above the path it moderates");
    await saveScreenshot(page, `models-built-${language}`);

    // Drag Trust down, add a variable and draw a relationship from it to adoption intention.
    const trust = nodeNamed(page, "Trust");
    const before = await trust.boundingBox();
    const grip = await centre(trust.locator(".model-node-label"));
    await dragBetween(page, grip, { x: grip.x, y: grip.y + 140 });
    const moved = await trust.boundingBox();
    assert.ok(moved.y - before.y > 100, `Trust moved from ${before.y} to ${moved.y}`);
    await page.getByText(texts.unsaved).waitFor();

    await page.getByLabel(texts.newVariable, { exact: true }).fill(texts.added);
    await page.getByRole("toolbar").getByLabel(texts.role, { exact: true }).selectOption("iv");
    await page.getByRole("button", { name: texts.addVariable }).click();
    const added = nodeNamed(page, texts.added);
    await added.waitFor();
    // Away from the others before joining it.
    const canvas = await page.getByTestId("model-canvas").boundingBox();
    await dragBetween(page, await centre(added.locator(".model-node-label")), { x: canvas.x + canvas.width * 0.4, y: canvas.y + canvas.height - 70 });
    const edgesBefore = await page.locator(".react-flow__edge").count();
    await dragBetween(page, await centre(added.locator(".react-flow__handle-right")), await centre(nodeNamed(page, "Adoption intention").locator(".react-flow__handle-left")));
    await page.waitForFunction((count) => document.querySelectorAll(".react-flow__edge").length === count + 1, edgesBefore);

    await page.getByLabel(texts.versionLabel, { exact: true }).fill(texts.label);
    await page.getByRole("button", { name: texts.save }).click();
    await notice(page).getByText(texts.saved).waitFor();
    const second = await call("load_model_version", { modelId: model.id, version: 2 });
    assert.equal(second.label, texts.label);
    assert.equal(second.nodes.length, 5);
    assert.equal(second.edges.length, 4);
    assert.ok(second.nodes.find((node) => node.label === "Trust").y > first.nodes.find((node) => node.label === "Trust").y + 100);
    const drawn = second.edges.find((edge) => edge.researcherDefined);
    assert.ok(drawn, "the drawn edge is kept as researcher-defined");
    assert.equal(second.nodes.find((node) => node.label === texts.added).researcherDefined, true);
    assert.equal(typeof second.viewport.zoom, "number");

    await page.getByLabel(texts.compareWith, { exact: true }).selectOption("1");
    const comparison = page.locator(".model-comparison");
    await comparison.getByText(texts.addedNode, { exact: true }).waitFor();
    await comparison.getByText(texts.addedEdge, { exact: true }).waitFor();
    assert.equal(await comparison.locator("li.removed").count(), 0);

    await saveScreenshot(page, `models-version2-${language}`);

    // The automatic layout puts the researcher's variable in its column without covering another.
    await page.getByRole("button", { name: texts.autoLayout }).click();
    await page.waitForFunction(() => document.querySelectorAll(".react-flow__node").length === 5);
    await page.waitForTimeout(300);
    const relaid = await boxes(page);
    assert.deepEqual(overlapping(relaid), []);
    const column = Object.fromEntries(relaid.map((box) => [box.label, box.x]));
    assert.equal(column[texts.added], column.Trust, "a new IV joins the independent variables");
    await saveScreenshot(page, `models-relaid-${language}`);

    const svgPath = join(folder, `${language}-model.svg`);
    await shell.control("POST", "dialog-answers", { answers: [svgPath] });
    await page.locator(".model-export-buttons button", { hasText: "SVG" }).click();
    await notice(page).getByText(texts.exported(`${language}-model.svg`)).waitFor();
    const svgText = svgTexts(svgPath);
    for (const node of second.nodes) assert.ok(svgText.includes(node.label), `SVG holds ${node.label}`);

    const pngPath = join(folder, `${language}-model.png`);
    await shell.control("POST", "dialog-answers", { answers: [pngPath] });
    await page.locator(".model-export-buttons button", { hasText: "PNG" }).click();
    await notice(page).getByText(texts.exported(`${language}-model.png`)).waitFor();
    const png = readFileSync(pngPath);
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const width = png.readUInt32BE(16);
    const height = png.readUInt32BE(20);
    const svgWidth = Number(/width="([\d.]+)"/.exec(readFileSync(svgPath, "utf8"))[1]);
    assert.equal(width, Math.round(svgWidth * 2));
    assert.ok(height > 100);
    // The exported image beside the screenshots, for people to look at.
    const artifacts = process.env.QUORVEL_ARTIFACTS ?? join(tmpdir(), "quorvel-artifacts");
    mkdirSync(artifacts, { recursive: true });
    copyFileSync(pngPath, join(artifacts, `models-export-${language}.png`));

    // The layout is not saved yet: opening version 1 asks first, and keeps the changes when cancelled.
    const versionOne = page.locator(".model-versions button", { hasText: texts.version1 });
    await shell.control("POST", "dialog-answers", { answers: [texts.cancel] });
    await versionOne.click();
    await page.waitForTimeout(300);
    await page.getByText(texts.showing(2)).waitFor();
    await page.getByText(texts.unsaved).waitFor();
    await shell.control("POST", "dialog-answers", { answers: [texts.discard] });
    await versionOne.click();
    await page.getByText(texts.showing(1)).waitFor();
    assert.equal(await page.getByText(texts.unsaved).count(), 0);
    assert.equal(await nodes(page).count(), 4);

    assert.deepEqual(problems, []);
    await page.close();
  });
}

test("a paper's existing model, opened from the Library's counter, is read from its relationships and its card's existing-model field", async () => {
  const paper = (await call("list_library_papers", { limit: 50 })).find((item) => item.title === "Model paper 1");
  await call("save_card_field", { paperId: paper.id, fieldKey: "existingModel", value: "Social influence positively affects adoption intention" });
  const { page, problems } = await openInLanguage(browser, shell, "en", { width: 1440, height: 960 });
  // The Library's counter of research models opens the model builder.
  const counter = page.locator(".stat-card.stat-link.green");
  await counter.locator("strong", { hasText: "2" }).waitFor();
  await counter.click();
  await page.getByLabel("Model of", { exact: true }).selectOption({ label: "Model paper 1" });
  await page.getByRole("button", { name: "Read existing model" }).click();
  await notice(page).getByText("Model “Model paper 1” built.").waitFor();
  await nodeNamed(page, "Social influence").waitFor();
  const shown = await boxes(page);
  assert.deepEqual(shown.map((box) => box.label).sort(), ["Adoption intention", "Experience", "Perceived usefulness", "Social influence", "Trust"]);
  assert.deepEqual(overlapping(shown), []);
  const [model] = await call("list_models", { paperId: paper.id });
  assert.equal(model.scope, "existing");
  assert.equal(model.name, "Model paper 1");
  assert.equal(model.strategy, null);
  const version = await call("load_model_version", { modelId: model.id });
  // The paper's own codes stay on its relationships; the card's path without one is numbered after them.
  assert.deepEqual(version.edges.map((edge) => edge.hypothesis).sort(), ["H1", "H2", "H3", "H4"]);
  await saveScreenshot(page, "models-existing-en");
  assert.deepEqual(problems, []);
  await page.close();
});
