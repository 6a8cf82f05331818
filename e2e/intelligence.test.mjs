// Research intelligence as a researcher meets it, in English and in Simplified Chinese: a project made on the
// Projects screen, thirty papers added from a collection, their literature matrix (columns chosen and moved,
// sorted, filtered, a cell edited that the Research Card then shows, a cell's evidence opened at its source),
// the matrix exported as CSV and XLSX and read back, the layout kept across a reload, and the theory matrix
// and variable library after a card's suggestions were accepted; then a project's upkeep: edit, notes, a
// widened column, Markdown export, the Library's refusal to remove a paper a project holds, archive and
// delete. One shell for the whole file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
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

const PAPERS = 32;
const IN_COLLECTION = 30;

// What each language's run types and expects to see. Texts are the catalogues' own.
const LANGUAGES = {
  en: {
    collection: "Review set EN",
    prefix: "Study",
    project: "Trust review",
    question: "How does trust shape the adoption of decision aids?",
    nav: { projects: "Projects", intelligence: "Intelligence", library: "Library" },
    newProject: "New project",
    createProject: "Create project",
    addPapers: "Add papers",
    pickerCollection: "Collection",
    added: "30 papers added to the project.",
    matrixTab: "Literature matrix",
    papersShown: "30 papers",
    columns: "Columns",
    sample: "Sample / population",
    limitations: "Limitations",
    authors: "Authors",
    title: "Title",
    filter: "nurses",
    edited: "N = 999 nurses in Taipei",
    saved: "Research Card field saved locally.",
    exported: (file) => `Matrix exported to ${file}.`,
    page: "Page 1",
    viewSource: "View source",
    sheets: ["Matrix", "Evidence"],
    card: { theories: "Technology acceptance model (TAM)", variables: "Trust (IV); Adoption intention (DV)", hypotheses: "H1: Trust positively affects adoption intention." },
    theory: "Technology acceptance model",
    variable: "Trust",
    relationTo: "Adoption intention",
    roleIn: "IV in 1",
    suggestions: "Card suggestions",
    acceptAll: "Accept all",
  },
  "zh-Hans": {
    collection: "综述文献",
    prefix: "研究",
    project: "信任综述",
    question: "信任如何影响决策辅助工具的采纳？",
    nav: { projects: "项目", intelligence: "研究智能", library: "文献库" },
    newProject: "新建项目",
    createProject: "创建项目",
    addPapers: "添加文献",
    pickerCollection: "收藏夹",
    added: "已向项目添加 30 篇文献。",
    matrixTab: "文献矩阵",
    papersShown: "30 篇文献",
    columns: "列",
    sample: "样本 / 总体",
    limitations: "研究局限",
    authors: "作者",
    title: "标题",
    filter: "nurses",
    edited: "样本：台北 999 名护士（nurses）",
    saved: "Research Card 字段已保存到本地。",
    exported: (file) => `矩阵已导出到 ${file}。`,
    page: "第 1 页",
    viewSource: "查看来源",
    sheets: ["矩阵", "证据"],
    card: { theories: "技术接受模型", variables: "信任（自变量）；采纳意愿（因变量）", hypotheses: "H1：信任正向影响采纳意愿" },
    theory: "技术接受模型",
    variable: "信任",
    relationTo: "采纳意愿",
    roleIn: "1 篇中为自变量",
    suggestions: "卡片建议",
    acceptAll: "全部接受",
  },
};

const call = (name, args) => callOk(shell, name, args);

// Papers for one language's run: titles numbered so their order is known; every third paper's sample
// names nurses; paper 01 carries the researcher's own evidence on its sample, an AI finding and the AI's
// reading of its theories, and its own variables and hypothesis lines.
async function preparePapers(language) {
  const texts = LANGUAGES[language];
  const files = [];
  for (let i = 1; i <= PAPERS; i++) {
    const number = String(i).padStart(2, "0");
    files.push(
      writePdf(join(folder, language, `${number}.pdf`), [
        `Sample of ${100 + i} nurses and managers in hospital ${number}.\nTrust predicted adoption in every ward.`,
        "Second page of the study.",
      ], { title: `${language} paper ${number}` }),
    );
  }
  // The document title is Latin-1 only; the researcher's own title is the one the screens show.
  const listed = await importTitled(shell, files, `${language} paper `);
  for (const paper of listed) {
    const number = paper.title.slice(-2);
    const title = `${texts.prefix} ${number} ${language === "en" ? "on trust and adoption" : "信任与采纳"}`;
    await call("update_paper_metadata", { paperId: paper.id, fields: { title } });
  }
  const mine = (await call("list_library_papers", { limit: 500 }))
    .filter((paper) => paper.title.startsWith(`${texts.prefix} `))
    .sort((a, b) => a.title.localeCompare(b.title));
  assert.equal(mine.length, PAPERS);
  const collectionId = await call("create_collection", { name: texts.collection, kind: "collection" });
  for (const paper of mine.slice(0, IN_COLLECTION)) {
    await call("set_collection_membership", { paperId: paper.id, collectionId, member: true });
  }
  for (const [index, paper] of mine.entries()) {
    const sample = index % 3 === 0 ? `${100 + index} nurses` : `${100 + index} managers`;
    await call("save_card_field", { paperId: paper.id, fieldKey: "sample", value: sample });
  }
  const first = mine[0];
  const snippet = "nurses and managers";
  const own = await call("save_manual_evidence", { paperId: first.id, pageNumber: 1, snippet, startOffset: 14, endOffset: 14 + snippet.length });
  const ownId = typeof own === "string" ? own : own.id;
  await call("link_evidence_to_field", { paperId: first.id, evidenceId: ownId, fieldKey: "sample" });
  await call("merge_card_analysis", {
    paperId: first.id,
    response: {
      items: [
        {
          fieldKey: "keyFindings",
          value: "Trust predicted adoption.",
          factKind: "explicit",
          confidence: 0.9,
          evidence: [{ pageNumber: 1, snippet: "Trust predicted adoption", startOffset: null, endOffset: null }],
        },
        // The theories line as the AI read it, quoting page 2: the theory matrix links to that quote.
        {
          fieldKey: "theories",
          value: texts.card.theories,
          factKind: "explicit",
          confidence: 0.8,
          evidence: [{ pageNumber: 2, snippet: "Second page of the study", startOffset: null, endOffset: null }],
        },
      ],
      discardedExplicitItems: 0,
    },
  });
  for (const fieldKey of ["variables", "hypotheses"]) await call("save_card_field", { paperId: first.id, fieldKey, value: texts.card[fieldKey] });
  return mine;
}

// A small RFC 4180 reader: quoted fields may hold commas, quotes (doubled) and line breaks.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\r" && text[i + 1] === "\n") {
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
      i++;
    } else field += c;
  }
  if (field !== "" || row.length > 0) rows.push([...row, field]);
  return rows;
}

// The workbook's sheet names and each sheet's cells as text, read from its XML parts.
function readXlsx(path) {
  const script = `
import json, re, sys, zipfile, xml.etree.ElementTree as ET
ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
z = zipfile.ZipFile(sys.argv[1])
shared = []
if "xl/sharedStrings.xml" in z.namelist():
    for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", ns):
        shared.append("".join(t.text or "" for t in si.iter("{%s}t" % ns["m"])))
book = ET.fromstring(z.read("xl/workbook.xml"))
names = [s.get("name") for s in book.find("m:sheets", ns)]
sheets = []
for index in range(len(names)):
    root = ET.fromstring(z.read("xl/worksheets/sheet%d.xml" % (index + 1)))
    rows = []
    for r in root.iter("{%s}row" % ns["m"]):
        cells = {}
        for c in r.findall("m:c", ns):
            col = re.match(r"[A-Z]+", c.get("r")).group(0)
            v = c.find("m:v", ns)
            inline = c.find("m:is", ns)
            if c.get("t") == "s" and v is not None: text = shared[int(v.text)]
            elif inline is not None: text = "".join(t.text or "" for t in inline.iter("{%s}t" % ns["m"]))
            else: text = v.text if v is not None else ""
            cells[col] = text
        rows.append(cells)
    pane = root.find(".//m:pane", ns)
    sheets.append({"rows": rows, "frozen": pane.attrib if pane is not None else None})
print(json.dumps({"names": names, "sheets": sheets}))
`;
  return JSON.parse(execFileSync("python3", ["-c", script, path], { encoding: "utf8" }));
}

before(async () => {
  shell = await startShell();
  browser = await openBrowser();
  folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-intelligence-"));
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(folder, { recursive: true, force: true });
});

const notice = (page) => page.locator(".notice span");
const headerIds = (page) => page.locator(".matrix-th").evaluateAll((cells) => cells.map((cell) => cell.dataset.column));
const firstRowTitle = (page) => page.locator(".matrix-body .matrix-row").first().locator(".matrix-title").textContent();

async function openInterface(language, size) {
  const opened = await openInLanguage(browser, shell, language, size);
  await opened.page.locator(".paper-row").first().waitFor();
  return opened;
}

async function openProject(page, texts) {
  await page.locator(".main-nav .nav-item", { hasText: texts.nav.projects }).click();
  await page.locator(".project-open", { hasText: texts.project }).click();
  await page.getByRole("tab", { name: texts.matrixTab }).click();
  await page.locator(".matrix-body .matrix-row").first().waitFor();
}

for (const language of Object.keys(LANGUAGES)) {
  test(`a literature review from project to exported matrix, theories and variables (${language})`, async () => {
    const texts = LANGUAGES[language];
    const papers = await preparePapers(language);
    const title = (index) => papers[index].title;
    const shot = (name) => saveScreenshot(page, `intelligence-${language}-${name}`);
    const { page, problems } = await openInterface(language, { width: 1440, height: 900 });

    // A project made on the Projects screen opens at once.
    await page.locator(".main-nav .nav-item", { hasText: texts.nav.projects }).click();
    await page.getByRole("button", { name: texts.newProject }).click();
    const form = page.locator(".project-new");
    await form.locator("input").fill(texts.project);
    await form.locator("textarea").first().fill(texts.question);
    await form.getByRole("button", { name: texts.createProject }).click();
    await page.locator(".project-heading", { hasText: texts.project }).waitFor();
    await page.locator(".project-question", { hasText: texts.question }).waitFor();

    // Thirty papers from the collection, chosen all at once; the two outside it are not offered by it.
    await page.getByRole("button", { name: texts.addPapers }).first().click();
    const picker = page.getByRole("dialog", { name: texts.addPapers });
    // A search finds papers by their pages too: only paper 31's first page names hospital 31.
    await picker.getByRole("searchbox").fill("hospital 31");
    await picker.locator(".picker-row", { hasText: title(30) }).waitFor();
    assert.equal(await picker.locator(".picker-row", { hasText: title(0) }).count(), 0);
    await picker.getByRole("searchbox").fill("");
    await picker.getByRole("combobox", { name: texts.pickerCollection }).selectOption({ label: `${texts.collection} (${IN_COLLECTION})` });
    assert.equal(await picker.locator(".picker-row").count(), IN_COLLECTION);
    await picker.locator(".picker-all input").check();
    await shot("picker");
    await picker.locator(".picker-foot .primary-action").click();
    await notice(page).getByText(texts.added).waitFor();
    await page.locator(".project-paper").nth(IN_COLLECTION - 1).waitFor();
    assert.equal(await page.locator(".project-paper").count(), IN_COLLECTION);
    assert.equal((await call("list_project_papers", { projectId: (await call("list_projects", {})).find((p) => p.title === texts.project).id })).length, IN_COLLECTION);

    // The matrix: the defaults first, then Authors hidden, Limitations shown, Sample moved left of Theories.
    await page.getByRole("tab", { name: texts.matrixTab }).click();
    await page.getByTestId("matrix-count").getByText(texts.papersShown).waitFor();
    assert.deepEqual(await headerIds(page), ["title", "authors", "year", "researchQuestions", "theories", "methodology", "sample", "keyFindings"]);
    await page.locator(".matrix-columns > button").click();
    const menu = page.locator(".matrix-menu");
    await menu.locator("li", { hasText: texts.authors }).locator("input").uncheck();
    await menu.locator("li", { hasText: texts.limitations }).locator("input").check();
    for (let step = 0; step < 2; step++) await menu.locator("li", { hasText: texts.sample }).locator(".matrix-move button").first().click();
    await page.keyboard.press("Escape");
    assert.deepEqual(await headerIds(page), ["title", "year", "researchQuestions", "sample", "theories", "methodology", "keyFindings", "limitations"]);

    // Sorting by title, both ways; then by sample, where the text decides.
    const sortTitle = page.locator(".matrix-th[data-column='title'] .matrix-sort");
    await sortTitle.click();
    assert.equal(await firstRowTitle(page), title(0));
    await sortTitle.click();
    assert.equal(await firstRowTitle(page), title(IN_COLLECTION - 1));
    assert.equal(await page.locator(".matrix-th[data-column='title']").getAttribute("aria-sort"), "descending");
    await sortTitle.click();
    await page.locator(".matrix-th[data-column='sample'] .matrix-sort").click();
    assert.equal(await firstRowTitle(page), title(0));

    // Filtering keeps the papers whose shown columns hold the word: every third one names nurses.
    await page.locator(".matrix-filter").fill(texts.filter);
    const nurses = papers.slice(0, IN_COLLECTION).filter((_, index) => index % 3 === 0).length;
    await page.locator(".matrix-count", { hasText: String(nurses) }).waitFor();
    assert.equal(await page.locator(".matrix-body .matrix-row").count(), nurses);
    await shot("matrix-filtered");
    await page.locator(".matrix-filter").fill("");
    // Back to the loaded order, so the edited row stays in view.
    await page.locator(".matrix-th[data-column='sample'] .matrix-sort").click();
    await page.locator(".matrix-th[data-column='sample'] .matrix-sort").click();
    assert.equal(await page.locator(".matrix-th[data-column='sample']").getAttribute("aria-sort"), "none");

    // A cell edited in place is the card's field: the Research Card opened from the row shows the edit.
    const firstRow = page.locator(`.matrix-row[data-paper-id='${papers[0].id}']`);
    await firstRow.locator(".matrix-td[data-field='sample'] .matrix-cell-text").click();
    const editor = firstRow.locator(".matrix-editor textarea");
    await editor.fill(texts.edited);
    await shot("matrix-editing");
    await editor.press("Control+Enter");
    await notice(page).getByText(texts.saved).waitFor();
    await firstRow.locator(".matrix-td[data-field='sample'] .matrix-cell-text", { hasText: texts.edited }).waitFor();
    await firstRow.locator(".matrix-title").click();
    await page.locator(".research-card-view .card-title", { hasText: title(0) }).waitFor();
    await page.locator(".card-section").nth(2).click();
    assert.equal(await page.locator(".card-field[data-field='sample'] textarea").inputValue(), texts.edited);
    await page.locator(".card-header-actions .primary-action").click();
    await page.locator(".research-card-view").waitFor({ state: "detached" });

    // The sample cell's evidence: the researcher's own quote on page 1, opened at its source.
    const chip = firstRow.locator(".matrix-td[data-field='sample'] .matrix-chip");
    await chip.click();
    const evidence = page.locator(".matrix-evidence");
    await evidence.locator(".matrix-evidence-item").first().waitFor();
    assert.equal(await evidence.locator(".card-evidence-page").first().textContent(), texts.page);
    assert.match(await evidence.locator(".matrix-evidence-snippet").first().textContent(), /nurses and managers/);
    await shot("matrix-evidence");
    await evidence.getByRole("button", { name: texts.viewSource }).first().click();
    await page.locator(".pdf-reader").waitFor();
    assert.equal(await page.locator(".app-shell").getAttribute("data-reader-paper"), papers[0].id);
    assert.equal(await page.locator(".reader-page-field input").inputValue(), "1");
    await page.locator(".reader-close").click();
    await page.locator(".pdf-reader").waitFor({ state: "detached" });
    // The AI's finding counts as AI evidence in its cell.
    assert.match(await firstRow.locator(".matrix-td[data-field='keyFindings'] .matrix-chip").textContent(), /1/);

    // Export: CSV with a byte-order mark and the shown columns in their order, named in the interface's language.
    const csvPath = join(folder, `${language}-matrix`);
    await shell.control("POST", "dialog-answers", { answers: [csvPath] });
    await page.locator(".matrix-export button").nth(0).click();
    await notice(page).getByText(texts.exported(`${language}-matrix.csv`)).waitFor();
    const csvText = readFileSync(`${csvPath}.csv`, "utf8");
    assert.equal(csvText.charCodeAt(0), 0xfeff);
    const csv = parseCsv(csvText.slice(1));
    assert.equal(csv.length, IN_COLLECTION + 1);
    assert.equal(csv[0][0], texts.title);
    assert.equal(csv[0][3], texts.sample);
    assert.equal(csv[0].length, 8);
    const csvRow = csv.find((cells) => cells[0] === title(0));
    assert.equal(csvRow[3], texts.edited);

    // XLSX: the same matrix, its header frozen, and a second sheet with the evidence and its pages.
    const xlsxPath = join(folder, `${language}-matrix.xlsx`);
    await shell.control("POST", "dialog-answers", { answers: [xlsxPath] });
    await page.locator(".matrix-export button").nth(1).click();
    await notice(page).getByText(texts.exported(`${language}-matrix.xlsx`)).waitFor();
    const book = readXlsx(xlsxPath);
    assert.deepEqual(book.names, texts.sheets);
    const [sheet, evidenceSheet] = book.sheets;
    assert.equal(sheet.rows.length, IN_COLLECTION + 1);
    assert.equal(sheet.rows[0].A, texts.title);
    assert.equal(sheet.rows[0].D, texts.sample);
    assert.ok(sheet.rows.some((cells) => cells.A === title(0) && cells.D === texts.edited));
    assert.ok(sheet.frozen, "the matrix sheet has frozen panes");
    const evidenceTexts = evidenceSheet.rows.flatMap((cells) => Object.values(cells));
    assert.ok(evidenceTexts.some((text) => text.includes("nurses and managers")));
    assert.ok(evidenceTexts.includes("1"), "the evidence sheet gives the page");

    // The chosen columns are the project's: a reload shows them as left.
    await page.reload();
    await page.locator(".paper-row").first().waitFor();
    await openProject(page, texts);
    assert.deepEqual(await headerIds(page), ["title", "year", "researchQuestions", "sample", "theories", "methodology", "keyFindings", "limitations"]);

    // The card's theories, variables and hypothesis become suggestions; accepted, they fill both tools.
    await page.locator(".main-nav .nav-item", { hasText: texts.nav.intelligence }).click();
    await page.locator("[data-testid='intelligence-suggestions'] button").click();
    const review = page.locator(".suggestions-review");
    await review.locator(".suggest-paper select").selectOption(papers[0].id);
    await review.locator(".suggest-paper .primary-action").click();
    await review.locator(".suggestion[data-kind='theory']").first().waitFor();
    assert.ok((await review.locator(".suggestion[data-kind='relationship']").count()) >= 1);
    await shot("suggestions");
    await review.getByRole("button", { name: texts.acceptAll }).click();
    await review.locator(".suggestion").first().waitFor({ state: "detached" });

    await review.locator(".suggest-links button").first().click();
    const theories = page.locator(".theory-matrix-view");
    const theoryRow = theories.locator("tbody tr", { has: page.locator(".theory-name", { hasText: texts.theory }) });
    await theoryRow.waitFor();
    assert.ok(await theoryRow.locator(".usage-badge").count() >= 1);
    // The cell names the use and opens the quote behind it.
    await theoryRow.locator("button.usage-badge").first().click();
    await page.locator(".pdf-reader").waitFor();
    assert.equal(await page.locator(".reader-page-field input").inputValue(), "2");
    await page.locator(".reader-close").click();
    await page.locator(".pdf-reader").waitFor({ state: "detached" });
    await theoryRow.locator(".theory-name button").click();
    await theories.locator(".entity-papers li", { hasText: title(0) }).waitFor();
    await shot("theory-matrix");

    await page.locator(".project-back").click();
    await page.locator("[data-testid='intelligence-variables'] button").click();
    const variables = page.locator(".variable-library");
    const variable = variables.locator(".variable-item", { has: page.locator(".variable-name strong", { hasText: new RegExp(`^${texts.variable}$`) }) });
    await variable.locator(".variable-roles", { hasText: texts.roleIn }).waitFor();
    await variable.locator(".variable-summary").click();
    await variable.locator(".relationship", { hasText: texts.relationTo }).waitFor();
    await shot("variable-library");
    if (language === "en") {
      // Merging moves the other variable in under an alias; renaming keeps the old name as an alias too.
      const named = (name) => variables.locator(".variable-item", { has: page.locator(".variable-name strong", { hasText: name }) });
      const target = named(/^adoption intention$/i);
      await target.locator(".variable-summary").click();
      const editor = target.locator(".entity-editor");
      await editor.locator(".entity-merge select").selectOption({ label: "adoption" });
      await editor.locator(".entity-merge button").click();
      await notice(page).getByText("Merged. The other name stays as an alias.").waitFor();
      await named(/^adoption$/).waitFor({ state: "detached" });
      await target.locator(".variable-name .alias-pill", { hasText: /^adoption$/ }).waitFor();
      await editor.locator(".entity-fields input").fill("Intention to adopt");
      await editor.getByRole("button", { name: "Save" }).click();
      await notice(page).getByText("Saved. An old name stays as an alias.").waitFor();
      const renamed = named(/^Intention to adopt$/);
      await renamed.locator(".variable-name .alias-pill", { hasText: /^adoption intention$/i }).waitFor();
      const stored = (await call("list_variables", {})).find((entry) => entry.name === "Intention to adopt");
      assert.deepEqual(stored.aliases.map((alias) => alias.toLowerCase()).sort(), ["adoption", "adoption intention"]);
    }

    // The Library's theory counter counts the accepted theory and opens the theory matrix.
    await page.locator(".main-nav .nav-item", { hasText: texts.nav.library }).click();
    const counter = page.locator(".stat-card.stat-link.violet");
    assert.ok(Number((await counter.locator("strong").textContent()).replace(/\D/g, "")) >= 1);
    await counter.click();
    await page.locator(".theory-matrix-view").waitFor();

    assert.deepEqual(problems, []);
    await page.close();
  });
}

test("the projects, a project's matrix and a collection's matrix at 1024 px, for people to look at", async () => {
  for (const language of Object.keys(LANGUAGES)) {
    const texts = LANGUAGES[language];
    const { page, problems } = await openInterface(language, { width: 1024, height: 768 });
    await page.locator(".main-nav .nav-item", { hasText: texts.nav.projects }).click();
    await page.locator(".project-open").first().waitFor();
    await saveScreenshot(page, `intelligence-${language}-projects-1024`);
    await openProject(page, texts);
    await saveScreenshot(page, `intelligence-${language}-matrix-1024`);
    await page.locator(".main-nav .nav-item", { hasText: texts.nav.intelligence }).click();
    await page.locator(".intelligence-card").first().waitFor();
    await saveScreenshot(page, `intelligence-${language}-tiles-1024`);
    // The matrix of a collection, from the Intelligence screen.
    await page.locator("[data-testid='intelligence-matrix'] button").click();
    await page.locator(".matrix-tool select").first().selectOption({ label: texts.collection });
    await page.getByTestId("matrix-count").getByText(texts.papersShown).waitFor();
    await page.locator(".matrix-body .matrix-row").first().waitFor();
    await saveScreenshot(page, `intelligence-${language}-collection-matrix-1024`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test("a project is edited, keeps notes, holds its papers in the Library, is archived and deleted", async () => {
  const texts = LANGUAGES.en;
  const { page, problems } = await openInterface("en", { width: 1440, height: 900 });
  const projectId = (await call("list_projects", {})).find((project) => project.title === texts.project).id;
  const [paper] = (await call("list_project_papers", { projectId })).sort((a, b) => a.title.localeCompare(b.title));
  await page.locator(".main-nav .nav-item", { hasText: texts.nav.projects }).click();
  await page.locator(".project-open", { hasText: texts.project }).click();

  // Edit: the new title and description show at once.
  await page.locator(".project-header-actions").getByRole("button", { name: "Edit" }).click();
  await page.locator(".project-header input").fill("Trust review 2025");
  await page.locator(".project-header textarea").nth(1).fill("Adoption of decision aids in hospitals.");
  await page.locator(".project-header").getByRole("button", { name: "Save" }).click();
  await notice(page).getByText("Project saved.").waitFor();
  await page.locator(".project-heading", { hasText: "Trust review 2025" }).waitFor();
  await page.locator(".project-description", { hasText: "Adoption of decision aids in hospitals." }).waitFor();

  // Notes: added, edited in place, deleted.
  await page.getByRole("tab", { name: "Notes · 0" }).click();
  await page.getByRole("textbox", { name: "Note title (optional)" }).fill("Plan");
  await page.getByRole("textbox", { name: "Note", exact: true }).fill("Compare the samples first.");
  await page.locator(".project-note-form").getByRole("button", { name: "Save note" }).click();
  await page.locator(".project-note", { hasText: "Compare the samples first." }).waitFor();
  await page.getByRole("tab", { name: "Notes · 1" }).waitFor();
  await page.locator(".project-note").getByRole("button", { name: "Edit" }).click();
  await page.locator(".project-note.editing textarea").fill("Compare the samples, then the theories.");
  await page.locator(".project-note.editing").getByRole("button", { name: "Save" }).click();
  await page.locator(".project-note", { hasText: "then the theories" }).waitFor();
  await page.locator(".project-note").getByRole("button", { name: "Delete" }).click();
  await page.getByRole("tab", { name: "Notes · 0" }).waitFor();
  assert.deepEqual(await call("list_project_notes", { projectId }), []);

  // A column widened by dragging its edge keeps its width across a reload; Markdown export has the table
  // and the evidence by paper.
  await page.getByRole("tab", { name: texts.matrixTab }).click();
  await page.locator(".matrix-body .matrix-row").first().waitFor();
  const yearHeader = page.locator(".matrix-th[data-column='year']");
  const before = (await yearHeader.boundingBox()).width;
  const handle = await yearHeader.locator(".matrix-resize").boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  const layoutSaved = page.waitForResponse((response) => response.url().endsWith("/ipc/save_matrix_layout"));
  await page.mouse.down();
  await page.mouse.move(handle.x + 60, handle.y + handle.height / 2, { steps: 6 });
  await page.mouse.up();
  assert.equal((await layoutSaved).status(), 200);
  const widened = (await yearHeader.boundingBox()).width;
  assert.ok(Math.abs(widened - before - 56) <= 6, `${before} → ${widened}`);
  const markdownPath = join(folder, "review.md");
  await shell.control("POST", "dialog-answers", { answers: [markdownPath] });
  await page.locator(".matrix-export button").nth(2).click();
  await notice(page).getByText(texts.exported("review.md")).waitFor();
  const markdown = readFileSync(markdownPath, "utf8");
  assert.match(markdown, /^\| Title \| Year \|/m);
  assert.match(markdown, /^## /m);
  assert.ok(markdown.includes(texts.edited));
  await page.reload();
  await page.locator(".paper-row").first().waitFor();
  await page.locator(".main-nav .nav-item", { hasText: texts.nav.projects }).click();
  await page.locator(".project-open", { hasText: "Trust review 2025" }).click();
  await page.getByRole("tab", { name: texts.matrixTab }).click();
  await page.locator(".matrix-body .matrix-row").first().waitFor();
  assert.equal(Math.round((await page.locator(".matrix-th[data-column='year']").boundingBox()).width), Math.round(widened));

  // A paper in a project stays in the Library, in the interface's language, until it leaves the project.
  await page.locator(".main-nav .nav-item", { hasText: texts.nav.library }).click();
  const row = page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: paper.title }) });
  await row.getByRole("button", { name: "Manage" }).click();
  await shell.control("POST", "dialog-answers", { answers: ["Remove"] });
  await page.getByRole("dialog").getByRole("button", { name: "Remove, keep PDF" }).click();
  await notice(page).getByText("Remove this paper from its Projects before removing it from the Library.").waitFor();
  await page.getByRole("dialog").getByRole("button", { name: "Close" }).click();
  await page.locator(".main-nav .nav-item", { hasText: texts.nav.projects }).click();
  await page.locator(".project-open", { hasText: "Trust review 2025" }).click();
  await page.getByRole("button", { name: `Remove ${paper.title} from the project` }).click();
  await notice(page).getByText("1 paper removed from the project. It stays in the Library.").waitFor();
  await page.getByRole("tab", { name: "Papers · 29" }).waitFor();

  // Archived, the project leaves the list until archived ones are shown; deleted, its papers stay.
  await page.locator(".project-header-actions").getByRole("button", { name: "Archive" }).click();
  await notice(page).getByText("Project archived. Its papers stay in the Library.").waitFor();
  await page.locator(".project-back").click();
  await page.locator(".project-open").first().waitFor();
  assert.equal(await page.locator(".project-open", { hasText: "Trust review 2025" }).count(), 0);
  await page.getByRole("checkbox", { name: "Show archived (1)" }).check();
  await page.locator(".project-item.archived", { hasText: "Trust review 2025" }).click();
  const papersBefore = (await call("list_library_papers", { limit: 500 })).length;
  await shell.control("POST", "dialog-answers", { answers: ["Delete project"] });
  await page.locator(".project-header-actions").getByRole("button", { name: "Delete project" }).click();
  await notice(page).getByText("Project deleted. Its papers stay in the Library.").waitFor();
  assert.equal((await call("list_projects", {})).some((project) => project.id === projectId), false);
  assert.equal((await call("list_library_papers", { limit: 500 })).length, papersBefore);
  assert.deepEqual(problems, []);
  await page.close();

  // The same refusal in Simplified Chinese.
  const zh = await openInterface("zh-Hans", { width: 1440, height: 900 });
  const zhProject = (await call("list_projects", {})).find((project) => project.title === LANGUAGES["zh-Hans"].project);
  const [zhPaper] = await call("list_project_papers", { projectId: zhProject.id });
  const zhRow = zh.page.locator(".paper-row", { has: zh.page.locator(".paper-title", { hasText: zhPaper.title }) });
  await zhRow.getByRole("button", { name: "管理文献" }).click();
  await shell.control("POST", "dialog-answers", { answers: ["移除"] });
  await zh.page.getByRole("dialog").getByRole("button", { name: "移除记录，保留 PDF" }).click();
  await notice(zh.page).getByText("请先将这篇文献从其所属项目中移除，再从文献库中移除。").waitFor();
  assert.deepEqual(zh.problems, []);
  await zh.page.close();
});
