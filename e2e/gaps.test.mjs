// The gap finder as a researcher meets it, in English and in Traditional Chinese: a project of thirty papers
// whose cards were analysed and whose entities were accepted; the Intelligence screen and the Library count
// its gaps; the rules find a contradiction (H1 supported in twenty papers, not in ten), a single design
// family and the papers' own limitations; a gap is accepted and another rejected, both survive a re-run; the
// evidence of a limitation opens the reader at its page; the shown gaps are exported as Markdown.
// Screenshots at 1024 and 1920 wide. One shell for the whole file.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { writePdf } from "./support/pdfs.mjs";
import { callOk, importTitled, openInLanguage } from "./support/research.mjs";
import { openBrowser, saveScreenshot, startShell } from "./support/shell.mjs";

let shell;
let browser;
let folder;

const PAPERS = 30;
const SUPPORTED = 20;

const LANGUAGES = {
  en: {
    prefix: "Gap study",
    project: "Gap review",
    projectLabel: "Project",
    nav: { intelligence: "Intelligence", library: "Library" },
    find: "Find gaps",
    contradiction: "Mixed significance for Trust → Adoption intention",
    contradictionText: `Significant in ${SUPPORTED} papers`,
    family: "Trust → Adoption intention studied only with survey designs",
    limitation: "Limitation: Cross-sectional data limit causal claims.",
    accept: "Accept",
    reject: "Reject",
    accepted: "Accepted",
    rejected: "Rejected",
    status: "Status",
    viewSource: "View source",
    count: (n) => `${n} gaps`,
    libraryGaps: "Research gaps",
    exported: (file) => `Gaps exported to ${file}.`,
    exportAs: "Export gaps as Markdown",
    heading: "# Research gaps",
  },
  "zh-Hant": {
    prefix: "缺口研究",
    project: "缺口綜述",
    projectLabel: "專案",
    nav: { intelligence: "研究智慧", library: "文獻庫" },
    find: "發現研究缺口",
    contradiction: "Trust → Adoption intention 的顯著性不一致",
    contradictionText: `在 ${SUPPORTED} 篇文獻中顯著`,
    family: "Trust → Adoption intention 僅以問卷調查設計研究",
    limitation: "研究限制：Cross-sectional data limit causal claims.",
    accept: "接受",
    reject: "拒絕",
    accepted: "已接受",
    rejected: "已拒絕",
    status: "狀態",
    viewSource: "查看來源",
    count: (n) => `${n} 條研究缺口`,
    libraryGaps: "研究缺口",
    exported: (file) => `研究缺口已匯出到 ${file}。`,
    exportAs: "將研究缺口匯出為 Markdown",
    heading: "# 研究缺口",
  },
};

const call = (name, args) => callOk(shell, name, args);

// Thirty papers of one run in a project. Each card states H1 with its page; twenty papers find it supported
// and ten not; every design is a cross-sectional survey; the first paper names its limitation on page 2.
// The entities the cards suggest are accepted as they are.
async function prepareProject(language) {
  const texts = LANGUAGES[language];
  const files = [];
  for (let i = 1; i <= PAPERS; i++) {
    const number = String(i).padStart(2, "0");
    files.push(
      writePdf(join(folder, language, `${number}.pdf`), [
        `Trust positively affects adoption intention in study ${number}.`,
        "Cross-sectional data limit causal claims.",
      ], { title: `${language} gap paper ${number}` }),
    );
  }
  const listed = await importTitled(shell, files, `${language} gap paper `);
  for (const paper of listed) {
    await call("update_paper_metadata", { paperId: paper.id, fields: { title: `${texts.prefix} ${paper.title.slice(-2)}`, year: 2018 + (Number(paper.title.slice(-2)) % 6) } });
  }
  const project = await call("create_project", { title: texts.project });
  await call("set_project_papers", { projectId: project.id, add: listed.map((paper) => paper.id) });
  const item = (fieldKey, value, pageNumber, snippet) => ({
    fieldKey,
    value,
    factKind: "explicit",
    confidence: 0.9,
    evidence: [{ pageNumber, snippet, startOffset: null, endOffset: null }],
  });
  for (const [index, paper] of listed.sort((a, b) => a.title.localeCompare(b.title)).entries()) {
    const supported = index < SUPPORTED;
    const items = [
      item("hypotheses", "H1: Trust positively affects adoption intention.", 1, "Trust positively affects adoption intention"),
      item("keyFindings", supported ? "H1 was supported." : "H1 was not supported.", 1, "Trust positively affects adoption intention"),
      item("methodology", "Cross-sectional survey", 1, "Trust positively affects adoption intention"),
    ];
    if (index === 0) items.push(item("limitations", "Cross-sectional data limit causal claims.", 2, "Cross-sectional data limit causal claims."));
    await call("merge_card_analysis", { paperId: paper.id, response: { items, discardedExplicitItems: 0 } });
    const { suggestions } = await call("suggest_card_entities", { paperId: paper.id });
    await call("accept_entity_suggestions", { paperId: paper.id, suggestions });
  }
  return { project, papers: listed };
}

before(async () => {
  shell = await startShell();
  browser = await openBrowser();
  folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-gaps-"));
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(folder, { recursive: true, force: true });
});

async function openInterface(language, size) {
  const opened = await openInLanguage(browser, shell, language, size);
  await opened.page.locator(".paper-row").first().waitFor();
  return opened;
}

const gapItem = (page, title) => page.locator(".gap-item", { has: page.locator("h4", { hasText: title }) });

for (const language of Object.keys(LANGUAGES)) {
  test(`gaps found, decided, kept across a re-run, opened at their evidence and exported (${language})`, async () => {
    const texts = LANGUAGES[language];
    const { project, papers } = await prepareProject(language);
    const { page, problems } = await openInterface(language, { width: 1024, height: 768 });
    const shot = (name) => saveScreenshot(page, `gaps-${language}-${name}`);

    await page.locator(".main-nav .nav-item", { hasText: texts.nav.intelligence }).click();
    const tile = page.getByTestId("intelligence-gaps");
    await tile.getByRole("button").click();
    const finder = page.locator(".gap-finder");
    await finder.getByLabel(texts.projectLabel, { exact: true }).selectOption({ label: texts.project });
    await finder.getByRole("button", { name: texts.find }).click();
    const contradiction = gapItem(page, texts.contradiction);
    await contradiction.waitFor();
    assert.match(await contradiction.locator(".gap-description").textContent(), new RegExp(texts.contradictionText));
    // Both sides are listed with their pages: twelve evidence rows per side at most.
    assert.ok((await contradiction.locator(".gap-stance.supporting").count()) > 0);
    assert.ok((await contradiction.locator(".gap-stance.contradicting").count()) > 0);
    await gapItem(page, texts.family).waitFor();
    const limitation = gapItem(page, texts.limitation);
    await limitation.waitFor();
    await shot("found-1024");

    const stored = await call("list_gaps", { projectId: project.id });
    assert.ok(stored.length >= 3, `gaps stored: ${stored.length}`);

    // Accept the contradiction, reject the design family; a re-run keeps both decisions.
    await contradiction.getByRole("button", { name: texts.accept, exact: true }).click();
    await contradiction.locator(".gap-status", { hasText: texts.accepted }).waitFor();
    const family = gapItem(page, texts.family);
    await family.getByRole("button", { name: texts.reject, exact: true }).click();
    await family.locator(".gap-status", { hasText: texts.rejected }).waitFor();
    await finder.getByRole("button", { name: texts.find }).click();
    await page.locator(".notice span").filter({ hasText: /2/ }).first().waitFor();
    await gapItem(page, texts.contradiction).locator(".gap-status", { hasText: texts.accepted }).waitFor();
    await gapItem(page, texts.family).locator(".gap-status", { hasText: texts.rejected }).waitFor();
    const rerun = await call("list_gaps", { projectId: project.id });
    assert.equal(rerun.filter((gap) => gap.rule === "methodological.oneFamily").length, 1, "a rejected gap is not proposed again");
    assert.equal(rerun.find((gap) => gap.rule === "methodological.oneFamily").status, "rejected");

    // The status filter shows only the accepted one.
    await finder.getByLabel(texts.status, { exact: true }).selectOption("accepted");
    assert.equal(await page.locator(".gap-item").count(), 1);
    await page.locator(".gap-count", { hasText: texts.count(1).replace(/s$/, "") }).waitFor();
    await finder.getByLabel(texts.status, { exact: true }).selectOption("");

    // The limitation's evidence opens the reader at its page.
    await gapItem(page, texts.limitation).getByRole("button", { name: texts.viewSource }).click();
    await page.locator(".pdf-reader").waitFor();
    assert.equal(await page.locator(".app-shell").getAttribute("data-reader-paper"), papers.find((paper) => paper.title.endsWith("01")).id);
    assert.equal(await page.locator(".reader-page-field input").inputValue(), "2");
    await page.locator(".reader-close").click();
    await page.locator(".pdf-reader").waitFor({ state: "detached" });

    // Markdown of the shown gaps, in the interface language.
    const markdownPath = join(folder, `${language}-gaps.md`);
    await shell.control("POST", "dialog-answers", { answers: [markdownPath] });
    await finder.getByRole("button", { name: texts.exportAs }).click();
    await page.locator(".notice span", { hasText: texts.exported(`${language}-gaps.md`) }).waitFor();
    const markdown = readFileSync(markdownPath, "utf8");
    assert.ok(markdown.startsWith(texts.heading), markdown.slice(0, 80));
    // The variable's name is as the card wrote it ("adoption intention"); the screen matched it without case.
    assert.ok(markdown.toLowerCase().includes(`## ${texts.contradiction}`.toLowerCase()), markdown.slice(0, 1500));
    assert.ok(markdown.includes("Cross-sectional data limit causal claims."));

    // The Intelligence tile and the Library count the gaps of every project.
    await page.locator(".project-back").click();
    const total = (await call("load_library_overview", {})).gaps;
    assert.ok(total >= rerun.length);
    await page.getByTestId("intelligence-gaps").locator(".feature-kicker").filter({ hasText: String(total) }).waitFor();
    await shot("tools-1024");
    await page.locator(".main-nav .nav-item", { hasText: texts.nav.library }).click();
    const counter = page.locator(".stat-card", { hasText: texts.libraryGaps });
    await counter.locator("strong").filter({ hasText: new RegExp(`^${total}$`) }).waitFor();
    await shot("library-1024");
    await counter.click();
    await page.locator(".gap-finder").waitFor();

    await page.setViewportSize({ width: 1920, height: 1080 });
    await gapItem(page, texts.limitation).waitFor();
    await shot("found-1920");
    assert.deepEqual(problems, []);
    await page.close();
  });
}
