// The PDF reader inside the headless shell, on papers written in the test: opening from the Library list
// and from a full-text hit, lazy rendering into device-pixel-ratio canvases, navigation, keys and zoom, the
// page text and its write-back into the index, selections saved as evidence, a file changed on disk after
// import, and long papers (time to the first page and canvas memory, printed, never asserted).
import assert from "node:assert/strict";
import { appendFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { longPdf, printedPdf, textPdf, writePdfBytes } from "./support/paperPdfs.mjs";
import { openBrowser, openPage, saveScreenshot, startShell } from "./support/shell.mjs";

let shell;
let browser;
let folder;
const ids = {};

const TRUST_PAGES = [
  [
    "Trust and the adoption of decision aids",
    "We examine how trust shapes adoption of network tools.",
    "A network of nets links 412 employees in two firms.",
  ],
  ["Method", "Participants (n = 412) completed a survey; results follow.", "Cooperation across co-", "operation teams was measured."],
  ["Results", "Trust predicted use of the network."],
];

const CHINESE_HTML = `<html><body style="font-family:'Droid Sans Fallback',sans-serif;font-size:15px;line-height:1.7">
<h1 style="font-size:24px">人工智能信任与采纳研究</h1>
<p>本研究考察信任如何影响员工对人工智能工具的采纳。样本包括来自两家企业的四百一十二名员工。</p>
<p>研究采用问卷调查与结构方程模型分析，结果表明信任显著预测使用意愿。</p>
<p style="page-break-before:always">第二页：研究方法与测量量表。</p></body></html>`;

async function importPapers(paths) {
  const answer = await shell.call("import_pdf_files", { paths });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  const listed = (await shell.call("list_library_papers", { limit: 50 })).body;
  return (title) => listed.find((paper) => paper.title === title).id;
}

before(async () => {
  shell = await startShell();
  browser = await openBrowser();
  folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-reader-"));
  const trust = writePdfBytes(join(folder, "Trust-and-adoption.pdf"), textPdf(TRUST_PAGES));
  const chinese = writePdfBytes(join(folder, "信任研究.pdf"), await printedPdf(browser.context, CHINESE_HTML));
  const changed = writePdfBytes(join(folder, "Changed-later.pdf"), textPdf([["This file changes after import."]]));
  const idOf = await importPapers([trust, chinese, changed]);
  ids.trust = idOf("Trust and adoption");
  ids.chinese = idOf("信任研究");
  ids.changed = idOf("Changed later");
  appendFileSync(changed, "% one more byte changes the fingerprint\n");
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(folder, { recursive: true, force: true });
});

const reader = (page) => page.getByRole("dialog").filter({ has: page.locator(".reader-toolbar") });
const pageField = (page) => page.getByRole("spinbutton", { name: "Page number" });
const rendered = (page, number) => page.locator(`.reader-page[data-page-number="${number}"][data-rendered="true"]`);
const pageText = (page) => page.getByTestId("page-text");

async function openLibrary(options) {
  const opened = await openPage(browser, shell.inShellUrl(), options);
  await opened.page.locator(".library-card").waitFor();
  await opened.page.locator(".loading-state").waitFor({ state: "detached" });
  return opened;
}

async function openFromList(page, title) {
  const row = page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: title }) });
  await row.locator(".paper-summary").click();
  await reader(page).waitFor();
}

// Selects the `length` UTF-16 units of the shown page text starting at `start`, across highlight marks,
// then releases the mouse over the text as a researcher would.
async function selectPageText(page, start, length) {
  await pageText(page).evaluate(
    (element, [from, count]) => {
      const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      const range = element.ownerDocument.createRange();
      let seen = 0;
      let begun = false;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const size = node.data.length;
        if (!begun && from <= seen + size) {
          range.setStart(node, from - seen);
          begun = true;
        }
        if (begun && from + count <= seen + size) {
          range.setEnd(node, from + count - seen);
          break;
        }
        seen += size;
      }
      const selection = element.ownerDocument.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      element.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    },
    [start, length],
  );
}

test("a paper opens from the list at page 1 and is recorded as opened; arrows, keys, the number field and zoom", async () => {
  const { page, problems } = await openLibrary();
  await openFromList(page, "Trust and adoption");
  assert.equal(await reader(page).getAttribute("aria-label"), "Trust and adoption");
  await rendered(page, 1).waitFor();
  assert.match(await page.locator(".reader-toolbar").textContent(), /Trust-and-adoption\.pdf/);
  assert.match(await page.locator(".reader-page-count").textContent(), /of 3/);
  assert.equal(await pageField(page).inputValue(), "1");
  assert.ok(await page.getByRole("button", { name: "Previous page" }).isDisabled());
  await page.getByText("PDF text map").waitFor();
  assert.match(await pageText(page).textContent(), /^Trust and the adoption of decision aids\nWe examine/);

  const opened = (await shell.call("list_library_papers", { limit: 50 })).body.find((p) => p.id === ids.trust);
  assert.ok(opened.lastOpenedAt, "opening records last_opened_at");

  // Keys anywhere, the toolbar arrows, and the number field (clamped; empty goes to page 1).
  const steps = [
    [() => page.keyboard.press("ArrowRight"), "2"],
    [() => page.keyboard.press("PageDown"), "3"],
    [() => page.keyboard.press("ArrowRight"), "3"],
    [() => page.keyboard.press("PageUp"), "2"],
    [() => page.keyboard.press("ArrowLeft"), "1"],
    [() => page.getByRole("button", { name: "Next page" }).click(), "2"],
    [() => pageField(page).fill("99"), "3"],
    [() => pageField(page).fill(""), "1"],
    [() => pageField(page).fill("2"), "2"],
  ];
  for (const [act, expected] of steps) {
    await act();
    await page.waitForFunction(
      (value) => document.querySelector('input[aria-label="Page number"]').value === value,
      expected,
    );
    await page.getByRole("heading", { name: `Page ${expected} text` }).waitFor();
  }
  await rendered(page, 2).waitFor();
  assert.match(await page.locator('.reader-page[data-page-number="2"]').getAttribute("class"), /current/);

  // Zoom: four steps down reach 60 %, then it stays; up stops at 240 %; rendered pages follow the zoom.
  const zoom = page.getByTestId("zoom");
  const widthOf = () => page.locator('.reader-page[data-page-number="2"] canvas').evaluate((c) => c.style.width);
  assert.equal(await widthOf(), "734px");
  for (let i = 0; i < 5; i++) await page.getByRole("button", { name: "Zoom out" }).click();
  assert.equal(await zoom.textContent(), "60%");
  await page.waitForFunction(() => document.querySelector('.reader-page[data-page-number="2"] canvas').style.width === "440px");
  for (let i = 0; i < 20; i++) await page.getByRole("button", { name: "Zoom in" }).click();
  assert.equal(await zoom.textContent(), "240%");
  await page.waitForFunction(() => document.querySelector('.reader-page[data-page-number="2"] canvas').style.width === "1762px");

  // Escape closes the reader even from the number field.
  await pageField(page).focus();
  await page.keyboard.press("Escape");
  await reader(page).waitFor({ state: "detached" });
  assert.deepEqual(problems, []);
  await page.close();
});

test("canvases carry the device pixel ratio: twice the pixels, the same displayed size", async () => {
  const { page, problems } = await openLibrary({ width: 1400, height: 900 });
  const session = await page.context().newCDPSession(page);
  await session.send("Emulation.setDeviceMetricsOverride", { width: 1400, height: 900, deviceScaleFactor: 2, mobile: false });
  await openFromList(page, "Trust and adoption");
  await rendered(page, 1).waitFor();
  const size = await page.locator('.reader-page[data-page-number="1"] canvas').evaluate((canvas) => ({
    pixels: [canvas.width, canvas.height],
    shown: [canvas.style.width, canvas.style.height],
  }));
  // US Letter at 1.2 CSS pixels per point: 734.4 × 950.4, each value rounded down.
  assert.deepEqual(size, { pixels: [1468, 1900], shown: ["734px", "950px"] });
  await page.getByRole("button", { name: "Close" }).click();
  await reader(page).waitFor({ state: "detached" });
  assert.deepEqual(problems, []);
  await page.close();
});

test("a full-text hit opens its page with the terms highlighted; differing indexed text is replaced once", async () => {
  // An index that disagrees with the renderer, as after an older extraction.
  await shell.call("store_captured_page_text", { paperId: ids.trust, pageNumber: 3, text: "Results\nTrust predicted use of the network (old extraction)." });
  const { page, problems } = await openLibrary();
  await page.getByRole("searchbox", { name: "Search Library" }).fill("network net");
  const hits = page.getByRole("region", { name: "Full-text search results" });
  await hits.waitFor();
  await hits.locator(".hit-card", { hasText: "pages 1" }).first().click();
  await reader(page).waitFor();
  await rendered(page, 1).waitFor();
  await page.getByText("Highlighted from your Library search: “network net”").waitFor();
  const marks = await pageText(page).locator("mark").allTextContents();
  assert.deepEqual(marks, ["network", "network", "net"], "the longer term wins over its prefix");

  await pageField(page).fill("3");
  await page.getByRole("heading", { name: "Page 3 text" }).waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="page-text"]')?.textContent === "Results\nTrust predicted use of the network.");
  await page.waitForTimeout(300);
  const stored = (await shell.call("read_page_text", { paperId: ids.trust, pageNumber: 3 })).body;
  assert.equal(stored, "Results\nTrust predicted use of the network.");
  await saveScreenshot(page, "reader-english-highlight");
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a selection of page text becomes evidence with UTF-16 offsets; white space alone offers nothing", async () => {
  const { page, problems } = await openLibrary();
  await page.getByRole("searchbox", { name: "Search Library" }).fill("network");
  const hits = page.getByRole("region", { name: "Full-text search results" });
  await hits.locator(".hit-card", { hasText: "pages 1" }).first().click();
  await rendered(page, 1).waitFor();
  await page.getByText("PDF text map").waitFor();
  const text = await pageText(page).textContent();
  await page.getByText("Select original text above to create traceable Evidence.").waitFor();

  // Only blanks: no save bar.
  const blank = text.indexOf(" ");
  await selectPageText(page, blank, 1);
  await page.waitForTimeout(200);
  assert.equal(await page.getByRole("button", { name: "Save as Evidence" }).count(), 0);

  // A stretch that starts after two highlight marks, so its offset counts across several text nodes.
  const snippet = "nets links 412 employees";
  const start = text.indexOf(snippet);
  await selectPageText(page, start, snippet.length);
  await page.getByText(`${snippet.length} characters selected`).waitFor();
  await page.getByRole("button", { name: "Save as Evidence" }).click();
  const saved = page.locator(".reader-evidence-list li");
  await saved.first().waitFor();
  assert.match(await saved.first().textContent(), new RegExp(`user · verified${snippet}Characters ${start}–${start + snippet.length}`));
  assert.equal(await page.getByRole("button", { name: "Save as Evidence" }).count(), 0);

  const evidence = (await shell.call("list_page_evidence", { paperId: ids.trust, pageNumber: 1 })).body;
  assert.deepEqual(
    evidence.map((item) => [item.snippet, item.startOffset, item.endOffset, item.fieldKey]),
    [[snippet, start, start + snippet.length, "manual_evidence"]],
  );
  await saveScreenshot(page, "reader-english-evidence");
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a Chinese paper renders and shows its text; a selection in Han text is saved at its offsets", async () => {
  const { page, problems } = await openLibrary();
  await openFromList(page, "信任研究");
  await rendered(page, 1).waitFor();
  await page.getByText("PDF text map").waitFor();
  const text = await pageText(page).textContent();
  assert.match(text, /人工智能信任与采纳研究/);
  assert.doesNotMatch(text, /信 任/, "no space between Han characters");
  const snippet = "结构方程模型分析";
  const start = text.indexOf(snippet);
  assert.ok(start > 0, text);
  await selectPageText(page, start, snippet.length);
  await page.getByText("8 characters selected").waitFor();
  await page.getByRole("button", { name: "Save as Evidence" }).click();
  await page.locator(".reader-evidence-list li").first().waitFor();
  assert.match(await page.locator(".reader-evidence-list").textContent(), new RegExp(`Characters ${start}–${start + 8}`));
  await saveScreenshot(page, "reader-chinese");
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a PDF changed on disk after import is refused with the reader's notice and never rendered", async () => {
  const { page } = await openLibrary();
  await openFromList(page, "Changed later");
  const notice = page.getByRole("alert").filter({ hasText: "PDF Viewer notice" });
  await notice.waitFor();
  assert.match(await notice.textContent(), /The local PDF changed after import\. Relink it before opening\./);
  assert.equal(await page.locator(".reader-page").count(), 0);
  assert.equal(await page.locator(".pdf-reader canvas").count(), 0);
  assert.equal(await page.locator(".reader-title").textContent(), "Changed later");
  await saveScreenshot(page, "reader-changed-file");
  await page.getByRole("button", { name: "Close" }).click();
  await reader(page).waitFor({ state: "detached" });
  await page.close();
});

// Canvas pixels held by the reader: width × height × 4 bytes of every canvas that has a backing store.
function canvasMemory(page) {
  return page.evaluate(() => {
    const canvases = [...document.querySelectorAll(".pdf-reader canvas")].filter((c) => c.width > 0);
    return { count: canvases.length, bytes: canvases.reduce((sum, c) => sum + c.width * c.height * 4, 0) };
  });
}

test("long papers open at their first page without rendering the rest and keep canvas memory bounded", async () => {
  const long300 = writePdfBytes(join(folder, "Long-300.pdf"), longPdf(300));
  const long2000 = writePdfBytes(join(folder, "Long-2000.pdf"), longPdf(2000));
  await importPapers([long300, long2000]);
  for (const [title, pages] of [["Long 300", 300], ["Long 2000", 2000]]) {
    const { page, problems } = await openLibrary();
    const session = await page.context().newCDPSession(page);
    await session.send("Performance.enable");
    const started = Date.now();
    await openFromList(page, title);
    await rendered(page, 1).waitFor({ timeout: 60_000 });
    const firstPageMs = Date.now() - started;
    const atOpen = await canvasMemory(page);
    assert.ok(atOpen.count <= 3, `only pages near the view render at opening (${atOpen.count})`);

    // Scroll the stage through the whole paper in sixty stops, whatever its length.
    const stage = page.locator(".reader-stage");
    const scrollStarted = Date.now();
    let peak = 0;
    for (;;) {
      const done = await stage.evaluate((element) => {
        element.style.scrollBehavior = "auto";
        element.scrollTop += Math.max(element.clientHeight, element.scrollHeight / 60);
        return element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
      });
      await page.waitForTimeout(30);
      peak = Math.max(peak, (await canvasMemory(page)).count);
      if (done) break;
    }
    await rendered(page, pages).waitFor({ timeout: 60_000 });
    const scrollMs = Date.now() - scrollStarted;
    const atEnd = await canvasMemory(page);
    const metrics = Object.fromEntries((await session.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    console.log(
      `reader ${pages} pages: first page ${firstPageMs} ms; scrolled to the end in ${scrollMs} ms; ` +
        `canvases at the end ${atEnd.count} (${(atEnd.bytes / 2 ** 20).toFixed(1)} MiB), peak ${peak}; ` +
        `JS heap ${(metrics.JSHeapUsedSize / 2 ** 20).toFixed(1)} MiB; DOM nodes ${metrics.Nodes}`,
    );
    assert.ok(atEnd.count <= 12, `pages far from the view released their canvases (${atEnd.count} kept)`);
    assert.equal(await pageField(page).inputValue(), String(pages));
    await page.keyboard.press("Escape");
    assert.deepEqual(problems, []);
    await page.close();
  }
});
