// The Library's full-text search as a researcher sees it: every paper with a hit is listed once with the
// counts, the next papers come as the list scrolls, a paper found by its title alone is listed without pages,
// and a paper with many hit pages shows its best three and "n more pages" that bring the rest. The PDFs are
// written at test time; one shell and one browser serve the whole suite.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { printedPdf, writePdfBytes } from "./support/paperPdfs.mjs";
import { writePdf } from "./support/pdfs.mjs";
import { openBrowser, openPage, pageSettled, saveScreenshot, startShell } from "./support/shell.mjs";

let shell;
let browser;
let folder;

const WORD = "quillwork";
const LEDGERS = 48;
// Long enough to read as text pages, not as a scan.
const filler = "The study reports its sample, its measures and the analysis of each wave in turn.";
// The same sentence in Simplified and in Traditional Chinese (計畫 is written 计划 in Simplified, while 畫
// alone is 画), each printed by Chromium with embedded fonts. Noto's font gives some characters as the
// Kangxi radicals that look the same (⼯ for 工), as many real papers do.
const chinesePage = (title, font, sentence) =>
  `<html><head><title>${title}</title></head><body style="font-family:'${font}',sans-serif;font-size:16px">` +
  `<h1 style="font-size:22px">${title}</h1><p>${sentence}</p><p>${filler}</p></body></html>`;
const SIMPLIFIED = chinesePage("Simplified scholarship", "Noto Sans CJK SC", "本研究考察学术工作的评价与计划。");
const TRADITIONAL = chinesePage("Traditional scholarship", "Droid Sans Fallback", "本研究考察學術工作的評價與計畫。");

before(async () => {
  shell = await startShell();
  browser = await openBrowser();
  folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-search-"));
  const paths = [];
  for (let i = 0; i < LEDGERS; i++) {
    const number = String(i + 1).padStart(2, "0");
    // Every third ledger names the word on two pages, the others on one; more mentions rank a page higher.
    const pages = [`${filler} ${`${WORD} `.repeat(1 + (i % 4))}in ledger ${number}.`, filler];
    if (i % 3 === 0) pages[1] = `${filler} A second ${WORD} page.`;
    paths.push(writePdf(join(folder, `ledger-${number}.pdf`), pages, { title: `Ledger study ${number}` }));
  }
  // The word is in its title, so every one of its 40 pages matches; 30 of them hold it in their text.
  const handbook = Array.from({ length: 40 }, (_, page) =>
    page < 30 ? `${filler} Page ${page + 1} on ${WORD} stitches.` : `${filler} Page ${page + 1} on bindings.`,
  );
  paths.push(writePdf(join(folder, "handbook.pdf"), handbook, { title: "Quillwork handbook" }));
  paths.push(writePdf(join(folder, "title-only.pdf"), [filler, filler], { title: "Quillwork in museums" }));
  paths.push(writePdf(join(folder, "unrelated.pdf"), [filler], { title: "Unrelated survey" }));
  paths.push(writePdfBytes(join(folder, "simplified.pdf"), await printedPdf(browser.context, SIMPLIFIED)));
  paths.push(writePdfBytes(join(folder, "traditional.pdf"), await printedPdf(browser.context, TRADITIONAL)));
  const imported = await shell.call("import_pdf_files", { paths });
  assert.equal(imported.body.imported, LEDGERS + 5, JSON.stringify(imported.body));
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(folder, { recursive: true, force: true });
});

async function openLibrary(language = "en") {
  await shell.call("write_setting", { key: "ui_language", value: language });
  const opened = await openPage(browser, shell.inShellUrl());
  await opened.page.locator(`html[lang='${language}']`).waitFor();
  await opened.page.locator(".library-card").waitFor();
  await opened.page.locator(".loading-state").waitFor({ state: "detached" });
  return opened;
}

const results = (page) => page.getByRole("region", { name: "Full-text search results" });
const searchRow = (page, title) =>
  page.locator(".search-row", { has: page.locator(".paper-title", { hasText: title }) });

// Brings a row into view and lets its rows render before a screenshot.
async function inView(row) {
  await row.scrollIntoViewIfNeeded();
  await pageSettled(row.page());
}

// Scrolls to the end of the list until no more papers come.
async function scrollToEnd(page) {
  for (let i = 0; i < 20; i++) {
    const before = await page.locator(".paper-row").count();
    await page.locator(".paper-row").last().scrollIntoViewIfNeeded();
    await page.mouse.wheel(0, 4000);
    if ((await page.locator(".show-more button").count()) === 0) return;
    await page.waitForFunction((count) => document.querySelectorAll(".paper-row").length > count, before);
  }
}

test("a word on fifty papers lists all fifty with the counts; one paper cannot crowd out the others", async () => {
  const { page, problems } = await openLibrary();
  await page.getByRole("searchbox", { name: "Search Library" }).fill(WORD);
  const list = results(page);
  await list.waitFor();
  // 48 ledgers (one page each, two for every third) and the handbook's 30 pages; the title-only paper none.
  await list.locator(".search-counts", { hasText: "50 papers · 94 pages" }).waitFor();
  await saveScreenshot(page, "search-papers-english");

  assert.equal(await page.getByRole("button", { name: "Show more papers" }).count(), 1, "the first papers, then more");
  await scrollToEnd(page);
  const titles = await page.locator(".paper-row .paper-title").allTextContents();
  assert.equal(titles.length, 50, titles.join(" | "));
  assert.equal(new Set(titles).size, 50, "each paper once");
  for (let i = 1; i <= LEDGERS; i++) assert.ok(titles.includes(`Ledger study ${String(i).padStart(2, "0")}`), `ledger ${i}`);
  assert.ok(!titles.includes("Unrelated survey"));
  assert.deepEqual(problems, []);
  await page.close();
});

test("a paper with 30 hit pages shows its best three, then 27 more pages; a title-only match has none", async () => {
  const { page, problems } = await openLibrary();
  await page.getByRole("searchbox", { name: "Search Library" }).fill(WORD);
  await results(page).waitFor();
  await scrollToEnd(page);

  const handbook = searchRow(page, "Quillwork handbook");
  assert.equal(await handbook.locator(".hit-card").count(), 3);
  for (const card of await handbook.locator(".hit-card").all()) {
    assert.equal(await card.locator("mark").first().textContent(), "quillwork", "a page whose text holds the word");
  }
  const more = handbook.getByRole("button", { name: "27 more pages" });
  await more.click();
  await handbook.getByRole("button", { name: "7 more pages" }).click();
  await handbook.locator(".hit-card").nth(29).waitFor();
  assert.equal(await handbook.locator(".hit-card").count(), 30);
  assert.equal(await handbook.locator(".more-pages").count(), 0);
  await inView(handbook);
  await saveScreenshot(page, "search-more-pages");
  const pages = await handbook.locator(".hit-card strong").allTextContents();
  assert.equal(new Set(pages).size, 30, "no page twice");
  assert.ok(pages.every((text) => /· page ([1-9]|[12]\d|30)$/.test(text)), pages.join(" | "));

  const titleOnly = searchRow(page, "Quillwork in museums");
  await titleOnly.getByText("Found by its title, details or a tag; no page text matches.").waitFor();
  assert.equal(await titleOnly.locator(".hit-card").count(), 0);
  assert.equal(await page.locator(".search-row", { hasText: "Quillwork in museums" }).count(), 1);
  await inView(titleOnly);
  await saveScreenshot(page, "search-title-only");

  // A hit opens the reader at its page.
  await handbook.locator(".hit-card").first().click();
  assert.ok(await page.locator(".app-shell").getAttribute("data-reader-paper"));
  assert.deepEqual(problems, []);
  await page.close();
});

for (const language of ["zh-Hans", "zh-Hant"]) {
  test(`the counts and the more-pages button in the ${language} interface`, async () => {
    const { page, problems } = await openLibrary(language);
    await page.locator(".search-field").fill(WORD);
    const counts = page.locator(".search-counts strong");
    const expected = language === "zh-Hans" ? "50 篇文献 · 94 页" : "50 篇文獻 · 94 頁";
    await page.locator(".search-counts strong", { hasText: expected }).waitFor();
    assert.equal(await counts.textContent(), expected);
    await scrollToEnd(page);
    const handbook = searchRow(page, "Quillwork handbook");
    await handbook.scrollIntoViewIfNeeded();
    await handbook.locator(".more-pages", { hasText: language === "zh-Hans" ? "还有 27 页" : "還有 27 頁" }).waitFor();
    await saveScreenshot(page, `search-papers-${language}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test("Chinese in either script: 学术工作 finds the Traditional page and 學術工作 the Simplified one, each marked as it is written", async () => {
  const { page, problems } = await openLibrary();
  const box = page.getByRole("searchbox", { name: "Search Library" });
  const list = results(page);
  // Each query's marks differ from the one before, so the list shown is the new query's.
  const cases = [
    { query: "学术工作", marks: ["学术工作", "學術工作"] },
    { query: "计划", marks: ["计划", "計畫"] },
    { query: "學術工作", marks: ["学术工作", "學術工作"] },
  ];
  for (const { query, marks } of cases) {
    await box.fill(query);
    await list.locator(".search-counts", { hasText: "2 papers · 2 pages" }).waitFor();
    await list.locator(".hit-card mark", { hasText: marks[marks.length - 1] }).first().waitFor();
    // The marks show the page's own characters; radicals read as the ideographs they stand for.
    const shown = (await list.locator(".hit-card mark").allTextContents()).map((text) => text.normalize("NFKC"));
    assert.deepEqual(shown.sort(), [...marks].sort(), query);
    if (query === "学术工作") await saveScreenshot(page, "search-chinese-scripts");
  }
  assert.deepEqual(problems, []);
  await page.close();
});
