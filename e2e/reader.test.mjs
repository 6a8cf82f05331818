// The PDF reader inside the headless shell, on papers written in the test: opening from the Library list
// and from a full-text hit, rendering into device-pixel-ratio canvases, navigation, keys and zoom, the
// page text and its write-back into the index, selections saved as evidence (pointer drags that leave the
// text, in one and two columns; evidence that reaches the Research Card at once), a file changed on disk after
// import, real-shaped pages that need the rendering library's own data files (a CID font with a predefined
// CMap, a non-embedded base font, a JPEG 2000 figure), encrypted and missing files, the target page holding
// its place, and long papers (time to the first page and canvas memory, printed, never asserted).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, copyFileSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  checkerboardPgm,
  cidChinesePdf,
  jpxFigurePdf,
  longPdf,
  pgmInk,
  printedPdf,
  textPdf,
  writePdfBytes,
} from "./support/paperPdfs.mjs";
import { openBrowser, openPage, recordCalls, requestsReported, saveScreenshot, startShell } from "./support/shell.mjs";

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

// A paragraph of lines of different lengths, and a page in two columns whose lines share their baselines.
const PARAGRAPH = Array.from({ length: 12 }, (_, index) =>
  `Line ${index + 1} on how trust shapes adoption${", measured twice".repeat(index % 3)}.`,
);
const LEFT_COLUMN = Array.from({ length: 6 }, (_, index) => `Left ${index + 1}: trust in firms${"!".repeat(index)}`);
const RIGHT_COLUMN = Array.from({ length: 6 }, (_, index) => `Right ${index + 1}: use of aids${"?".repeat(index)}`);
const joined = (lines, from, to) => lines.slice(from, to + 1).join("\n");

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
  const long300 = writePdfBytes(join(folder, "Long-300.pdf"), longPdf(300));
  const paragraph = writePdfBytes(join(folder, "Drag-paragraph.pdf"), textPdf([PARAGRAPH]));
  const columns = writePdfBytes(join(folder, "Drag-columns.pdf"), textPdf([{ columns: [LEFT_COLUMN, RIGHT_COLUMN] }]));
  const idOf = await importPapers([trust, chinese, changed, long300, paragraph, columns]);
  ids.trust = idOf("Trust and adoption");
  // The title is read from the page's heading, not the file name.
  ids.chinese = idOf("人工智能信任与采纳研究");
  ids.changed = idOf("Changed later");
  ids.long300 = idOf("Long 300");
  for (const title of ["Drag paragraph", "Drag columns"]) ids[title] = idOf(title);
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
  await rendered(page, 1).waitFor();
  assert.equal(await reader(page).getAttribute("aria-label"), "Trust and adoption");
  assert.match(await page.locator(".reader-toolbar").textContent(), /Trust-and-adoption\.pdf/);
  assert.match(await page.locator(".reader-page-count").textContent(), /of 3/);
  assert.equal(await pageField(page).inputValue(), "1");
  assert.ok(await page.getByRole("button", { name: "Previous page" }).isDisabled());
  await page.getByText("PDF text map").waitFor();
  assert.match(await pageText(page).textContent(), /^Trust and the adoption of decision aids\nWe examine/);

  const opened = (await shell.call("list_library_papers", { limit: 50 })).body.find((p) => p.id === ids.trust);
  assert.ok(opened.lastOpenedAt, "opening records last_opened_at");

  // Keys on the stage, the toolbar arrows (which leave the focus on the stage), and the number field:
  // clamped, after a pause in typing or at once on Enter, an empty field going to page 1 on Enter.
  const steps = [
    [() => page.keyboard.press("ArrowRight"), "2"],
    [() => page.keyboard.press("PageDown"), "3"],
    [() => page.keyboard.press("ArrowRight"), "3"],
    [() => page.keyboard.press("PageUp"), "2"],
    [() => page.keyboard.press("ArrowLeft"), "1"],
    [() => page.getByRole("button", { name: "Next page" }).click(), "2"],
    [() => page.keyboard.press("ArrowRight"), "3"],
    [() => pageField(page).fill("99"), "3"],
    [async () => (await pageField(page).fill(""), await pageField(page).press("Enter")), "1"],
    [async () => (await pageField(page).fill("2"), await pageField(page).press("Enter")), "2"],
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

  // Arrows inside the page field move its caret, and Shift+arrows extend a selection: neither turns a page.
  // The plain arrow after them must then land on page 1, not on a page those keys reached.
  await pageField(page).focus();
  await page.keyboard.press("ArrowRight");
  await page.locator(".reader-stage").focus();
  await page.keyboard.press("Shift+ArrowRight");
  await page.keyboard.press("ArrowLeft");
  await page.getByRole("heading", { name: "Page 1 text" }).waitFor();
  assert.equal(await pageField(page).inputValue(), "1");
  await pageField(page).fill("2");
  await pageField(page).press("Enter");
  await rendered(page, 2).waitFor();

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

test("a full-text hit opens its page with the terms highlighted, on the page too; a usable index is kept", async () => {
  // The core refuses to replace a usable index, so a caller cannot make one disagree on purpose.
  const refused = await shell.call("store_captured_page_text", { paperId: ids.trust, pageNumber: 3, text: "Results\nTrust predicted use of the network (other text)." });
  assert.equal(refused.status, 200, JSON.stringify(refused.body));
  const indexed = (await shell.call("read_page_text", { paperId: ids.trust, pageNumber: 3 })).body;
  assert.doesNotMatch(indexed, /other text/);
  // An index that disagrees with the renderer, as an older extraction could leave it.
  // The core itself never lets a usable text be replaced, so the older text is planted through the shell.
  const planted = await shell.control("POST", "page-text", { paperId: ids.trust, pageNumber: 3, text: "Results\nTrust predicted use of the network (old extraction)." });
  assert.equal(planted.status, 200, JSON.stringify(planted.body));
  const { page, problems } = await openLibrary();
  await page.getByRole("searchbox", { name: "Search Library" }).fill("network net");
  const hits = page.getByRole("region", { name: "Full-text search results" });
  await hits.waitFor();
  await hits.locator(".hit-card", { hasText: "page 1" }).first().click();
  await reader(page).waitFor();
  await rendered(page, 1).waitFor();
  await page.getByText("Highlighted from your Library search: “network net”").waitFor();
  await pageText(page).locator("mark").first().waitFor();
  const marks = await pageText(page).locator("mark").allTextContents();
  assert.deepEqual(marks, ["network", "network", "net"], "the longer term wins over its prefix");
  // The rendered page marks the same terms in its text layer.
  const layer = page.locator('.reader-page[data-page-number="1"] .textLayer');
  await layer.locator("mark").first().waitFor();
  assert.deepEqual(await layer.locator("mark").allTextContents(), ["network", "network", "net"]);

  // The index holds a usable text of its own for page 3: viewing the page shows it and leaves it alone.
  // The pane's choice of text and a write-back go out together, so once the badge shows, a write-back
  // would have been sent.
  const calls = recordCalls(page);
  await pageField(page).fill("3");
  await pageField(page).press("Enter");
  await page.getByRole("heading", { name: "Page 3 text" }).waitFor();
  await page.getByTestId("text-source").filter({ hasText: "Local index" }).waitFor();
  assert.equal(await pageText(page).textContent(), "Results\nTrust predicted use of the network (old extraction).");
  await requestsReported(page);
  assert.deepEqual(calls.filter((name) => name === "store_captured_page_text"), []);
  const kept = (await shell.call("read_page_text", { paperId: ids.trust, pageNumber: 3 })).body;
  assert.equal(kept, "Results\nTrust predicted use of the network (old extraction).");
  await saveScreenshot(page, "reader-english-highlight");
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a selection of page text becomes evidence with UTF-16 offsets; white space alone offers nothing", async () => {
  const { page, problems } = await openLibrary();
  await page.getByRole("searchbox", { name: "Search Library" }).fill("network");
  const hits = page.getByRole("region", { name: "Full-text search results" });
  await hits.locator(".hit-card", { hasText: "page 1" }).first().click();
  await rendered(page, 1).waitFor();
  await page.getByText("PDF text map").waitFor();
  const text = await pageText(page).textContent();
  await page.getByText("Select original text above to create traceable Evidence.").waitFor();

  // A stretch that starts after two highlight marks, so its offset counts across several text nodes.
  const snippet = "nets links 412 employees";
  const start = text.indexOf(snippet);
  await selectPageText(page, start, snippet.length);
  await page.getByText(`${snippet.length} characters selected`).waitFor();
  // Only blanks: the save bar goes away (its leaving is the sign the selection was read), then comes back.
  const saveButton = page.getByRole("button", { name: "Save as Evidence" });
  await selectPageText(page, text.indexOf(" "), 1);
  await saveButton.waitFor({ state: "detached" });
  await selectPageText(page, start, snippet.length);
  await page.getByText(`${snippet.length} characters selected`).waitFor();
  await page.getByRole("button", { name: "Save as Evidence" }).click();
  const saved = page.locator(".reader-evidence-list li");
  await saved.first().waitFor();
  assert.match(await saved.first().textContent(), new RegExp(`Yours · Verified${snippet}Characters ${start}–${start + snippet.length}`));
  assert.equal(await page.getByRole("button", { name: "Save as Evidence" }).count(), 0);

  const evidence = (await shell.call("list_page_evidence", { paperId: ids.trust, pageNumber: 1 })).body;
  assert.deepEqual(
    evidence.map((item) => [item.snippet, item.startOffset, item.endOffset, item.fieldKey]),
    [[snippet, start, start + snippet.length, "manual_evidence"]],
  );

  // The same on the rendered page: a selection in its text layer saves the same offsets of the page text.
  const onPage = "trust shapes adoption";
  const layer = page.locator('.reader-page[data-page-number="1"] .textLayer');
  await layer.locator("mark").first().waitFor();
  await layer.evaluate((element, wanted) => {
    const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(wanted);
      if (at < 0) continue;
      const range = element.ownerDocument.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + wanted.length);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      node.parentElement.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      return;
    }
    throw new Error(`${wanted} is not in the text layer`);
  }, onPage);
  await page.getByText(`${onPage.length} characters selected`).waitFor();
  await page.getByRole("button", { name: "Save as Evidence" }).click();
  await page.locator(".reader-evidence-list li").nth(1).waitFor();
  const both = (await shell.call("list_page_evidence", { paperId: ids.trust, pageNumber: 1 })).body;
  const fromPage = both.find((item) => item.snippet === onPage);
  assert.ok(fromPage, JSON.stringify(both));
  assert.deepEqual([fromPage.startOffset, fromPage.endOffset], [text.indexOf(onPage), text.indexOf(onPage) + onPage.length]);
  await saveScreenshot(page, "reader-english-evidence");
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

// Where the lines of the page's text layer are, by their text, and the page's own box.
async function pageGeometry(page) {
  const layer = page.locator('.reader-page[data-page-number="1"] .textLayer');
  await layer.locator("span").first().waitFor();
  const lines = new Map(
    await layer.locator("span").evaluateAll((spans) =>
      spans.map((span) => {
        const box = span.getBoundingClientRect();
        return [span.textContent, { left: box.left, right: box.right, y: (box.top + box.bottom) / 2 }];
      }),
    ),
  );
  const box = await page.locator('.reader-page[data-page-number="1"]').boundingBox();
  const line = (text) => lines.get(text) ?? assert.fail(`no line "${text}" on the page`);
  return {
    lines,
    page: box,
    line,
    // On a line's first character; in the page's margins beside it; just left of it (between columns).
    start: (text) => ({ x: line(text).left + 1, y: line(text).y }),
    leftMargin: (text) => ({ x: box.x + 8, y: line(text).y }),
    rightMargin: (text) => ({ x: box.x + box.width - 12, y: line(text).y }),
    gapBefore: (text) => ({ x: line(text).left - 6, y: line(text).y }),
  };
}

// The "N characters selected" bar's number, or null without a bar.
async function barCount(page) {
  const bar = page.locator(".reader-selection-bar span");
  if ((await bar.count()) === 0) return null;
  return Number((await bar.textContent()).match(/^(\d+) characters selected$/)?.[1]);
}

// A drag as a researcher makes it: press, move in steps, release.
async function drag(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 12 });
  await page.mouse.up();
}

test("a drag that leaves the text ends at the text on the pointer's line; the bar counts what is highlighted", async () => {
  // Tall enough for the whole page and some stage below it.
  const { page, problems } = await openLibrary({ width: 1400, height: 1200 });
  // Each drag: its name, where it starts and ends on the page `g` (see pageGeometry), and the page text it
  // must select, taken from the fixture's lines.
  const cases = {
    "Drag paragraph": [
      ["from a paragraph's start into the right margin", (g) => [g.start(PARAGRAPH[1]), g.rightMargin(PARAGRAPH[4])], joined(PARAGRAPH, 1, 4)],
      ["released outside the page, over the evidence pane", (g) => [g.start(PARAGRAPH[0]), { x: 1250, y: g.line(PARAGRAPH[6]).y }], joined(PARAGRAPH, 0, 6)],
      ["released left of the page, in the stage", (g) => [g.start(PARAGRAPH[2]), { x: g.page.x - 40, y: g.line(PARAGRAPH[5]).y }], `${joined(PARAGRAPH, 2, 4)}\n`],
      ["released below the page and right of it", (g) => [g.start(PARAGRAPH[8]), { x: 1300, y: g.page.y + g.page.height + 40 }], joined(PARAGRAPH, 8, 11)],
      ["backwards from a right margin into the left margin", (g) => [g.rightMargin(PARAGRAPH[7]), g.leftMargin(PARAGRAPH[3])], joined(PARAGRAPH, 3, 7)],
      [
        "backwards into the right margin, above the page's text",
        (g) => [{ x: g.line(PARAGRAPH[2]).right + 30, y: g.line(PARAGRAPH[2]).y }, { x: g.rightMargin(PARAGRAPH[0]).x, y: g.page.y + 20 }],
        `\n${joined(PARAGRAPH, 1, 2)}`,
      ],
    ],
    "Drag columns": [
      [
        "from the left column into the gap between columns",
        (g) => [g.start(LEFT_COLUMN[1]), { x: (g.line(LEFT_COLUMN[3]).right + g.line(RIGHT_COLUMN[3]).left) / 2, y: g.line(LEFT_COLUMN[3]).y }],
        joined(LEFT_COLUMN, 1, 3),
      ],
      ["down the right column into the gap", (g) => [g.start(RIGHT_COLUMN[0]), g.gapBefore(RIGHT_COLUMN[2])], `${joined(RIGHT_COLUMN, 0, 1)}\n`],
      ["backwards from the right column's margin into the gap", (g) => [g.rightMargin(RIGHT_COLUMN[4]), g.gapBefore(RIGHT_COLUMN[1])], joined(RIGHT_COLUMN, 1, 4)],
    ],
  };
  for (const [title, drags] of Object.entries(cases)) {
    await openFromList(page, title);
    await rendered(page, 1).waitFor();
    // The index's text of the columns differs from the renderer's between them, and is the one kept.
    await page.getByTestId("text-source").filter({ hasText: /PDF text map|Local index/ }).waitFor();
    const text = await pageText(page).textContent();
    const geometry = await pageGeometry(page);
    let before = null;
    for (const [name, points, expected] of drags) {
      assert.ok(text.includes(expected), `${name}: the fixture's text is on the page`);
      const [from, to] = points(geometry);
      await drag(page, from, to);
      // The bar follows the highlighted selection itself, not the one before it.
      await page.waitForFunction(
        ([count]) => document.querySelector(".reader-selection-bar span")?.textContent === `${count} characters selected`,
        [expected.length],
        { timeout: 5000 },
      ).catch(async () => assert.fail(`${name}: the bar shows ${await barCount(page)}, not ${expected.length} (before: ${before})`));
      const highlighted = await page.evaluate(() => getSelection().toString());
      assert.equal(highlighted.replace(/\s+/g, ""), expected.replace(/\s+/g, ""), `${name}: the highlighted text`);
      before = expected.length;
    }
    if (title === "Drag paragraph") await saveScreenshot(page, "reader-drag-into-margin");
    else await saveScreenshot(page, "reader-drag-columns");

    // A click that collapses the selection hides the bar; a double click selects a word, and the bar says so.
    const [firstLine, first] = [...geometry.lines][0];
    const word = firstLine.split(" ")[0];
    await page.mouse.click(first.left + 30, first.y);
    await page.locator(".reader-selection-bar").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => getSelection().isCollapsed), true);
    await page.mouse.dblclick(first.left + 4, first.y);
    await page.getByText(`${word.length} characters selected`).waitFor();
    assert.equal(await page.evaluate(() => getSelection().toString()), word);

    // What the bar counts is what is saved.
    const [from, to, expected] =
      title === "Drag paragraph"
        ? [geometry.start(PARAGRAPH[9]), { x: 1250, y: geometry.line(PARAGRAPH[10]).y }, joined(PARAGRAPH, 9, 10)]
        : [geometry.start(LEFT_COLUMN[4]), geometry.gapBefore(RIGHT_COLUMN[5]), joined(LEFT_COLUMN, 4, 5)];
    await drag(page, from, to);
    await page.getByText(`${expected.length} characters selected`).waitFor();
    await page.getByRole("button", { name: "Save as Evidence" }).click();
    await page.locator(".reader-evidence-list li").first().waitFor();
    const saved = (await shell.call("list_page_evidence", { paperId: ids[title], pageNumber: 1 })).body;
    assert.deepEqual(saved.map((item) => [item.snippet, item.startOffset]), [[expected, text.indexOf(expected)]]);
    await page.keyboard.press("Escape");
    await reader(page).waitFor({ state: "detached" });
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test("evidence saved in the reader opened from the Research Card shows in the card at once", async () => {
  const { page, problems } = await openLibrary({ width: 1400, height: 1200 });
  const row = page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: "Drag paragraph" }) });
  await row.getByRole("button", { name: "Research Card" }).click();
  const card = page.locator(".research-card-view");
  await card.locator(".card-title", { hasText: "Drag paragraph" }).waitFor();
  const verifiedBefore = await card.locator(".card-subtitle").textContent();
  const itemsBefore = await card.locator(".card-evidence-item").count();
  // An edit not yet saved stays in its field when the card takes in the new evidence.
  const purpose = page.getByRole("textbox", { name: "Research purpose", exact: true });
  await purpose.fill("Why trust matters, not saved yet");

  await page.getByRole("button", { name: "Open PDF", exact: true }).click();
  await rendered(page, 1).waitFor();
  await page.getByText("PDF text map").waitFor();
  const geometry = await pageGeometry(page);
  const expected = joined(PARAGRAPH, 5, 6);
  await drag(page, geometry.start(PARAGRAPH[5]), { x: 1250, y: geometry.line(PARAGRAPH[6]).y });
  await page.getByText(`${expected.length} characters selected`).waitFor();
  await page.getByRole("button", { name: "Save as Evidence" }).click();
  await page.locator(".reader-evidence-list li", { hasText: PARAGRAPH[5] }).waitFor();
  await page.keyboard.press("Escape");
  await reader(page).waitFor({ state: "detached" });

  const item = card.locator(".card-evidence-item", { hasText: PARAGRAPH[5] });
  await item.waitFor({ timeout: 5000 });
  assert.equal(await card.locator(".card-evidence-item").count(), itemsBefore + 1);
  const verifiedCount = (subtitle) => Number(subtitle.match(/· (\d+) verified evidence items? ·/)[1]);
  assert.equal(verifiedCount(await card.locator(".card-subtitle").textContent()), verifiedCount(verifiedBefore) + 1);
  assert.equal(await purpose.inputValue(), "Why trust matters, not saved yet");
  await saveScreenshot(page, "card-evidence-from-reader");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a Chinese paper renders and shows its text; a selection in Han text is saved at its offsets", async () => {
  const { page, problems } = await openLibrary();
  await openFromList(page, "人工智能信任与采纳研究");
  await rendered(page, 1).waitFor();
  await pageText(page).filter({ hasText: "人工智能信任与采纳研究" }).waitFor();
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
  const long2000 = writePdfBytes(join(folder, "Long-2000.pdf"), longPdf(2000));
  await importPapers([long2000]);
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

// The share of dark pixels on a page's canvas, next to the share on MuPDF's own render of that page at the
// same scale (1.2 CSS pixels per point, one device pixel each).
async function inkOf(page, pdfPath) {
  const canvas = await page.locator('.reader-page[data-page-number="1"] canvas').evaluate((element) => {
    const { data } = element.getContext("2d").getImageData(0, 0, element.width, element.height);
    let dark = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2] < 128) dark += 1;
    }
    return dark / (element.width * element.height);
  });
  const out = join(folder, "mupdf-render.pgm");
  execFileSync("mutool", ["draw", "-q", "-r", "86.4", "-c", "gray", "-o", out, pdfPath, "1"]);
  return { canvas, mupdf: pgmInk(readFileSync(out)) };
}

const HAN_LINES = ["人工智能信任与采纳研究", "本研究考察信任如何影响员工", "对人工智能工具的采纳意愿", "样本包括两家企业的四百名员工"];

test("pages that need the library's own data files draw like MuPDF draws them; viewing never shrinks the index", async () => {
  const pgm = join(folder, "figure.pgm");
  const jp2 = join(folder, "figure.jp2");
  writeFileSync(pgm, checkerboardPgm(240, 160, 20));
  execFileSync("opj_compress", ["-i", pgm, "-o", jp2], { stdio: "ignore" });
  const cases = [
    {
      title: "Cid chinese",
      path: writePdfBytes(join(folder, "Cid-chinese.pdf"), cidChinesePdf("Chapter 1 Introduction", HAN_LINES)),
      layerHas: HAN_LINES[0],
    },
    {
      title: "Base font",
      path: writePdfBytes(
        join(folder, "Base-font.pdf"),
        textPdf([["Helvetica that the file does not embed.", ...Array(14).fill("Trust shapes the adoption of decision aids in firms.")]]),
      ),
      layerHas: "Helvetica that the file does not embed.",
    },
    {
      title: "Jpeg2000 figure",
      path: writePdfBytes(join(folder, "Jpeg2000-figure.pdf"), jpxFigurePdf("Figure 1: a JPEG 2000 checkerboard.", readFileSync(jp2), 240, 160)),
      layerHas: "Figure 1: a JPEG 2000 checkerboard.",
    },
  ];
  const idOf = await importPapers(cases.map((c) => c.path));
  for (const c of cases) {
    const paperId = idOf(c.title);
    const indexed = (await shell.call("read_page_text", { paperId, pageNumber: 1 })).body;
    if (c.title === "Cid chinese") assert.match(indexed, new RegExp(HAN_LINES[1]), "MuPDF reads the Han text");
    const { page, problems } = await openLibrary();
    await openFromList(page, c.title);
    await rendered(page, 1).waitFor();
    const ink = await inkOf(page, c.path);
    assert.ok(ink.mupdf > 0.005, `${c.title}: MuPDF draws ink (${ink.mupdf})`);
    assert.ok(ink.canvas > ink.mupdf * 0.5 && ink.canvas < ink.mupdf * 2, `${c.title}: ink ${JSON.stringify(ink)}`);
    // The renderer's own text of the page, in its text layer.
    await page.getByRole("heading", { name: "Page 1 text" }).waitFor();
    const layer = page.locator('.reader-page[data-page-number="1"] .textLayer');
    await layer.locator("span").first().waitFor();
    assert.ok((await layer.textContent()).includes(c.layerHas), `${c.title}: ${await layer.textContent()}`);
    assert.equal(await page.locator(".reader-notice").count(), 0);
    // The pane has chosen its text, so a write-back of the page would have been sent by now.
    await page.getByTestId("text-source").filter({ hasNotText: "No text" }).waitFor();
    await requestsReported(page);
    if (c.title === "Cid chinese") await saveScreenshot(page, "reader-cid-chinese");
    await page.keyboard.press("Escape");
    await reader(page).waitFor({ state: "detached" });
    assert.equal((await shell.call("read_page_text", { paperId, pageNumber: 1 })).body, indexed, `${c.title}: index kept`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test("a figure the rendering library cannot decode is named in the notice; the page is still shown", async () => {
  const damaged = Buffer.from("these bytes are no JPEG 2000 codestream at all");
  const idOf = await importPapers([writePdfBytes(join(folder, "Damaged-figure.pdf"), jpxFigurePdf("Figure 2: damaged.", damaged, 240, 160))]);
  assert.ok(idOf("Damaged figure"));
  const { page } = await openLibrary();
  await openFromList(page, "Damaged figure");
  await rendered(page, 1).waitFor();
  const notice = reader(page).getByRole("alert").filter({ hasText: "PDF Viewer notice" });
  await notice.waitFor();
  assert.match(await notice.textContent(), /Page 1 could not be drawn completely: .*image/i);
  await page.keyboard.press("Escape");
  await page.close();
});

test("an encrypted PDF asks for its password, says when it is wrong, and opens with the right one", async () => {
  const plain = writePdfBytes(join(folder, "plain-for-encryption.pdf"), textPdf([["Confidential trust survey results."]]));
  const locked = join(folder, "Locked-survey.pdf");
  execFileSync("qpdf", ["--encrypt", "opensesame", "owner-secret", "256", "--", plain, locked]);
  rmSync(plain);
  await importPapers([locked]);
  const { page, problems } = await openLibrary();
  await openFromList(page, "Locked survey");
  const field = page.getByLabel("Password", { exact: true });
  await field.waitFor();
  await page.getByText("This PDF is protected by a password").waitFor();
  await field.fill("wrong");
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByText("That password did not open the PDF. Try again.").waitFor();
  assert.equal(await field.inputValue(), "", "a refused password is not kept in the form");
  await field.fill("opensesame");
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await rendered(page, 1).waitFor();
  await page.getByRole("heading", { name: "Page 1 text" }).waitFor();
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  assert.doesNotMatch(stored, /opensesame/);
  await page.keyboard.press("Escape");
  await reader(page).waitFor({ state: "detached" });

  // Declining leaves one notice and no pages.
  await openFromList(page, "Locked survey");
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("alert").filter({ hasText: "This PDF stays closed without its password." }).waitFor();
  assert.equal(await page.locator(".reader-page").count(), 0);
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a missing file offers to relink it; a broken file shows one notice and no OCR advice", async () => {
  const moved = writePdfBytes(join(folder, "Moved-away.pdf"), textPdf([["This file moves after import."]]));
  const broken = join(folder, "Broken-file.pdf");
  writeFileSync(broken, "%PDF-1.4\nthis is not a PDF body at all\n%%EOF\n");
  // A well-formed file without a single page.
  const empty = writePdfBytes(join(folder, "No-pages.pdf"), textPdf([]));
  await importPapers([moved, broken, empty]);
  renameSync(moved, join(folder, "Moved-away-elsewhere.pdf"));
  const { page } = await openLibrary();

  await openFromList(page, "Moved away");
  const notice = page.getByRole("alert").filter({ hasText: "PDF Viewer notice" });
  await notice.waitFor();
  assert.match(await notice.textContent(), /The PDF is no longer at .*Moved-away\.pdf\. Relink it/);
  assert.equal(await notice.getByRole("button", { name: "Relink…" }).count(), 1);
  await page.keyboard.press("Escape");
  await reader(page).waitFor({ state: "detached" });

  // A file that is no PDF: one state of its own, the library's reason behind "Details", no page field, no
  // "of 0", and its Library row in red rather than a green page count.
  await openFromList(page, "Broken file");
  const unreadable = page.getByRole("alert").filter({ hasText: "This PDF cannot be read" });
  await unreadable.waitFor();
  assert.match(await unreadable.textContent(), /could not be opened as a PDF/);
  await unreadable.getByText("Details").click();
  assert.ok((await unreadable.locator("details p").textContent()).trim().length > 0);
  assert.equal(await reader(page).getByRole("alert").count(), 1, "one notice");
  assert.equal(await page.getByText("This page may require OCR.", { exact: false }).count(), 0);
  assert.equal(await pageField(page).count(), 0);
  assert.equal(await page.locator(".reader-page-count").count(), 0);
  await saveScreenshot(page, "reader-unreadable");
  await page.keyboard.press("Escape");
  await reader(page).waitFor({ state: "detached" });
  for (const title of ["Broken file", "No pages"]) {
    const row = page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: title }) });
    assert.equal(await row.locator(".chip.green").count(), 0, `${title}: no green chip`);
    assert.equal(await row.locator(".chip.red").count(), 1, `${title}: a red chip`);
  }
  await openFromList(page, "No pages");
  await unreadable.waitFor();
  assert.equal(await page.locator(".reader-page-count").count(), 0);
  await page.keyboard.press("Escape");
  await page.close();
});

// The target page holds: its frame at the top of the stage (or the stage at its very end for the last
// pages), the field showing it, its border current, and still so once its text has come and two more frames
// have been drawn.
async function assertHeld(page, number) {
  await page.waitForFunction((n) => document.querySelector('input[aria-label="Page number"]').value === String(n), number);
  await page.getByRole("heading", { name: `Page ${number} text` }).waitFor();
  await rendered(page, number).waitFor();
  await page.getByTestId("page-text").waitFor();
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const where = await page.evaluate((n) => {
    const stage = document.querySelector(".reader-stage");
    const frame = document.querySelector(`.reader-page[data-page-number="${n}"]`);
    return {
      offset: frame.getBoundingClientRect().top - stage.getBoundingClientRect().top,
      atEnd: stage.scrollTop >= stage.scrollHeight - stage.clientHeight - 1,
      current: frame.classList.contains("current"),
      field: document.querySelector('input[aria-label="Page number"]').value,
    };
  }, number);
  assert.ok(where.current, `page ${number} is current`);
  assert.equal(where.field, String(number));
  if (!where.atEnd) assert.ok(Math.abs(where.offset - 18) <= 1, `page ${number} frame at the top: ${where.offset}`);
  else assert.ok(where.offset >= 0, `page ${number} in view at the end of the stage: ${where.offset}`);
}

test("every way of opening a page shows it at the top and keeps it there", async () => {
  const pages = Array.from({ length: 300 }, (_, index) => [
    `Page ${index + 1} of the target paper`,
    `Token z${index + 1}q marks this page alone.`,
    "Researchers examined how trust shapes the adoption of decision aids.",
  ]);
  const idOf = await importPapers([writePdfBytes(join(folder, "Target-holds.pdf"), textPdf(pages))]);
  const paperId = idOf("Target holds");
  const { page, problems } = await openLibrary();
  const search = page.getByRole("searchbox", { name: "Search Library" });
  for (const number of [4, 42, 300]) {
    await search.fill(`z${number}q`);
    const hit = page.getByRole("region", { name: "Full-text search results" }).locator(".hit-card", { hasText: `page ${number}` });
    await hit.first().click();
    await reader(page).waitFor();
    await assertHeld(page, number);
    await page.keyboard.press("Escape");
    await reader(page).waitFor({ state: "detached" });
  }
  await search.fill("");

  // "View source" of card evidence on page 2.
  const text = (await shell.call("read_page_text", { paperId, pageNumber: 2 })).body;
  const snippet = "z2q marks this page";
  const start = text.indexOf(snippet);
  const saved = await shell.call("save_manual_evidence", { paperId, pageNumber: 2, snippet, startOffset: start, endOffset: start + snippet.length });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  const row = page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: "Target holds" }) });
  await row.getByRole("button", { name: "Research Card" }).click();
  await page.locator(".card-evidence-item").first().getByRole("button", { name: "View source" }).click();
  await reader(page).waitFor();
  await assertHeld(page, 2);
  await page.getByText("Highlighted from your Research Card evidence").waitFor();
  assert.deepEqual(await pageText(page).locator("mark").allTextContents(), [snippet]);

  // The page field, then zoom out and in: the page stays current and at the top.
  await pageField(page).fill("100");
  await assertHeld(page, 100);
  await page.getByRole("button", { name: "Zoom out" }).click();
  await page.waitForFunction(() => document.querySelector('.reader-page[data-page-number="100"] canvas')?.style.width === "660px");
  await assertHeld(page, 100);
  for (let i = 0; i < 3; i++) await page.getByRole("button", { name: "Zoom in" }).click();
  await page.waitForFunction(() => document.querySelector('.reader-page[data-page-number="100"] canvas')?.style.width === "881px");
  await assertHeld(page, 100);
  // The border hugs the page at this zoom too.
  const fit = await page.locator('.reader-page[data-page-number="100"]').evaluate((frame) => {
    const canvas = frame.querySelector("canvas").getBoundingClientRect();
    const box = frame.getBoundingClientRect();
    return [box.width - canvas.width, box.height - canvas.height];
  });
  assert.deepEqual(fit, [4, 4]);
  await saveScreenshot(page, "reader-target-page-100");
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

test("the reader speaks Chinese in the Chinese interfaces", async () => {
  const cases = [
    ["zh-Hans", "第 1 页文本", "关闭", /共 \d+ 页/],
    ["zh-Hant", "第 1 頁文字", "關閉", /共 \d+ 頁/],
  ];
  for (const [language, heading, close, count] of cases) {
    await shell.call("write_setting", { key: "ui_language", value: language });
    const { page, problems } = await openLibrary();
    await page.evaluate(() => localStorage.removeItem("quorvel.uiLanguage"));
    await page.reload();
    await page.locator(".loading-state").waitFor({ state: "detached" });
    await openFromList(page, "人工智能信任与采纳研究");
    await rendered(page, 1).waitFor();
    await page.getByRole("heading", { name: heading }).waitFor();
    assert.equal(await page.locator(".reader-close").textContent(), close);
    assert.match(await page.locator(".reader-page-count").textContent(), count);
    await saveScreenshot(page, `reader-${language}-interface`);
    await page.keyboard.press("Escape");
    assert.deepEqual(problems, []);
    await page.close();
  }
  await shell.call("write_setting", { key: "ui_language", value: "en" });
});

// A 40-page paper with nested bookmarks, imported once for the navigation tests below. Its pages read
// "Section n reports the measurements of wave p." with n = ceil(p / 10): "Section 2 reports" is on 11–20.
const OUTLINE = [
  { title: "Introduction", page: 1 },
  {
    title: "Part A",
    page: 5,
    children: [
      { title: "Early waves", page: 5 },
      { title: "Waves of A", page: 8, top: 400 },
    ],
  },
  { title: "Part B", page: 21, children: [{ title: "Late waves", page: 33 }] },
];
let outlined = null;
function outlinedPaper() {
  outlined ??= importPapers([writePdfBytes(join(folder, "Outlined-paper.pdf"), longPdf(40, { outline: OUTLINE }))]).then(
    (idOf) => idOf("Outlined paper"),
  );
  return outlined;
}

async function waitForField(page, value) {
  // By its place, not its name: the same in every interface language.
  await page.waitForFunction((v) => document.querySelector(".reader-page-field input")?.value === v, String(value));
}
// Whether the focus is on the stage, where the page keys act.
const stageFocused = (page) => page.evaluate(() => document.activeElement?.classList.contains("reader-stage") ?? false);

test("the outline: nested bookmarks, a click jumps to the page and its place, the current section marked, keys at once", async () => {
  await outlinedPaper();
  const { page, problems } = await openLibrary();
  await openFromList(page, "Outlined paper");
  await rendered(page, 1).waitFor();
  await page.getByRole("button", { name: "Show or hide the outline and pages" }).click();
  const tree = page.getByRole("tree", { name: "Outline" });
  await tree.waitFor();
  const titles = () => tree.locator(".reader-outline-title > span:first-child").allTextContents();
  const currentSection = () => tree.locator('[aria-current="location"] .reader-outline-title > span:first-child').textContent();
  assert.deepEqual(await titles(), ["Introduction", "Part A", "Part B"]);
  assert.equal(await currentSection(), "Introduction");

  await tree.getByRole("button", { name: "Part B", exact: true }).click();
  await waitForField(page, 21);
  assert.ok(await stageFocused(page), "the stage has the focus after an outline jump");
  await page.keyboard.press("PageDown");
  await waitForField(page, 22);
  // A closed section stands for the entries inside it.
  assert.equal(await currentSection(), "Part B");

  await tree.getByRole("button", { name: "Open Part A" }).click();
  assert.deepEqual(await titles(), ["Introduction", "Part A", "Early waves", "Waves of A", "Part B"]);
  await tree.getByRole("button", { name: "Waves of A", exact: true }).click();
  await waitForField(page, 8);
  assert.equal(await currentSection(), "Waves of A");
  // The bookmark points 392 points down its page: the view starts that far into it, not at its top.
  await rendered(page, 8).waitFor();
  const into = await page.evaluate(() => {
    const stage = document.querySelector(".reader-stage").getBoundingClientRect();
    return stage.top - document.querySelector('.reader-page[data-page-number="8"]').getBoundingClientRect().top;
  });
  assert.ok(into > 400 && into < 480, `the view starts ${into} px into page 8`);
  await page.keyboard.press("ArrowRight");
  await waitForField(page, 9);
  await saveScreenshot(page, "reader-outline");
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

test("thumbnails: only those in view exist, drawn small on demand, the current page marked, a click jumps", async () => {
  await outlinedPaper();
  const { page, problems } = await openLibrary();
  await openFromList(page, "Outlined paper");
  await rendered(page, 1).waitFor();
  await page.getByRole("button", { name: "Show or hide the outline and pages" }).click();
  await page.getByRole("tab", { name: "Pages" }).click();
  const strip = page.locator(".reader-thumbs");
  await strip.locator('[data-thumb-page="1"] canvas[data-drawn="true"]').waitFor();
  const shown = await strip.locator(".reader-thumb").count();
  assert.ok(shown > 3 && shown < 20, `${shown} of 40 thumbnails in the DOM`);
  const pixels = await strip.locator('[data-thumb-page="1"] canvas').evaluate((canvas) => [canvas.width, canvas.height]);
  assert.ok(pixels[0] <= 200 && pixels[1] <= 260, `a thumbnail is drawn small: ${pixels}`);
  assert.equal(await strip.locator('[aria-current="page"]').getAttribute("data-thumb-page"), "1");

  await strip.getByRole("button", { name: "Page 6", exact: true }).click();
  await waitForField(page, 6);
  assert.ok(await stageFocused(page), "the stage has the focus after a thumbnail click");
  await page.keyboard.press("ArrowRight");
  await waitForField(page, 7);
  await page.waitForFunction(() => document.querySelector('.reader-thumbs [aria-current="page"]')?.getAttribute("data-thumb-page") === "7");

  // A jump far down brings its thumbnail into the strip; the early ones leave the DOM.
  await pageField(page).fill("38");
  await pageField(page).press("Enter");
  await strip.locator('[data-thumb-page="38"][aria-current="page"] canvas[data-drawn="true"]').waitFor();
  assert.equal(await strip.locator('[data-thumb-page="1"]').count(), 0);
  await saveScreenshot(page, "reader-thumbnails");
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

test("find in the paper: Ctrl+F, the count, Enter and Shift+Enter, marks on the page and in its text, Escape closes", async () => {
  await outlinedPaper();
  const { page, problems } = await openLibrary();
  await openFromList(page, "Outlined paper");
  await rendered(page, 1).waitFor();
  await page.locator(".reader-stage").focus();
  // Typing goes on right after Ctrl+F: no key is lost before the field has the focus.
  await page.keyboard.press("Control+f");
  await page.keyboard.type("section 2 REPORTS");
  const find = page.getByRole("searchbox", { name: "Find in the paper" });
  assert.equal(await find.inputValue(), "section 2 REPORTS");
  const count = page.getByTestId("find-count");
  await page.waitForFunction(() => document.querySelector('[data-testid="find-count"]')?.textContent === "1 of 10 matches");
  await waitForField(page, 11);
  // The match is marked on the page and in the side text, as the present one.
  await page.locator('.reader-page[data-page-number="11"] .textLayer mark.current').waitFor();
  assert.deepEqual(await pageText(page).locator("mark").allTextContents(), ["Section 2 reports"]);

  const steps = [
    ["Enter", "2 of 10 matches", 12],
    ["Enter", "3 of 10 matches", 13],
    ["Shift+Enter", "2 of 10 matches", 12],
  ];
  for (const [key, text, pageNumber] of steps) {
    await find.press(key);
    await page.waitForFunction((v) => document.querySelector('[data-testid="find-count"]')?.textContent === v, text);
    await waitForField(page, pageNumber);
  }
  // Wrapping: before the first match comes the last.
  await find.fill("");
  await find.fill("section 2 reports");
  await page.waitForFunction(() => document.querySelector('[data-testid="find-count"]')?.textContent === "2 of 10 matches");
  await page.getByRole("button", { name: "Previous match" }).click();
  await page.getByRole("button", { name: "Previous match" }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="find-count"]')?.textContent === "10 of 10 matches");
  await waitForField(page, 20);
  await find.fill("no such words anywhere");
  await page.waitForFunction(() => document.querySelector('[data-testid="find-count"]')?.textContent === "No matches");
  await saveScreenshot(page, "reader-find-none");

  // Escape closes the find bar, not the reader, and the keys turn pages again.
  await find.press("Escape");
  await find.waitFor({ state: "detached" });
  assert.ok(await reader(page).isVisible());
  assert.ok(await stageFocused(page));
  await page.keyboard.press("ArrowRight");
  await waitForField(page, 21);
  assert.equal(await count.count(), 0);
  await page.keyboard.press("Escape");
  await reader(page).waitFor({ state: "detached" });
  assert.deepEqual(problems, []);
  await page.close();
});

test("find in a Chinese paper, without word boundaries, counted in both Chinese interfaces", async () => {
  const cases = [
    ["zh-Hans", "在文中查找", "第 1 处，共 3 处", "第 2 处，共 3 处"],
    ["zh-Hant", "在文中尋找", "第 1 處，共 3 處", "第 2 處，共 3 處"],
  ];
  for (const [language, label, first, second] of cases) {
    await shell.call("write_setting", { key: "ui_language", value: language });
    const { page, problems } = await openLibrary();
    await page.evaluate(() => localStorage.removeItem("quorvel.uiLanguage"));
    await page.reload();
    await page.locator(".loading-state").waitFor({ state: "detached" });
    await openFromList(page, "人工智能信任与采纳研究");
    await rendered(page, 1).waitFor();
    await page.keyboard.press("Control+f");
    const find = page.getByRole("searchbox", { name: label });
    await find.fill("信任");
    await page.waitForFunction((v) => document.querySelector('[data-testid="find-count"]')?.textContent === v, first);
    await find.press("Enter");
    await page.waitForFunction((v) => document.querySelector('[data-testid="find-count"]')?.textContent === v, second);
    await page.locator('.reader-page[data-page-number="1"] .textLayer mark.current').waitFor();
    assert.deepEqual(await pageText(page).locator("mark").allTextContents(), ["信任", "信任", "信任"]);
    await saveScreenshot(page, `reader-find-${language}`);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await reader(page).waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await page.close();
  }
  await shell.call("write_setting", { key: "ui_language", value: "en" });
});

test("fit width, fit page and the two-page spread at two window sizes; the choice holds for the session", async () => {
  await outlinedPaper();
  for (const size of [
    { width: 1024, height: 768 },
    { width: 1920, height: 1080 },
  ]) {
    const { page, problems } = await openLibrary(size);
    await openFromList(page, "Outlined paper");
    await rendered(page, 1).waitFor();
    const measure = () =>
      page.evaluate(() => {
        const stage = document.querySelector(".reader-stage");
        const frame = (n) => document.querySelector(`.reader-page[data-page-number="${n}"]`)?.getBoundingClientRect() ?? null;
        return {
          stageWidth: stage.clientWidth - 48,
          stageHeight: stage.clientHeight,
          scrolls: stage.scrollWidth > stage.clientWidth,
          one: frame(1),
          two: frame(2),
        };
      });
    const zoomIs = (value) => page.waitForFunction((v) => document.querySelector('[data-testid="zoom"]').textContent !== v, value);

    const before = await page.getByTestId("zoom").textContent();
    await page.getByRole("button", { name: "Fit width" }).click();
    await zoomIs(before);
    await page.waitForFunction(() => document.querySelector('.reader-page[data-page-number="1"]')?.dataset.rendered === "true");
    let view = await measure();
    // The page takes the room across, less the stack's own margin, and nothing scrolls sideways.
    assert.ok(!view.scrolls, `fit width at ${size.width}: no sideways scroll`);
    assert.ok(view.one.width > view.stageWidth - 64 - 12 && view.one.width <= view.stageWidth - 64, `fit width at ${size.width}: ${view.one.width} of ${view.stageWidth}`);

    const widthZoom = await page.getByTestId("zoom").textContent();
    await page.getByRole("button", { name: "Fit page" }).click();
    await zoomIs(widthZoom);
    view = await measure();
    assert.ok(view.one.height <= view.stageHeight - 36 + 1, `fit page at ${size.width}: ${view.one.height} high in ${view.stageHeight}`);
    assert.ok(view.one.width <= view.stageWidth - 64);

    await page.getByRole("button", { name: "Two-page spread" }).click();
    await page.waitForFunction(() => {
      const one = document.querySelector('.reader-page[data-page-number="1"]')?.getBoundingClientRect();
      const two = document.querySelector('.reader-page[data-page-number="2"]')?.getBoundingClientRect();
      return one && two && Math.abs(one.top - two.top) < 1 && two.left > one.right;
    });
    view = await measure();
    assert.ok(!view.scrolls, `a fitted spread at ${size.width} does not scroll sideways`);
    assert.ok(view.one.height <= view.stageHeight - 36 + 1);
    // In a spread the page keys step a row at a time.
    await page.locator(".reader-stage").focus();
    await page.keyboard.press("PageDown");
    await waitForField(page, 3);
    await saveScreenshot(page, `reader-spread-${size.width}`);

    // Closed and opened again in the same session, the reader keeps the fitted spread.
    await page.keyboard.press("Escape");
    await reader(page).waitFor({ state: "detached" });
    await openFromList(page, "Outlined paper");
    await rendered(page, 1).waitFor();
    assert.equal(await page.getByRole("button", { name: "Fit page" }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByRole("button", { name: "Two-page spread" }).getAttribute("aria-pressed"), "true");
    await page.getByRole("button", { name: "Actual size" }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="zoom"]').textContent === "100%");
    await page.keyboard.press("Escape");
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test("keys work right after opening a hit and after Enter in the page field; the field fits five digits", async () => {
  await outlinedPaper();
  const { page, problems } = await openLibrary();
  const search = page.getByRole("searchbox", { name: "Search Library" });
  await search.fill('"measurements of wave 27"');
  const hits = page.getByRole("region", { name: "Full-text search results" });
  await hits.locator(".hit-card", { hasText: "page 27" }).first().click();
  await reader(page).waitFor();
  await rendered(page, 27).waitFor();
  // No click on the page first.
  await page.keyboard.press("PageDown");
  await waitForField(page, 28);
  await page.keyboard.press("ArrowLeft");
  await waitForField(page, 27);

  await pageField(page).fill("12");
  await pageField(page).press("Enter");
  await waitForField(page, 12);
  assert.ok(await stageFocused(page), "Enter in the page field leaves the focus on the stage");
  await page.keyboard.press("PageDown");
  await waitForField(page, 13);
  // A number typed without Enter is reached after a pause, the field keeping the focus; Page Down there
  // turns the page and leaves the field.
  await pageField(page).fill("17");
  await page.getByRole("heading", { name: "Page 17 text" }).waitFor();
  await page.keyboard.press("PageDown");
  await waitForField(page, 18);
  assert.ok(await stageFocused(page), "Page Down in the page field leaves the focus on the stage");
  await page.keyboard.press("ArrowRight");
  await waitForField(page, 19);

  // Five digits show whole in the field.
  await pageField(page).fill("23456");
  const fits = await pageField(page).evaluate((input) => input.scrollWidth <= input.clientWidth);
  assert.ok(fits, "a five-digit page number fits its field");
  await page.keyboard.press("Escape");
  await reader(page).waitFor({ state: "detached" });
  await search.fill("");
  assert.deepEqual(problems, []);
  await page.close();
});

test("View source of evidence whose quote is no longer on its page says so instead of a silent page", async () => {
  // Evidence quoting what an earlier extraction read on page 4, which neither the page drawn nor its text
  // as extracted again holds.
  const paperId = await outlinedPaper();
  const original = (await shell.call("read_page_text", { paperId, pageNumber: 4 })).body;
  const snippet = "an earlier extraction read this";
  const earlier = `Page 4 of a long synthetic paper\n${snippet}.`;
  const plant = async (text) => {
    const planted = await shell.control("POST", "page-text", { paperId, pageNumber: 4, text });
    assert.equal(planted.status, 200, JSON.stringify(planted.body));
  };
  await plant(earlier);
  const start = earlier.indexOf(snippet);
  const saved = await shell.call("save_manual_evidence", { paperId, pageNumber: 4, snippet, startOffset: start, endOffset: start + snippet.length });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  await plant(original);
  // And evidence the page does hold.
  const held = "measurements of wave 4";
  const at = original.indexOf(held);
  const kept = await shell.call("save_manual_evidence", { paperId, pageNumber: 4, snippet: held, startOffset: at, endOffset: at + held.length });
  assert.equal(kept.status, 200, JSON.stringify(kept.body));
  const { page, problems } = await openLibrary();
  const row = page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: "Outlined paper" }) });
  await row.getByRole("button", { name: "Research Card" }).click();
  await page.locator(".card-evidence-item").first().getByRole("button", { name: "View source" }).click();
  await reader(page).waitFor();
  await rendered(page, 4).waitFor();
  await page.getByRole("status").filter({ hasText: "The quote was not found on this page" }).waitFor();
  await page.getByTestId("page-text").waitFor();
  assert.equal(await page.getByText("Highlighted from your Research Card evidence").count(), 0);
  assert.equal(await page.locator(".textLayer mark").count(), 0);
  // The page's saved evidence says which quote the page lost; the one it holds is shown on the page.
  const listed = page.locator(".reader-evidence-list li");
  const lost = listed.filter({ hasText: snippet });
  assert.equal(await lost.getByText("Quote not found on this page").count(), 1);
  assert.equal(await lost.getByRole("button", { name: "Show on the page" }).count(), 0);
  await listed.filter({ hasText: held }).getByRole("button", { name: "Show on the page" }).click();
  await page.waitForFunction((text) => document.querySelector(".textLayer mark")?.textContent === text, held);
  assert.deepEqual(await pageText(page).locator("mark").allTextContents(), [held]);
  await saveScreenshot(page, "reader-quote-not-found");
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

// A real Chinese LaTeX manual: bookmarks through named destinations, Han text set without spaces.
const FIXDIF = "/usr/share/doc/texlive-doc/latex/fixdif/fixdif-zh-cn.pdf";
test(
  "a Chinese LaTeX manual: its outline by named destinations, a jump into a subsection, find counted as its text holds it",
  { skip: !existsSync(FIXDIF) && "texlive's fixdif documentation is not installed" },
  async () => {
    const copy = join(folder, "fixdif-zh-cn.pdf");
    copyFileSync(FIXDIF, copy);
    const answer = await shell.call("import_pdf_files", { paths: [copy] });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    const paperId = answer.body.firstPaperId;
    const title = (await shell.call("load_reader_paper", { paperId })).body.title;
    // The phrase as often as the stored text holds it, line breaks between its characters allowed.
    const texts = (await shell.call("read_page_texts", { paperId, firstPage: 1, lastPage: 9 })).body;
    const expected = texts.reduce((sum, page) => sum + (page.text.match(/宏\s*包/g) ?? []).length, 0);
    assert.ok(expected > 3, `the manual names 宏包 ${expected} times`);

    await shell.call("write_setting", { key: "ui_language", value: "zh-Hans" });
    const { page, problems } = await openLibrary({ width: 1024, height: 768 });
    await page.evaluate(() => localStorage.removeItem("quorvel.uiLanguage"));
    await page.reload();
    await page.locator(".loading-state").waitFor({ state: "detached" });
    await openFromList(page, title);
    await rendered(page, 1).waitFor();
    await page.getByRole("button", { name: "显示或隐藏大纲与页面" }).click();
    const tree = page.getByRole("tree", { name: "大纲" });
    await tree.getByRole("button", { name: "1 背景", exact: true }).waitFor();
    await tree.getByRole("button", { name: "展开 3 宏包简介" }).click();
    await tree.getByRole("button", { name: "3.2 对 hyperref 宏包的兼容", exact: true }).click();
    await waitForField(page, 5);
    assert.ok(await stageFocused(page));
    // Three subsections start on page 5: the one jumped to is current, not the last of them.
    await page.waitForFunction(
      () => document.querySelector('.reader-outline [aria-current="location"] .reader-outline-title')?.title === "3.2 对 hyperref 宏包的兼容",
    );
    await page.keyboard.press("Control+f");
    await page.keyboard.type("宏包");
    await page.waitForFunction(
      (total) => document.querySelector('[data-testid="find-count"]')?.textContent?.endsWith(`共 ${total} 处`),
      expected,
    );
    await saveScreenshot(page, "reader-fixdif-zh-Hans");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await reader(page).waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await page.close();
    await shell.call("write_setting", { key: "ui_language", value: "en" });
  },
);
