// PDFs that open only with a password, encrypted by qpdf at test time, in the Library and the reader: the row
// says "Password needed" and opens the reader; no page of the paper's text is in the database (its page rows,
// read with SQLite, and the index, through the search) until the researcher asks the reader to index it;
// then it is searchable, and removing it deletes it again. Text an earlier version stored is asked about
// once. The language of these screens in both Chinese interfaces.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { textPdf, writePdfBytes } from "./support/paperPdfs.mjs";
import { openBrowser, openPage, saveScreenshot, startShell, waitUntil } from "./support/shell.mjs";

const PASSWORD = "opensesame";
const PAGES = [
  ["Confidential soil carbon estimates", "Northern plots hold more carbon than expected."],
  ["Confidential sampling sites", "Twelve sites were sampled twice."],
];

let shell;
let browser;
let folder;
let configDir;
let lockedId;

// One value read from the Library's database with SQLite itself: what is stored, whatever the program says.
function sql(statement, ...values) {
  const script = [
    "import json, sqlite3, sys",
    "c = sqlite3.connect(sys.argv[1], timeout=10)",
    "row = c.execute(sys.argv[2], sys.argv[3:]).fetchone()",
    "c.commit()",
    "print(json.dumps(row[0]))",
  ].join("\n");
  return JSON.parse(execFileSync("python3", ["-c", script, join(configDir, "com.quorvel.desktop", "quorvel.db"), statement, ...values]).toString());
}
const storedPages = () => sql("SELECT COUNT(*) FROM paper_pages WHERE paper_id = ?", lockedId);
// Whether the full-text index finds the paper's words (page text or snippet holding them).
async function indexFinds(word) {
  const answer = await shell.call("search_full_text", { query: word, limit: 100 });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return JSON.stringify(answer.body).includes(lockedId);
}

before(async () => {
  configDir = mkdtempSync(join(tmpdir(), "quorvel-e2e-protected-"));
  shell = await startShell({ configDir });
  browser = await openBrowser();
  folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-protected-files-"));
  const plain = writePdfBytes(join(folder, "plain.pdf"), textPdf(PAGES));
  const locked = join(folder, "Locked-survey.pdf");
  execFileSync("qpdf", ["--encrypt", PASSWORD, "owner-secret", "256", "--", plain, locked]);
  rmSync(plain);
  const open = writePdfBytes(join(folder, "Open-survey.pdf"), textPdf([["Open grazing survey of the same plots."]]));
  const answer = await shell.call("import_pdf_files", { paths: [locked, open] });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  assert.equal(answer.body.passwordNeeded, 1);
  assert.equal(answer.body.extractionFailed, 0);
  const listed = (await shell.call("list_library_papers", { limit: 10 })).body;
  lockedId = listed.find((paper) => paper.title === "Locked survey").id;
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(folder, { recursive: true, force: true });
  rmSync(configDir, { recursive: true, force: true });
});

const reader = (page) => page.getByRole("dialog").filter({ has: page.locator(".reader-toolbar") });
const rendered = (page, number) => page.locator(`.reader-page[data-page-number="${number}"][data-rendered="true"]`);
const lockedRow = (page) => page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: "Locked survey" }) });

async function openLibrary() {
  const opened = await openPage(browser, shell.inShellUrl());
  await opened.page.locator(".library-card").waitFor();
  await opened.page.locator(".loading-state").waitFor({ state: "detached" });
  return opened;
}

async function enterPassword(page, password) {
  const field = page.getByLabel("Password", { exact: true });
  await field.waitFor();
  await field.fill(password);
  await page.getByRole("button", { name: "Open", exact: true }).click();
}

async function closeReader(page) {
  await page.keyboard.press("Escape");
  await reader(page).waitFor({ state: "detached" });
  await page.locator(".loading-state").waitFor({ state: "detached" });
}

test("the row says Password needed and its button opens the reader, which shows nothing before the password", async () => {
  const { page, problems } = await openLibrary();
  const row = lockedRow(page);
  // The state is the button: amber, titled with what it does.
  const button = row.getByRole("button", { name: "Password needed" });
  await button.waitFor();
  assert.equal(await button.getAttribute("title"), "Enter password");
  assert.equal(await button.evaluate((element) => getComputedStyle(element).color), "rgb(150, 96, 30)");
  assert.equal(await row.getByText("Extraction failed").count(), 0);
  assert.equal(await row.getByText("Page count unavailable").count(), 0);
  await saveScreenshot(page, "protected-library-row");

  await button.click();
  await reader(page).waitFor();
  await page.getByText("This PDF is protected by a password", { exact: true }).waitFor();
  await enterPassword(page, "wrong");
  await page.getByText("That password did not open the PDF. Try again.").waitFor();
  // With a wrong password nothing of the paper is shown: no page text, no source badge claiming an index.
  assert.equal(await page.getByTestId("page-text").count(), 0);
  assert.notEqual(await page.getByTestId("text-source").textContent(), "Local index");
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("alert").filter({ hasText: "This PDF stays closed without its password." }).waitFor();
  assert.equal(await page.getByTestId("page-text").count(), 0);
  await closeReader(page);

  // The drawer says the same, with nothing to retry.
  await lockedRow(page).getByRole("button", { name: "Manage" }).click();
  const drawer = page.getByRole("dialog", { name: "Manage Locked survey" });
  await drawer.getByText("so none of its text is stored or searchable", { exact: false }).waitFor();
  assert.equal(await drawer.getByRole("button", { name: "Retry extraction" }).count(), 0);
  await saveScreenshot(page, "protected-drawer");
  await drawer.getByRole("button", { name: "Close" }).click();
  assert.deepEqual(problems, []);
  await page.close();
});

test("the text is shown only while open, stored only after the researcher asks, and removed again", async () => {
  const { page, problems } = await openLibrary();
  await lockedRow(page).locator(".paper-summary").click();
  await enterPassword(page, PASSWORD);
  await rendered(page, 1).waitFor();
  const text = page.getByTestId("page-text");
  await text.getByText("Confidential soil carbon estimates", { exact: false }).waitFor();
  assert.equal(await page.getByTestId("text-source").textContent(), "PDF text map");
  const offer = page.getByRole("button", { name: "Index this paper's text on this computer" });
  await offer.waitFor();
  await page.getByText("Its text is shown here only while the PDF is open with its password", { exact: false }).waitFor();
  await saveScreenshot(page, "protected-reader-offer");
  // Shown is not stored: the page was drawn and its text read, and the database holds none of it.
  assert.equal(storedPages(), 0);
  assert.equal(await indexFinds("confidential"), false);
  const refused = await shell.call("store_captured_page_text", { paperId: lockedId, pageNumber: 1, text: "Confidential soil carbon estimates" });
  assert.equal(refused.status >= 400, true, JSON.stringify(refused.body));
  assert.equal(storedPages(), 0);
  // Evidence keeps its quote, so none is saved before the text may be stored.
  await text.evaluate((element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
  });
  await page.getByRole("button", { name: "Save as Evidence" }).click();
  await page.getByRole("alert").filter({ hasText: "Evidence keeps the words it quotes" }).waitFor();
  assert.equal(sql("SELECT COUNT(*) FROM evidence_items WHERE paper_id = ?", lockedId), 0);

  await offer.click();
  await page.getByText("You chose to index this paper's text on this computer", { exact: false }).waitFor();
  await waitUntil(() => storedPages() === PAGES.length, "every page stored", 10_000);
  assert.equal(await indexFinds("confidential"), true);
  assert.equal(await indexFinds("twelve"), true);
  await saveScreenshot(page, "protected-reader-indexed");
  await closeReader(page);
  const chip = lockedRow(page).locator(".chip", { hasText: "Protected · indexed" });
  await chip.waitFor();
  assert.equal(await lockedRow(page).getByRole("button", { name: "Password needed" }).count(), 0);

  // Removing it deletes the pages and their index rows; the reader offers it again.
  await lockedRow(page).locator(".paper-summary").click();
  await enterPassword(page, PASSWORD);
  await page.getByRole("button", { name: "Remove stored text" }).click();
  await page.getByRole("button", { name: "Index this paper's text on this computer" }).waitFor();
  assert.equal(storedPages(), 0);
  assert.equal(await indexFinds("confidential"), false);
  assert.equal(sql("SELECT text_index_consented_at FROM paper_files WHERE paper_id = ?", lockedId), null);
  await closeReader(page);
  await lockedRow(page).getByRole("button", { name: "Password needed" }).waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

// What an earlier version left: the pages stored, and no consent recorded.
async function storedByAnEarlierVersion() {
  assert.equal((await shell.call("consent_to_paper_text", { paperId: lockedId })).status, 200);
  for (const [index, lines] of PAGES.entries()) {
    const text = lines.join("\n");
    assert.equal((await shell.call("store_captured_page_text", { paperId: lockedId, pageNumber: index + 1, text })).status, 200);
  }
  sql("UPDATE paper_files SET text_index_consented_at = NULL WHERE paper_id = ? RETURNING 1", lockedId);
  assert.equal(storedPages(), PAGES.length);
}

test("text an earlier version stored is asked about once: declining deletes it, keeping records the consent", async () => {
  for (const keep of [false, true]) {
    await storedByAnEarlierVersion();
    const { page, problems } = await openLibrary();
    await lockedRow(page).locator(".paper-summary").click();
    const question = page.getByRole("alertdialog", { name: "Text of this protected PDF is stored on this computer" });
    await question.getByText("stored the text of 2 pages of this password-protected PDF", { exact: false }).waitFor();
    // Nothing is shown while the question waits, and no password is asked before it is answered.
    assert.equal(await page.getByTestId("page-text").count(), 0);
    assert.equal(await page.getByLabel("Password", { exact: true }).count(), 0);
    if (!keep) await saveScreenshot(page, "protected-stored-text-question");
    await question.getByRole("button", { name: keep ? "Keep stored text" : "Delete stored text" }).click();
    await enterPassword(page, PASSWORD);
    await rendered(page, 1).waitFor();
    if (keep) {
      await page.getByRole("button", { name: "Remove stored text" }).waitFor();
      assert.equal(storedPages(), PAGES.length);
      assert.notEqual(sql("SELECT text_index_consented_at FROM paper_files WHERE paper_id = ?", lockedId), null);
      assert.equal(await indexFinds("confidential"), true);
    } else {
      await page.getByRole("button", { name: "Index this paper's text on this computer" }).waitFor();
      assert.equal(storedPages(), 0);
      assert.equal(await indexFinds("confidential"), false);
    }
    await closeReader(page);
    // Asked once: the next opening goes straight to the password.
    await lockedRow(page).locator(".paper-summary").click();
    await page.getByLabel("Password", { exact: true }).waitFor();
    assert.equal(await page.getByRole("alertdialog").count(), 0);
    await closeReader(page);
    assert.deepEqual(problems, []);
    await page.close();
    if (keep) assert.equal((await shell.call("revoke_paper_text_consent", { paperId: lockedId })).status, 200);
  }
});

test("the row, the offer and the question speak both Chinese interfaces", async () => {
  const cases = [
    ["zh-Hans", "需要密码", "输入密码", "在本机为此文献的文字建立索引", "保留已保存的文字"],
    ["zh-Hant", "需要密碼", "輸入密碼", "在本機為此文獻的文字建立索引", "保留已儲存的文字"],
  ];
  for (const [language, buttonText, titleText, offerText, keepText] of cases) {
    await shell.call("write_setting", { key: "ui_language", value: language });
    const { page, problems } = await openLibrary();
    await page.evaluate(() => localStorage.removeItem("quorvel.uiLanguage"));
    await page.reload();
    await page.locator(".loading-state").waitFor({ state: "detached" });
    const button = lockedRow(page).getByRole("button", { name: buttonText });
    await button.waitFor();
    assert.equal(await button.getAttribute("title"), titleText);
    await saveScreenshot(page, `protected-library-row-${language}`);
    await button.click();
    const field = page.locator(".reader-password input[type=password]");
    await field.fill(PASSWORD);
    await page.locator(".reader-password-open").click();
    await page.getByRole("button", { name: offerText }).waitFor();
    await saveScreenshot(page, `protected-reader-offer-${language}`);
    await closeReader(page);

    await storedByAnEarlierVersion();
    await lockedRow(page).locator(".paper-summary").click();
    await page.getByRole("button", { name: keepText }).waitFor();
    await saveScreenshot(page, `protected-stored-text-question-${language}`);
    await page.locator(".reader-stored-text .reader-password-cancel").click();
    await page.locator(".reader-password input[type=password]").waitFor();
    assert.equal(storedPages(), 0);
    await closeReader(page);
    assert.deepEqual(problems, []);
    await page.close();
  }
  await shell.call("write_setting", { key: "ui_language", value: "en" });
});
