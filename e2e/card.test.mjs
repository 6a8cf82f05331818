// The Research Card view inside the headless shell with a fake Quorvel Cloud: saving a field (unsaved
// edits elsewhere revert), reader evidence captured from the card and then assigned, verified, rejected and
// restored, "View source", AI analysis of a page range end to end (the researcher's saved text kept, a later
// analysis replacing only its own unedited lines, undo), AI quotes checked against the page, cancelling a
// slow run, a refused range and the offline message when the cloud is down.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startFakeCloud } from "./support/fakeCloud.mjs";
import { textPdf, writePdfBytes } from "./support/paperPdfs.mjs";
import { openBrowser, openPage, pageSettled, saveScreenshot, startShell, waitUntil } from "./support/shell.mjs";

let cloud;
let shell;
let browser;
let folder;
let paperId;

const TITLE = "Trust and adoption";
const ANALYZE = "/desktop/research-card/analyze";
// The fake cloud's mixed answer: repeated, inferred and source-less claims for two fields.
const MIXED_ANSWER = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "tests", "fakecloud", "fixtures", "analysis_mixed.json"), "utf8"),
);
const PAGES = [
  ["Trust and the adoption of decision aids", "We examine how trust shapes adoption of AI tools.", "The sample holds 412 employees of two firms."],
  ["Method", "A survey measured trust with a five-item scale."],
  ["Results", "Trust predicted use; perceived risk did not."],
];

async function signIn() {
  const device = (await shell.call("describe_device", { userAgent: "Mozilla/5.0 (X11; Linux x86_64)", platform: "Linux" })).body;
  const started = await shell.call("start_device_authorization", device);
  assert.equal(started.status, 200, JSON.stringify(started.body));
  const status = await shell.call("get_device_authorization_status", { deviceCode: started.body.deviceCode });
  assert.equal(status.body.status, "approved");
}

before(async () => {
  cloud = await startFakeCloud();
  shell = await startShell({ args: ["--cloud-api-url", cloud.apiUrl] });
  browser = await openBrowser();
  folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-card-"));
  const file = writePdfBytes(join(folder, "Trust-and-adoption.pdf"), textPdf(PAGES));
  assert.equal((await shell.call("import_pdf_files", { paths: [file] })).status, 200);
  paperId = (await shell.call("list_library_papers", {})).body.find((paper) => paper.title === TITLE).id;
  await signIn();
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  await cloud?.stop();
  rmSync(folder, { recursive: true, force: true });
});

const cardView = (page) => page.locator(".research-card-view");
const field = (page, label) => page.getByRole("textbox", { name: label, exact: true });
const fieldCard = (page, label) => page.locator(".card-field", { has: page.getByRole("heading", { name: label, exact: true }) });
const sectionButton = (page, name) => page.getByRole("navigation", { name: "Research Card sections" }).getByRole("button", { name });
const evidenceItems = (page) => page.locator(".card-evidence-item");
const notice = (page) => page.locator(".notice span");
const readerDialog = (page) => page.locator(".pdf-reader");
// A refused command shows up in the console as a failed resource; these tests expect such refusals.
const unexpected = (problems) => problems.filter((text) => !text.startsWith("Failed to load resource"));

async function openCard() {
  const opened = await openPage(browser, shell.inShellUrl());
  const { page } = opened;
  await page.locator(".loading-state").waitFor({ state: "detached" });
  const row = page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: TITLE }) });
  await row.getByRole("button", { name: "Research Card" }).click();
  await cardView(page).waitFor();
  await page.locator(".card-title", { hasText: TITLE }).waitFor();
  return opened;
}

async function closeCard(page) {
  await page.getByRole("button", { name: "Done" }).click();
  await cardView(page).waitFor({ state: "detached" });
}

// Runs an analysis of the range in the boxes and waits until the panel is ready for the next one.
async function analyze(page, first, last) {
  await page.getByRole("spinbutton", { name: "First page" }).fill(String(first));
  await page.getByRole("spinbutton", { name: "Last page" }).fill(String(last));
  await page.getByRole("button", { name: "Analyze pages" }).click();
  await page.getByRole("button", { name: "Analyze pages" }).waitFor();
}

test("saving one field stores it and keeps the unsaved text of another, which Done asks about; counts follow the texts", async () => {
  const { page, problems } = await openCard();
  assert.equal(await page.locator(".card-subtitle").textContent(), "Research Card v1 · 0 verified evidence items · Saved locally");
  assert.equal(await page.getByTestId("card-status").textContent(), "Pending");
  assert.equal(await page.getByRole("spinbutton", { name: "First page" }).inputValue(), "1");
  assert.equal(await page.getByRole("spinbutton", { name: "Last page" }).inputValue(), "3");

  await field(page, "Research purpose").fill("Trust shapes adoption.");
  await field(page, "Research questions").fill("Does trust predict use?");
  await field(page, "Hypotheses").fill("   \n ");
  assert.match(await sectionButton(page, /Purpose & questions/).textContent(), /2\/3$/);
  assert.equal(await fieldCard(page, "Research purpose").locator(".card-field-characters").textContent(), "22 characters");

  await fieldCard(page, "Research purpose").getByRole("button", { name: "Save field" }).click();
  await page.getByTestId("card-status").filter({ hasText: "Ready" }).waitFor();
  assert.equal(await field(page, "Research purpose").inputValue(), "Trust shapes adoption.");
  // Saving one field keeps the unsaved edits of the others, marked as such.
  assert.equal(await field(page, "Research questions").inputValue(), "Does trust predict use?");
  await fieldCard(page, "Research questions").getByText("Unsaved changes").waitFor();
  assert.equal(await fieldCard(page, "Research purpose").getByText("Unsaved changes").count(), 0);
  assert.match(await sectionButton(page, /Purpose & questions/).textContent(), /2\/3$/);
  assert.match(await fieldCard(page, "Research purpose").getAttribute("class"), /selected/, "clicking into a field selects it");

  // Choosing a section shows its fields and selects its first one.
  await sectionButton(page, /Method & context/).click();
  await field(page, "Methodology").waitFor();
  assert.equal(await page.locator(".card-evidence h2").textContent(), "Methodology");
  assert.equal(await page.locator(".card-field").count(), 5);

  // "Done" asks before unsaved edits go: cancelled, the card stays; confirmed, it closes.
  await shell.control("POST", "dialog-answers", { answers: ["Cancel"] });
  const asked = page.waitForResponse((r) => new URL(r.url()).pathname === `/ipc/${encodeURIComponent("plugin:dialog|message")}`);
  await page.getByRole("button", { name: "Done" }).click();
  await (await asked).finished();
  await pageSettled(page);
  assert.equal(await cardView(page).count(), 1);
  const question = (await shell.control("GET", "state")).body.dialogs.at(-1);
  assert.match(question.message, /Research questions/);
  await shell.control("POST", "dialog-answers", { answers: ["Discard"] });
  await closeCard(page);
  await notice(page).filter({ hasText: "Research Card field saved locally." }).waitFor();
  const card = (await shell.call("load_current_card", { paperId })).body;
  assert.deepEqual(card.content, { researchPurpose: "Trust shapes adoption." });
  assert.deepEqual(problems, []);
  await page.close();
});

test("reader evidence from the card is listed under every field until assigned, then verified, rejected and restored", async () => {
  const { page, problems } = await openCard();
  await page.getByRole("button", { name: "Open PDF", exact: true }).click();
  await readerDialog(page).locator('.reader-page[data-page-number="1"][data-rendered="true"]').waitFor();
  await page.getByText("PDF text map").waitFor();
  const snippet = "412 employees of two firms";
  await page.getByTestId("page-text").evaluate((element, wanted) => {
    const node = [...element.childNodes].find((child) => child.nodeType === Node.TEXT_NODE && child.data.includes(wanted));
    const range = document.createRange();
    range.setStart(node, node.data.indexOf(wanted));
    range.setEnd(node, node.data.indexOf(wanted) + wanted.length);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    element.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
  }, snippet);
  await page.getByRole("button", { name: "Save as Evidence" }).click();
  await page.locator(".reader-evidence-list li").waitFor();
  await page.keyboard.press("Escape");
  await readerDialog(page).waitFor({ state: "detached" });

  // The card shows the reader's evidence at once, and again once it is opened anew.
  await evidenceItems(page).first().waitFor();
  await closeCard(page);
  await page.locator(".paper-row").getByRole("button", { name: "Research Card" }).click();
  await page.locator(".card-title", { hasText: TITLE }).waitFor();
  await evidenceItems(page).first().waitFor();
  assert.match(await page.locator(".card-subtitle").textContent(), /· 1 verified evidence item ·/);
  const chooser = () => evidenceItems(page).first().getByRole("combobox", { name: "Assign Evidence to Research Card field" });
  assert.equal(await chooser().inputValue(), "");
  await sectionButton(page, /Findings & contribution/).click();
  assert.equal(await evidenceItems(page).count(), 1, "unassigned evidence is listed under every field");

  await chooser().selectOption({ label: "Sample / population" });
  await page.locator(".card-evidence h2", { hasText: "Sample / population" }).waitFor();
  await page.waitForFunction(() => document.querySelector(".card-evidence-item select")?.value === "sample");
  await field(page, "Key findings").click();
  await page.locator(".card-evidence h2", { hasText: "Key findings" }).waitFor();
  assert.equal(await evidenceItems(page).count(), 0, "assigned evidence leaves the other fields");
  await page.getByText("No linked evidence yet").waitFor();

  await sectionButton(page, /Method & context/).click();
  await field(page, "Sample / population").click();
  const item = evidenceItems(page).first();
  await item.waitFor();
  assert.match(await item.textContent(), /Page 1Your evidence412 employees of two firms/);
  assert.match(await item.textContent(), /✓ Verified/);
  assert.equal(await fieldCard(page, "Sample / population").locator(".card-field-linked").textContent(), "1 linked evidence");

  await item.getByRole("button", { name: "Reject" }).click();
  await item.getByRole("button", { name: "Restore" }).waitFor();
  assert.match(await item.getAttribute("class"), /rejected/);
  assert.equal(await item.getByRole("button", { name: "Verify" }).count(), 1);
  assert.equal(await fieldCard(page, "Sample / population").locator(".card-field-linked").textContent(), "0 linked evidence");
  assert.match(await page.locator(".card-subtitle").textContent(), /· 0 verified evidence items ·/);

  await item.getByRole("button", { name: "Restore" }).click();
  await item.getByRole("button", { name: "Reject" }).waitFor();
  const stored = (await shell.call("list_paper_evidence", { paperId })).body;
  assert.equal(stored[0].verificationStatus, "unverified", "restoring makes the item unverified");
  await item.getByRole("button", { name: "Verify" }).click();
  await item.getByText("✓ Verified").waitFor();
  await saveScreenshot(page, "card-evidence");

  // "View source" opens the reader over the card at the snippet's page, the snippet marked as one phrase.
  await item.getByRole("button", { name: "View source" }).click();
  await readerDialog(page).waitFor();
  await page.getByText("Highlighted from your Research Card evidence").waitFor();
  // The side text may be drawn again once the page's own text arrives; the marks are read when they settle.
  const marksNow = () => page.getByTestId("page-text").locator("mark").allTextContents();
  await waitUntil(async () => (await marksNow()).length > 0, "the snippet's mark", 30_000);
  let marks = await marksNow();
  await waitUntil(async () => {
    const again = await marksNow();
    const settled = JSON.stringify(again) === JSON.stringify(marks) && again.length > 0;
    marks = again;
    return settled;
  }, "the marks to settle", 30_000);
  assert.deepEqual(marks, [snippet], "the snippet is marked as one phrase, at its own offsets");
  await page.keyboard.press("Escape");
  await readerDialog(page).waitFor({ state: "detached" });
  assert.ok(await cardView(page).isVisible(), "closing the reader goes back to the card");
  assert.deepEqual(problems, []);
  await page.close();
});

test("analysing a page range adds bullet lines after the saved text, backed by unverified AI evidence checked against the pages", async () => {
  await cloud.reset();
  await cloud.respond({ method: "POST", path: ANALYZE, status: 200, body: MIXED_ANSWER, times: 1 });
  const { page, problems } = await openCard();
  await analyze(page, 1, 3);
  await page.getByTestId("card-status").filter({ hasText: "Ready" }).waitFor();
  // The first test saved "Trust shapes adoption."; the AI's lines come after it.
  assert.equal(
    await field(page, "Research purpose").inputValue(),
    "Trust shapes adoption.\n• Examines how trust shapes the adoption of AI tools.\n• 〔AI inference〕 Examines how trust shapes the adoption of AI tools.",
  );
  // The answer's offsets are off: each quote is labelled with the page that really holds it.
  const labels = await evidenceItems(page).locator(".card-fact").allTextContents();
  assert.deepEqual(labels.sort(), ["AI · inference", "AI · quoted from page 1", "AI · quoted from page 2"]);
  const purposeEvidence = await evidenceItems(page).allTextContents();
  assert.ok(purposeEvidence.every((text) => !text.includes("source fact") && !text.includes("Your evidence")));
  assert.ok(purposeEvidence.every((text) => text.includes("Verify") && text.includes("Reject")), "AI evidence arrives unverified");
  assert.ok(purposeEvidence.some((text) => text.includes("No direct source")));
  assert.equal(await page.getByRole("button", { name: "Undo last analysis" }).count(), 1);
  await saveScreenshot(page, "card-after-analysis");

  const [request] = await cloud.requests(ANALYZE);
  const body = JSON.parse(request.body);
  assert.equal(body.title, TITLE);
  assert.equal(body.outputLanguage, "en");
  assert.equal(body.inputLanguage, "auto");
  assert.deepEqual(body.pages.map((p) => p.pageNumber), [1, 2, 3]);

  await closeCard(page);
  await notice(page).filter({ hasText: "Saved 4 traceable items locally; discarded 3 unsupported explicit items." }).waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

// The card and its evidence before the second analysis below, which the undo test puts back.
let beforeSecondAnalysis;
const FABRICATED = "this text is not on the page";
const SECOND_ANSWER = {
  items: [
    {
      fieldKey: "researchPurpose",
      value: "Trust predicts the use of decision aids.",
      factKind: "explicit",
      confidence: 0.9,
      // On page 3, but at other offsets and with a line break where the page has a space.
      evidence: [{ pageNumber: 3, snippet: "Trust predicted\nuse; perceived risk", startOffset: 0, endOffset: 5 }],
    },
    {
      fieldKey: "researchPurpose",
      value: "The respondents were paid.",
      factKind: "explicit",
      confidence: 0.7,
      evidence: [{ pageNumber: 1, snippet: FABRICATED, startOffset: 0, endOffset: FABRICATED.length }],
    },
  ],
  discardedExplicitItems: 0,
  meta: { model: "fake-model-2" },
};
const EDITED_LINE = "• Examines how trust shapes the adoption of AI tools, per the survey.";

test("a second analysis replaces only its own unedited lines; a quote not on the page is never offered as a source", async () => {
  const { page, problems } = await openCard();
  const purpose = field(page, "Research purpose");
  const first = await purpose.inputValue();
  await purpose.fill(first.replace("• Examines how trust shapes the adoption of AI tools.", EDITED_LINE));
  await fieldCard(page, "Research purpose").getByRole("button", { name: "Save field" }).click();
  await fieldCard(page, "Research purpose").getByText("Unsaved changes").waitFor({ state: "detached" });
  // Saving ends the first analysis's undo: it would take back the researcher's edit.
  await page.getByRole("button", { name: "Undo last analysis" }).waitFor({ state: "detached" });
  beforeSecondAnalysis = {
    card: (await shell.call("load_current_card", { paperId })).body,
    evidence: (await shell.call("list_paper_evidence", { paperId })).body,
  };

  await cloud.reset();
  await cloud.respond({ method: "POST", path: ANALYZE, status: 200, body: SECOND_ANSWER, times: 1 });
  await analyze(page, 1, 3);
  await waitUntil(async () => (await purpose.inputValue()) !== first.replace("• Examines how trust shapes the adoption of AI tools.", EDITED_LINE), "the second analysis to land");
  assert.equal(
    await purpose.inputValue(),
    ["Trust shapes adoption.", EDITED_LINE, "• Trust predicts the use of decision aids.", "• The respondents were paid."].join("\n"),
    "the saved text and the edited line stay; the earlier analysis's unedited line gives way",
  );

  const fabricated = evidenceItems(page).filter({ hasText: FABRICATED });
  assert.equal(await fabricated.count(), 1);
  assert.equal(await fabricated.locator(".card-fact").textContent(), "Quote not found in the paper");
  assert.match(await fabricated.textContent(), /^No direct source/);
  await fabricated.getByText("The AI's words: the paper's stored text does not hold them, so they are not a source fact.").waitFor();
  assert.equal(await fabricated.getByRole("button", { name: "View source" }).count(), 0, "nothing to view");
  assert.equal(await fabricated.getByRole("button", { name: "Verify" }).count(), 0, "it cannot be verified as a source");
  assert.equal(await fabricated.getByRole("button", { name: "Reject" }).count(), 1);
  const stored = (await shell.call("list_paper_evidence", { paperId })).body.find((item) => item.snippet === FABRICATED);
  assert.deepEqual(
    [stored.pageNumber, stored.startOffset, stored.quoteStatus, stored.factKind],
    [null, null, "not_found", "explicit"],
    "kept as the AI's claim without a page anchor",
  );

  const moved = evidenceItems(page).filter({ hasText: "Trust predicted use; perceived risk" });
  assert.equal(await moved.locator(".card-fact").textContent(), "AI · quoted from page 3");
  assert.match(await moved.textContent(), /^Page 3/);
  await saveScreenshot(page, "card-quote-checks");

  // "View source" marks the quote where the page holds it.
  await moved.getByRole("button", { name: "View source" }).click();
  await readerDialog(page).waitFor();
  const marksNow = () => page.getByTestId("page-text").locator("mark").allTextContents();
  await waitUntil(async () => (await marksNow()).join("") === "Trust predicted use; perceived risk", "the re-anchored quote's mark", 30_000);
  await page.keyboard.press("Escape");
  await readerDialog(page).waitFor({ state: "detached" });
  assert.equal(await page.getByRole("button", { name: "Undo last analysis" }).count(), 1);
  assert.deepEqual(problems, []);
  await page.close();
});

// Texts of the card and the Intelligence screen in each Chinese interface, written out here so a text that
// stays English (or comes from the other script) fails the comparison.
const CHINESE = [
  {
    language: "zh-Hans",
    card: {
      done: "完成并关闭",
      openPdf: "打开 PDF",
      aiTitle: "用 AI 分析所选页面",
      analyze: "分析页面",
      capture: "记录文献实际报告的内容",
      purpose: "研究目标",
      subtitle: /^Research Card v1 · \d+ 条已验证证据 · 已保存在本地$/,
      // The evidence the second analysis left under Research purpose.
      labels: ["AI · 引自第 3 页", "文献中找不到此引文"],
      notFoundNote: "这是 AI 给出的文字：文献已存储的文本中没有这些内容，因此不是来源事实。",
      undo: "撤销上次分析",
    },
    nav: "研究智能",
    // Every tool is built and opens; none says it is to come.
    tools: [
      ["理论矩阵", "比较理论的使用情况和支持文献", false],
      ["变量库", "追踪变量的角色、别名、量表和情境", false],
      ["文献矩阵", "并排比较文献：所选卡片字段及其证据，可导出为表格或文档", false],
      ["卡片建议", "将 Research Card 中的内容整理为理论、变量、方法、情境、发现和关系——接受之前不会保存任何内容", false],
      ["研究空白发现", "发现有证据支撑、边界清晰的研究空白", false],
      ["模型构建器", "透明地组合变量与关系", false],
    ],
    progress: "基础功能建设中",
  },
  {
    language: "zh-Hant",
    card: {
      done: "完成並關閉",
      openPdf: "開啟 PDF",
      aiTitle: "用 AI 分析所選頁面",
      analyze: "分析頁面",
      capture: "記錄文獻實際報告的內容",
      purpose: "研究目標",
      subtitle: /^Research Card v1 · \d+ 則已驗證證據 · 已儲存在本地$/,
      labels: ["AI · 引自第 3 頁", "文獻中找不到此引文"],
      notFoundNote: "這是 AI 給出的文字：文獻已儲存的文字中沒有這些內容，因此不是來源事實。",
      undo: "復原上次分析",
    },
    nav: "研究智慧",
    tools: [
      ["理論矩陣", "比較理論的使用情況和支持文獻", false],
      ["變數庫", "追蹤變數的角色、別名、量表和情境", false],
      ["文獻矩陣", "並排比較文獻：所選卡片欄位及其證據，可匯出為表格或文件", false],
      ["卡片建議", "將 Research Card 中的內容整理為理論、變數、方法、情境、發現和關係——接受之前不會儲存任何內容", false],
      ["研究缺口探索", "發現有證據支撐、邊界清晰的研究缺口", false],
      ["模型建構器", "透明地組合變數與關係", false],
    ],
    progress: "基礎功能建置中",
  },
];

for (const expected of CHINESE) {
  test(`the card and the Intelligence screen in the ${expected.language} interface`, async () => {
    await shell.call("write_setting", { key: "ui_language", value: expected.language });
    const { page, problems } = await openPage(browser, shell.inShellUrl());
    try {
      await page.evaluate(() => localStorage.removeItem("quorvel.uiLanguage"));
      await page.reload();
      await page.locator(".loading-state").waitFor({ state: "detached" });
      await page.locator(".paper-row .secondary-action").click();
      await cardView(page).waitFor();
      await page.locator(".card-title", { hasText: TITLE }).waitFor();
      const { card } = expected;
      await page.getByRole("button", { name: card.analyze, exact: true }).waitFor();
      for (const name of [card.done, card.openPdf]) {
        assert.equal(await page.getByRole("button", { name, exact: true }).count(), 1, name);
      }
      assert.equal(await page.locator(".card-ai h3").textContent(), card.aiTitle);
      assert.equal(await page.locator(".card-middle-head h2").textContent(), card.capture);
      assert.equal(await page.locator(".card-field").getByRole("heading", { name: card.purpose, exact: true }).count(), 1);
      assert.match(await page.locator(".card-subtitle").textContent(), card.subtitle);
      assert.equal(await page.getByRole("button", { name: "Analyze pages" }).count(), 0, "the English button is gone");
      await evidenceItems(page).first().waitFor();
      assert.deepEqual((await evidenceItems(page).locator(".card-fact").allTextContents()).sort(), card.labels);
      assert.equal(await page.locator(".card-evidence-note").textContent(), card.notFoundNote);
      assert.equal(await page.getByRole("button", { name: card.undo, exact: true }).count(), 1);
      await saveScreenshot(page, `card-${expected.language}`);

      await page.getByRole("button", { name: card.done, exact: true }).click();
      await cardView(page).waitFor({ state: "detached" });
      await page.locator(".main-nav").getByRole("button", { name: expected.nav }).click();
      const cards = page.locator(".intelligence-card");
      await cards.first().waitFor();
      const shown = await cards.evaluateAll((elements) =>
        elements.map((element) => [
          element.querySelector("h2")?.textContent,
          element.querySelector(".intelligence-desc")?.textContent,
          element.querySelector(".intelligence-pill")?.textContent,
        ]),
      );
      assert.deepEqual(
        shown,
        expected.tools.map(([title, description, toCome]) => [title, description, toCome ? expected.progress : undefined]),
      );
      await saveScreenshot(page, `intelligence-${expected.language}`);
      assert.deepEqual(problems, []);
    } finally {
      await shell.call("write_setting", { key: "ui_language", value: "en" });
      await page.evaluate(() => localStorage.removeItem("quorvel.uiLanguage"));
      await page.close();
    }
  });
}

test("undo of the last analysis puts the card and its evidence back exactly", async () => {
  assert.ok(beforeSecondAnalysis, "runs after the second analysis");
  const { page, problems } = await openCard();
  await page.getByRole("button", { name: "Undo last analysis" }).click();
  await page.getByRole("button", { name: "Undo last analysis" }).waitFor({ state: "detached" });
  assert.equal(await field(page, "Research purpose").inputValue(), beforeSecondAnalysis.card.content.researchPurpose);
  assert.equal(await evidenceItems(page).filter({ hasText: FABRICATED }).count(), 0);
  assert.deepEqual((await shell.call("load_current_card", { paperId })).body, beforeSecondAnalysis.card);
  assert.deepEqual((await shell.call("list_paper_evidence", { paperId })).body, beforeSecondAnalysis.evidence);
  await saveScreenshot(page, "card-after-undo");
  await closeCard(page);
  await notice(page).filter({ hasText: "The last analysis was undone: the card and its evidence are as they were before it." }).waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test("cancelling a slow analysis reports the cancellation and leaves the card as it was", async () => {
  const before = (await shell.call("load_current_card", { paperId })).body;
  const slowAnswer = {
    method: "POST",
    path: ANALYZE,
    status: 200,
    body: { items: [{ fieldKey: "limitations", value: "Never merged.", factKind: "explicit", confidence: 0.9, evidence: [] }], discardedExplicitItems: 0, meta: { model: "slow" } },
    delayMs: 8000,
  };
  await cloud.respond({ ...slowAnswer, times: 1 });
  const { page, problems } = await openCard();
  await page.getByRole("button", { name: "Analyze pages" }).click();
  const cancel = page.getByRole("button", { name: "Cancel analysis" });
  await cancel.waitFor();
  assert.ok(await page.getByRole("spinbutton", { name: "First page" }).isDisabled(), "the range is locked while running");
  await cancel.click();
  await page.getByRole("button", { name: "Analyze pages" }).waitFor();
  await closeCard(page);
  await notice(page).filter({ hasText: "Research Card analysis canceled." }).waitFor();
  assert.deepEqual((await shell.call("load_current_card", { paperId })).body, before);

  // Closing the view while the request is in flight cancels it the same way.
  await cloud.respond({ ...slowAnswer, times: 1 });
  await page.getByRole("button", { name: "Dismiss" }).click();
  await page.locator(".paper-row").getByRole("button", { name: "Research Card" }).click();
  await page.getByRole("button", { name: "Analyze pages" }).click();
  await page.getByRole("button", { name: "Cancel analysis" }).waitFor();
  await closeCard(page);
  await notice(page).filter({ hasText: "Research Card analysis canceled." }).waitFor();
  assert.deepEqual((await shell.call("load_current_card", { paperId })).body, before);
  assert.deepEqual(unexpected(problems), []);
  await page.close();
});

// The cloud refusing an analysis: the message on the notice line, the card as it was, and a retry of the
// same range from the same view that sends the same idempotency key, so the cloud can tell it is one job.
const REFUSALS = [
  { status: 401, body: { error: "Desktop token is invalid or revoked." }, notice: "Desktop token is invalid or revoked." },
  { status: 402, body: { error: "Not enough AI credits for this analysis." }, notice: "Not enough AI credits for this analysis." },
  { status: 503, body: {}, notice: "Quorvel Cloud request failed (503)." },
  { status: 500, rawBody: "<html>Internal Server Error</html>", contentType: "text/html", notice: "Quorvel Cloud request failed (500)." },
];

test("the cloud refusing an analysis: its message, the card unchanged, a retry with the same idempotency key", async () => {
  const { page, problems } = await openCard();
  const keys = [];
  for (const refusal of REFUSALS) {
    await cloud.reset();
    const before = (await shell.call("load_current_card", { paperId })).body;
    const { notice: _, ...answer } = refusal;
    await cloud.respond({ method: "POST", path: ANALYZE, ...answer, times: 1 });
    await analyze(page, 1, 2);
    await notice(page).filter({ hasText: refusal.notice }).waitFor();
    assert.deepEqual((await shell.call("load_current_card", { paperId })).body, before, `after ${refusal.status}`);

    await analyze(page, 1, 2);
    await notice(page).filter({ hasText: "Saved 0 traceable items locally" }).waitFor();
    await waitUntil(async () => (await cloud.requests(ANALYZE)).length === 2, "the retry to reach the cloud", 30_000);
    const [refused, retried] = await cloud.requests(ANALYZE);
    assert.ok(refused.headers["idempotency-key"], `${refusal.status}: the first attempt carries a key`);
    assert.equal(retried.headers["idempotency-key"], refused.headers["idempotency-key"], `${refusal.status}: the retry reuses it`);
    keys.push(refused.headers["idempotency-key"]);
  }
  // After a success the next analysis is a new job with a key of its own.
  assert.equal(new Set(keys).size, REFUSALS.length, keys.join(" "));
  assert.deepEqual(unexpected(problems), []);
  await page.close();
});

test("a refused range and a cloud that is down end in their messages", async () => {
  const { page, problems } = await openCard();
  await analyze(page, 3, 2);
  await closeCard(page);
  await notice(page).filter({ hasText: "Choose a valid page range for AI analysis." }).waitFor();

  await cloud.stop();
  cloud = null;
  await page.locator(".paper-row").getByRole("button", { name: "Research Card" }).click();
  await page.locator(".card-title", { hasText: TITLE }).waitFor();
  await analyze(page, 1, 2);
  await closeCard(page);
  await notice(page).filter({ hasText: /^Unable to reach Quorvel Cloud\./ }).waitFor();
  assert.deepEqual(unexpected(problems), []);
  await page.close();
});
