// The Library as a researcher uses it inside the shell: imports through the scripted file dialog and by
// dropping files and folders, progress and the summary line, full-text search, organising a paper in the
// drawer, removal through the scripted confirmation, relink of a moved file, text recognition of scanned PDFs
// in the chips and the drawer, the Chinese interface and a Library larger than one page of the list.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { after, before, test } from "node:test";
import { writePdf } from "./support/pdfs.mjs";
import { openBrowser, openPage, pageSettled, recordCalls, requestsReported, saveScreenshot, startShell, waitUntil } from "./support/shell.mjs";

let shell;
let browser;
let papers;

before(async () => {
  papers = mkdtempSync(join(tmpdir(), "quorvel-e2e-papers-"));
  // A deleted PDF goes to the desktop's Trash: one of the suite's own.
  shell = await startShell({ env: { XDG_DATA_HOME: join(papers, "desktop-data") } });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(papers, { recursive: true, force: true });
});

// Page texts long enough to count as a text PDF (a near-empty page reads as a scan that needs OCR).
// The Library screen's typing pause before a full-text search (SEARCH_DELAY_MS in ui/library/usePaperSearch.ts).
const SEARCH_DELAY_MS = 180;

const pages = (...texts) => texts.map((text) => `${text}. A study of human reliance on automated decision aids.`);

const notice = (page) => page.locator(".notice span");
const row = (page, title) => page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: title }) });

// Runs `action` and resolves once the page has the answer of the `command` call it caused and has run what
// that answer leads to, so an absence checked afterwards is not a race.
async function answered(page, command, action) {
  const response = page.waitForResponse((r) => new URL(r.url()).pathname === `/ipc/${encodeURIComponent(command)}`);
  await action();
  await (await response).finished();
  await requestsReported(page);
}

async function openLibrary() {
  const opened = await openPage(browser, shell.inShellUrl());
  await opened.page.locator(".library-card").waitFor();
  await opened.page.locator(".loading-state").waitFor({ state: "detached" });
  return opened;
}

test("empty Library, then an import through the file dialog shows progress and the summary line", async () => {
  const { page, problems } = await openLibrary();
  await page.getByText("Your research library starts here").waitFor();
  await saveScreenshot(page, "library-empty");

  const files = [
    writePdf(join(papers, "Smith_2020--Trust-in-AI.pdf"), pages("Trust in automation", "Calibrated reliance on aids")),
    writePdf(join(papers, "Lee-2004-Appropriate-Reliance.pdf"), pages("Appropriate reliance", "Second page", "Third page")),
  ];
  await shell.control("POST", "dialog-answers", { answers: [files] });
  await page.getByRole("button", { name: "Import PDFs" }).click();
  await notice(page).filter({ hasText: "2 imported · 5 pages indexed" }).waitFor();
  await row(page, "Smith 2020 Trust in AI").waitFor();
  await row(page, "Lee 2004 Appropriate Reliance").waitFor();
  assert.match(await row(page, "Lee 2004 Appropriate Reliance").textContent(), /3 pages/);

  // The dialog asked for several PDF files with the one filter.
  const dialogs = (await shell.control("GET", "state")).body.dialogs;
  assert.equal(dialogs.at(-1).multiple, true);
  assert.deepEqual(dialogs.at(-1).filters, [{ name: "Research papers", extensions: ["pdf"] }]);

  // The same files again: nothing new, and the line still starts with the count.
  await shell.control("POST", "dialog-answers", { answers: [files.slice(0, 1)] });
  await page.getByRole("button", { name: "Import PDFs" }).click();
  await notice(page).filter({ hasText: "0 imported · 1 already in Library" }).waitFor();

  // A cancelled dialog starts nothing and says nothing (the notices shown so far are closed first).
  const dismiss = page.locator(".notice").getByRole("button", { name: "Dismiss" });
  while ((await dismiss.count()) > 0) await dismiss.first().click();
  await shell.control("POST", "dialog-answers", { answers: [null] });
  const calls = recordCalls(page);
  await answered(page, "plugin:dialog|open", () => page.getByRole("button", { name: "Import PDFs" }).click());
  assert.equal(await page.locator(".notice").count(), 0);
  assert.deepEqual(calls.filter((name) => name.startsWith("import_")), []);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a large import shows how many files are done while it runs", async () => {
  const folder = join(papers, "batch");
  for (let i = 0; i < 60; i++) writePdf(join(folder, `Batch paper ${i}.pdf`), pages(`batch body ${i}`, "more text"));
  const { page, problems } = await openLibrary();
  const seen = new Set();
  const button = page.locator(".import-action .primary-action:not(.import-more)");
  const watch = (async () => {
    for (let i = 0; i < 400; i++) {
      const text = await button.textContent().catch(() => "");
      if (text) seen.add(text);
      if (/imported/.test((await notice(page).textContent({ timeout: 10 }).catch(() => "")) ?? "")) return;
      await page.waitForTimeout(15);
    }
  })();
  await shell.control("POST", "drop", { type: "drop", paths: [folder] });
  await notice(page).filter({ hasText: "60 imported · 120 pages indexed" }).waitFor({ timeout: 60_000 });
  await watch;
  assert.ok([...seen].some((text) => /^Importing (\d+ of 60|…)/.test(text)), [...seen].join(" | "));
  assert.deepEqual(problems, []);
  await page.close();
});

test("a running import can be cancelled; what was done stays and the line says so", async () => {
  const folder = join(papers, "to-cancel");
  const total = 1500;
  for (let i = 0; i < total; i++) writePdf(join(folder, `Cancel me ${i}.pdf`), pages(`cancel ${i}`, "second", "third"));
  const { page, problems } = await openLibrary();
  await shell.control("POST", "drop", { type: "drop", paths: [folder] });
  const cancel = page.getByRole("button", { name: "Cancel import" });
  await page.locator(".import-action .primary-action:not(.import-more)", { hasText: /^Importing \d+ of 1,500/ }).waitFor({ timeout: 60_000 });
  await cancel.click();
  await notice(page).filter({ hasText: /^Import cancelled\. \d+ imported/ }).waitFor({ timeout: 10_000 });
  await cancel.waitFor({ state: "detached" });
  const imported = Number((await notice(page).filter({ hasText: /^Import cancelled\./ }).textContent()).match(/(\d+) imported/)[1]);
  assert.ok(imported < total, `${imported} of ${total} imported`);
  // The papers written before the cancel are in the Library.
  const listed = await shell.call("search_full_text", { query: "cancel", limit: 2000 });
  assert.equal(new Set(listed.body.map((hit) => hit.paperId)).size, imported);
  assert.deepEqual(problems, []);
  await page.close();
});

test("dropping files and a folder imports them; the overlay shows while dragging", async () => {
  const { page } = await openLibrary();
  const folder = join(papers, "dropped");
  writePdf(join(folder, "nested", "Dropped-in-a-folder.pdf"), pages("folder drop"));
  const single = writePdf(join(papers, "Dropped-alone.pdf"), pages("single drop"));

  for (let i = 0; i < 50 && !(await page.locator(".drop-overlay").isVisible()); i++) {
    await shell.control("POST", "drop", { type: "over" });
    await page.waitForTimeout(100);
  }
  assert.equal(await page.locator(".drop-overlay").textContent(), "Drop PDFs or folders to import");
  await shell.control("POST", "drop", { type: "drop", paths: [folder, single] });
  await page.locator(".drop-overlay").waitFor({ state: "detached" });
  await notice(page).filter({ hasText: "2 imported · 2 pages indexed" }).waitFor();
  await row(page, "Dropped in a folder").waitFor();
  await row(page, "Dropped alone").waitFor();
  await page.close();
});

test("full-text search: hits after a pause from two characters, a hit opens the reader target", async () => {
  const { page, problems } = await openLibrary();
  const search = page.getByRole("searchbox", { name: "Search Library" });

  // One character filters the list by metadata only. Once the page has rendered it, a timer of the page set
  // for twice the typing pause fires after any search the pause could have started.
  const calls = recordCalls(page);
  await search.fill("c");
  await pageSettled(page);
  await page.evaluate((ms) => new Promise((resolve) => setTimeout(resolve, ms)), 2 * SEARCH_DELAY_MS);
  await requestsReported(page);
  assert.deepEqual(calls.filter((name) => name.startsWith("search_")), []);
  assert.equal(await page.getByRole("region", { name: "Full-text search results" }).count(), 0);

  // "Calibrated" is only on page 2 of the Smith paper: the paper stays listed through its hit.
  await search.fill("calibrated");
  const hits = page.getByRole("region", { name: "Full-text search results" });
  await hits.waitFor();
  assert.match(await hits.textContent(), /Smith 2020 Trust in AI · page 2/);
  assert.equal(await hits.locator("mark", { hasText: "Calibrated" }).count() > 0, true);
  assert.equal(await page.locator(".paper-row").count(), 1);
  await saveScreenshot(page, "library-search-hits");

  await hits.locator(".hit-card").first().click();
  const target = await page.locator(".app-shell").getAttribute("data-reader-paper");
  assert.ok(target, "clicking a hit sets the reader target");

  await search.fill("zzzz-nothing");
  await page.getByText("No papers match the current filters.").waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test("organising a paper: favourite, drawer with status, tag, collection and note", async () => {
  await shell.call("import_pdf_files", { paths: [writePdf(join(papers, "Organise-me.pdf"), pages("organise"))] });
  const { page, problems } = await openLibrary();
  const lee = () => row(page, "Organise me");

  await lee().getByRole("button", { name: "Add to favorites" }).click();
  await lee().getByRole("button", { name: "Remove from favorites" }).waitFor();
  await page.getByRole("button", { name: "★ Favorites" }).click();
  await page.locator(".paper-row").nth(1).waitFor({ state: "detached" });
  assert.equal(await page.locator(".paper-row").count(), 1);
  await page.getByRole("button", { name: "★ Favorites" }).click();

  // A new collection is selected at once, so the list narrows to its (empty) papers.
  await page.getByRole("textbox", { name: "New collection name" }).fill("Automation trust");
  await page.getByRole("textbox", { name: "New collection name" }).press("Enter");
  await notice(page).filter({ hasText: "Collection created locally." }).waitFor();
  await page.getByText("No papers match the current filters.").waitFor();
  await page.getByRole("button", { name: /^All papers/ }).click();

  await lee().getByRole("button", { name: "Manage" }).click();
  const drawer = page.getByRole("dialog", { name: "Manage Organise me" });
  await drawer.waitFor();
  await drawer.getByRole("combobox").selectOption("reading");
  await lee().getByText("Reading", { exact: true }).waitFor();

  await drawer.getByRole("textbox", { name: "Add a tag" }).fill("replication");
  await drawer.getByRole("button", { name: "Add", exact: true }).click();
  await drawer.getByRole("button", { name: "replication ×" }).waitFor();
  assert.equal(await drawer.getByRole("textbox", { name: "Add a tag" }).inputValue(), "");

  // The box follows the stored membership, so it turns checked once the Library has reloaded.
  await drawer.getByRole("checkbox", { name: "Automation trust" }).click();
  await drawer.getByRole("checkbox", { name: "Automation trust", checked: true }).waitFor();
  await page.getByRole("button", { name: /^Automation trust\s*1$/ }).waitFor();

  await drawer.getByRole("textbox", { name: "Notes" }).fill("Check the second study.\nSample is small.");
  await drawer.getByRole("button", { name: "Save note" }).click();
  await drawer.locator(".note-list li").filter({ hasText: "Sample is small." }).waitFor();
  await lee().getByText("1 note", { exact: true }).waitFor();
  await saveScreenshot(page, "library-drawer");

  await drawer.locator(".note-list").getByRole("button", { name: "Delete" }).click();
  await drawer.locator(".note-list li").waitFor({ state: "detached" });
  await drawer.getByRole("button", { name: "replication ×" }).click();
  await drawer.getByRole("button", { name: "replication ×" }).waitFor({ state: "detached" });

  // Pressing on the backdrop closes the drawer.
  await page.mouse.click(20, 450);
  await drawer.waitFor({ state: "detached" });

  // A bad tag keeps its text and shows the core's own message.
  await lee().getByRole("button", { name: "Manage" }).click();
  await drawer.getByRole("button", { name: "Add", exact: true }).click();
  await notice(page).filter({ hasText: "Tag name cannot be empty." }).waitFor();
  await drawer.getByRole("button", { name: "Close" }).click();
  assert.deepEqual(problems, []);
  await page.close();
});

test("removal asks first; keeping the PDF leaves the file, deleting moves it to the Trash", async () => {
  const keep = writePdf(join(papers, "Remove-but-keep.pdf"), pages("keep me"));
  const gone = writePdf(join(papers, "Delete-for-good.pdf"), pages("delete me"));
  await shell.call("import_pdf_files", { paths: [keep, gone] });
  const { page, problems } = await openLibrary();

  const manage = async (title) => {
    await row(page, title).getByRole("button", { name: "Manage" }).click();
    return page.getByRole("dialog", { name: `Manage ${title}` });
  };

  // Cancel: nothing changes.
  let drawer = await manage("Remove but keep");
  await shell.control("POST", "dialog-answers", { answers: ["Cancel"] });
  const calls = recordCalls(page);
  await answered(page, "plugin:dialog|message", () => drawer.getByRole("button", { name: "Remove, keep PDF" }).click());
  assert.equal(await drawer.count(), 1);
  assert.deepEqual(calls.filter((name) => name === "remove_paper"), []);
  assert.equal((await shell.call("list_library_papers", {})).body.filter((paper) => paper.title === "Remove but keep").length, 1);

  await shell.control("POST", "dialog-answers", { answers: ["Remove"] });
  await drawer.getByRole("button", { name: "Remove, keep PDF" }).click();
  await page.locator(".undo-bar span").filter({ hasText: "Removed from Library. Original PDF kept." }).waitFor();
  await drawer.waitFor({ state: "detached" });
  await row(page, "Remove but keep").waitFor({ state: "detached" });
  assert.ok(existsSync(keep));

  drawer = await manage("Delete for good");
  await shell.control("POST", "dialog-answers", { answers: ["Delete PDF"] });
  await drawer.getByRole("button", { name: "Delete local PDF" }).click();
  await page.locator(".undo-bar span").filter({ hasText: "Moved the PDF to the Trash and removed the paper from the Library." }).waitFor();
  assert.ok(!existsSync(gone));
  assert.ok(existsSync(join(papers, "desktop-data", "Trash", "files", "Delete-for-good.pdf")));

  const asked = (await shell.control("GET", "state")).body.dialogs.filter((d) => d.kind === "warning");
  assert.deepEqual(
    asked.slice(-2).map((d) => [d.title, d.message, d.okLabel, d.cancelLabel]),
    [
      ["Remove from Library", "Remove “Remove but keep” from the Library? The original PDF will stay on this computer.", "Remove", "Cancel"],
      [
        "Delete local PDF",
        "Move “Delete-for-good.pdf” to the Trash and remove its Library record? You can restore it from the Trash.",
        "Delete PDF",
        "Cancel",
      ],
    ],
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test("a moved file shows Relink PDF, and relinking to the same bytes restores it", async () => {
  const original = writePdf(join(papers, "Moved-paper.pdf"), pages("moved text"));
  await shell.call("import_pdf_files", { paths: [original] });
  const moved = join(papers, "Moved-paper-new-place.pdf");
  renameSync(original, moved);

  const { page, problems } = await openLibrary();
  const relink = row(page, "Moved paper").getByRole("button", { name: "Relink PDF" });
  await relink.waitFor();
  await shell.control("POST", "dialog-answers", { answers: [moved] });
  await relink.click();
  await notice(page).filter({ hasText: "PDF location updated. The fingerprint matches the original file." }).waitFor();
  await relink.waitFor({ state: "detached" });
  await row(page, "Moved paper").getByText("To read", { exact: true }).waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test("the interface follows the language stored in the database, and back", async () => {
  await shell.call("write_setting", { key: "ui_language", value: "zh-Hant" });
  const { page, problems } = await openLibrary();
  await page.getByRole("button", { name: "文獻庫" }).waitFor();
  assert.equal(await page.locator("html").getAttribute("lang"), "zh-Hant");
  await saveScreenshot(page, "library-zh-hant");
  await shell.call("write_setting", { key: "ui_language", value: "en" });
  await page.reload();
  await page.getByRole("button", { name: "Library", exact: true }).waitFor();
  assert.equal(await page.locator("html").getAttribute("lang"), "en");
  assert.deepEqual(problems, []);
  await page.close();
});

// One page whose content decompresses past the limit of a page: neither its text nor its image can be read.
function unreadablePagePdf(path) {
  const content = deflateSync(Buffer.alloc(17 << 20));
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
  ];
  let out = Buffer.from("%PDF-1.4\n", "latin1");
  const offsets = [];
  const append = (chunk) => (out = Buffer.concat([out, typeof chunk === "string" ? Buffer.from(chunk, "latin1") : chunk]));
  objects.forEach((body, i) => {
    offsets.push(out.length);
    append(`${i + 1} 0 obj\n${body}\nendobj\n`);
  });
  offsets.push(out.length);
  append(`4 0 obj\n<< /Length ${content.length} /Filter /FlateDecode >>\nstream\n`);
  append(content);
  append("\nendstream\nendobj\n");
  const xref = out.length;
  append(`xref\n0 5\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`);
  append(`trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  writeFileSync(path, out);
  return path;
}

// Text recognition waits are guards against a hang, not speed checks: on a loaded 2-core machine one
// scanned page can take half a minute.
const OCR_GUARD_MS = 180_000;

test("scanned PDFs are recognised in the background; a failed one says so and can be retried from the drawer", async () => {
  const blank = writePdf(join(papers, "Blank-scan.pdf"), [""]);
  const unreadable = unreadablePagePdf(join(papers, "Unreadable-scan.pdf"));
  const imported = await shell.call("import_pdf_files", { paths: [blank, unreadable] });
  assert.equal(imported.body.ocrRequired, 2);
  const statusOf = async (title) => {
    const listed = (await shell.call("list_library_papers", { limit: 2000 })).body;
    return listed.find((paper) => paper.title === title)?.ocrStatus;
  };
  await waitUntil(async () => (await statusOf("Blank scan")) === "complete", "the blank scan recognised", OCR_GUARD_MS);
  await waitUntil(async () => (await statusOf("Unreadable scan")) === "failed", "the unreadable scan failed", OCR_GUARD_MS);

  const { page, problems } = await openLibrary();
  await row(page, "Unreadable scan").locator(".chip.red", { hasText: "OCR failed" }).waitFor();
  assert.match(await row(page, "Blank scan").textContent(), /1 page(?!s)/);
  await row(page, "Unreadable scan").getByRole("button", { name: "Manage" }).click();
  const drawer = page.getByRole("dialog", { name: "Manage Unreadable scan" });
  await drawer.getByText("Text recognition did not finish for this PDF.").waitFor();
  await saveScreenshot(page, "library-ocr-failed");
  await drawer.getByRole("button", { name: "Retry OCR" }).click();
  // The retry runs again and fails the same way; nothing is reported as an error of the command.
  await waitUntil(async () => (await statusOf("Unreadable scan")) === "failed", "the retried scan failed again", OCR_GUARD_MS);
  const retryCompleted = await shell.call("retry_ocr", { paperId: (await shell.call("list_library_papers", { limit: 2000 })).body.find((paper) => paper.title === "Blank scan").id });
  assert.notEqual(retryCompleted.status, 200);
  assert.match(JSON.stringify(retryCompleted.body), /no failed text recognition to retry/);
  await page.keyboard.press("Escape");
  assert.deepEqual(problems, []);
  await page.close();
});

test("every paper of a Library larger than one list page can be reached", async () => {
  const folder = join(papers, "many");
  const total = 1100;
  for (let i = 0; i < total; i++) writePdf(join(folder, `Many ${String(i).padStart(4, "0")}.pdf`), pages(`many ${i}`));
  const imported = await shell.call("import_pdf_directories", { paths: [folder] });
  assert.equal(imported.status, 200);
  assert.equal(imported.body.imported, total);

  const { page, problems } = await openLibrary();
  await page.getByRole("searchbox", { name: "Search Library" }).fill("Many 0007");
  await row(page, "Many 0007").waitFor();
  await page.getByRole("searchbox", { name: "Search Library" }).fill("");

  // Scroll to the end of the loaded papers, read the next page, until everything is loaded.
  const loadedCount = async () =>
    // A page of a thousand rows can keep a loaded machine's renderer busy for a while: wait longer than usual.
    Number((await page.getByRole("button", { name: /^All papers/ }).locator(".rail-count").textContent({ timeout: 120_000 })).replace(/\D/g, ""));
  const more = page.locator(".show-more");
  for (let round = 0; round < 6; round++) {
    for (let i = 0; i < 40 && !(await more.isVisible()); i++) {
      await page.locator(".paper-row").last().scrollIntoViewIfNeeded();
    }
    const before = await loadedCount();
    // Rows below the fold settle their height as they render, so the button may still be moving: press it
    // where it is.
    const pressed = await page.evaluate(() => {
      const button = document.querySelector(".show-more button");
      button?.click();
      return button !== null;
    });
    if (!pressed) break;
    for (let i = 0; i < 100 && (await loadedCount()) === before; i++) await page.waitForTimeout(100);
  }
  await page.getByRole("searchbox", { name: "Search Library" }).fill("Many 0000");
  await row(page, "Many 0000").waitFor();
  // Every paper of the Library is loaded: the rail's count equals the overview's.
  const loaded = (await page.getByRole("button", { name: /^All papers/ }).locator(".rail-count").textContent()).replace(/\D/g, "");
  const inLibrary = (await page.locator(".stat-card.blue strong").textContent()).replace(/\D/g, "");
  assert.ok(Number(loaded) >= total, loaded);
  assert.equal(loaded, inLibrary);
  await page.getByRole("searchbox", { name: "Search Library" }).fill("");
  await saveScreenshot(page, "library-many");
  assert.deepEqual(problems, []);
  await page.close();
});

// A page of one word repeated, and a query of long phrases of that word: each phrase must be matched at
// every position of every page, which takes far longer than a search may.
const REPEATED_PAGE = Array.from({ length: 50 }, () => Array(40).fill("a").join(" ")).join("\n");
const SLOW_QUERY = Array(12).fill(Array(200).fill("a").join("-")).join(" ");

test("a search that runs out of time says so in the notice line, and the next search answers", async () => {
  const path = writePdf(join(papers, "Repeated-words.pdf"), Array(500).fill(REPEATED_PAGE));
  const imported = await shell.call("import_pdf_files", { paths: [path] });
  assert.equal(imported.body.imported, 1, JSON.stringify(imported.body));
  const { page, problems } = await openLibrary();
  const search = page.getByRole("searchbox", { name: "Search Library" });

  await search.fill(SLOW_QUERY);
  await notice(page)
    .filter({ hasText: "This search needs more time than a search may take. Add a word that fewer pages contain." })
    .waitFor({ timeout: 60_000 });
  await saveScreenshot(page, "library-search-timeout");

  await page.getByRole("button", { name: "Dismiss" }).click();
  await search.fill("calibrated");
  const hits = page.getByRole("region", { name: "Full-text search results" });
  await hits.filter({ hasText: "Smith 2020 Trust in AI" }).waitFor();
  assert.equal(await page.locator(".notice").count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});
