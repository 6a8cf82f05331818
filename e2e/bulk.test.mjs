// The Library for a day's work: twenty ticked papers added to a collection in one operation and the change
// undone, the tag pane's filter (a click, then Shift-click to combine), a saved search whose count follows an
// import, and the heading at 1024×768 and 1920×1080 in the three interface languages.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { writePdf } from "./support/pdfs.mjs";
import { openBrowser, openPage, recordCalls, requestsReported, saveScreenshot, startShell } from "./support/shell.mjs";

let shell;
let browser;
let papers;

const pages = (text) => [`${text}. A study of human reliance on automated decision aids.`];
const row = (page, title) => page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: title }) });
const undoBar = (page) => page.locator(".undo-bar");

before(async () => {
  papers = mkdtempSync(join(tmpdir(), "quorvel-e2e-bulk-"));
  shell = await startShell({ env: { XDG_DATA_HOME: join(papers, "desktop-data") } });
  browser = await openBrowser();
  const paths = [];
  for (let i = 1; i <= 20; i++) {
    paths.push(writePdf(join(papers, `Study-${String(i).padStart(2, "0")}.pdf`), pages(`Field study number ${i}`)));
  }
  const summary = (await shell.call("import_pdf_files", { paths })).body;
  assert.equal(summary.imported, 20);
  assert.equal((await shell.call("create_collection", { name: "Methods" })).status, 200);
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(papers, { recursive: true, force: true });
});

async function openLibrary(size) {
  const opened = await openPage(browser, shell.inShellUrl(), size);
  await opened.page.locator(".paper-row").first().waitFor();
  return opened;
}

async function methodsCount() {
  const collections = (await shell.call("list_collections")).body;
  return collections.find((collection) => collection.name === "Methods").paperCount;
}

test("twenty ticked papers go into a collection in one operation, with one notice, and Undo takes it back", async () => {
  const { page, problems } = await openLibrary();
  const boxes = page.locator(".paper-select");
  assert.equal(await boxes.count(), 20);
  for (const box of await boxes.all()) await box.check();
  await page.getByText("20 selected").waitFor();

  const calls = recordCalls(page);
  const bar = page.getByRole("toolbar", { name: "Actions on the selected papers" });
  await bar.getByRole("combobox", { name: "Add to collection…" }).selectOption({ label: "Methods" });
  await undoBar(page).getByText("Added 20 papers to Methods").waitFor();
  await requestsReported(page);
  assert.deepEqual(calls.filter((name) => name === "bulk_update_papers" || name === "set_collection_membership"), [
    "bulk_update_papers",
  ]);
  assert.equal(await methodsCount(), 20);
  await saveScreenshot(page, "bulk-added");

  await undoBar(page).getByRole("button", { name: "Undo", exact: true }).click();
  await page.locator(".notice").filter({ hasText: "Undone: the Library is as it was before." }).waitFor();
  await undoBar(page).waitFor({ state: "detached" });
  assert.equal(await methodsCount(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the tag pane filters by a tag, Shift-click combines tags, counts follow a bulk tagging", async () => {
  const list = (await shell.call("list_library_papers", { limit: 50 })).body;
  const idsOf = (...numbers) =>
    list.filter((paper) => numbers.some((n) => paper.title.endsWith(` ${String(n).padStart(2, "0")}`))).map((p) => p.id);
  await shell.call("bulk_update_papers", { paperIds: idsOf(1, 2, 3, 4, 5), action: "add_tag", value: "survey" });
  await shell.call("bulk_update_papers", { paperIds: idsOf(4, 5, 6), action: "add_tag", value: "field" });

  const { page, problems } = await openLibrary();
  const pane = page.getByRole("region", { name: "Tags" });
  const survey = pane.getByRole("button", { name: "Show papers tagged survey (5)" });
  const field = pane.getByRole("button", { name: "Show papers tagged field (3)" });
  await survey.click();
  await page.waitForFunction(() => document.querySelectorAll(".paper-row").length === 5);
  await field.click({ modifiers: ["Shift"] });
  await page.waitForFunction(() => document.querySelectorAll(".paper-row").length === 2);
  assert.deepEqual((await page.locator(".paper-title").allTextContents()).sort(), ["Study 04", "Study 05"]);
  assert.equal(await survey.getAttribute("aria-pressed"), "true");
  assert.equal(await field.getAttribute("aria-pressed"), "true");

  // Tagging the two shown papers from the bar: the pane's count follows.
  for (const box of await page.locator(".paper-select").all()) await box.check();
  const bar = page.getByRole("toolbar", { name: "Actions on the selected papers" });
  await bar.getByRole("textbox", { name: "Tag to add to the selected papers" }).fill("core");
  await bar.getByRole("button", { name: "Add tag" }).click();
  await undoBar(page).getByText("Tagged 2 papers “core”").waitFor();
  await pane.getByRole("button", { name: "Show papers tagged core (2)" }).waitFor();

  await pane.getByRole("button", { name: "All tags" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".paper-row").length === 20);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a saved search shows in the rail with its count, which follows an import", async () => {
  const { page, problems } = await openLibrary();
  await page.getByRole("searchbox", { name: "Search Library" }).fill("reliance");
  await page.getByRole("button", { name: "Save search" }).click();
  await page.getByRole("textbox", { name: "Saved search name" }).fill("Reliance");
  await page.getByRole("textbox", { name: "Saved search name" }).press("Enter");
  const saved = page.getByRole("region", { name: "Saved searches" });
  const entry = saved.locator(".rail-item", { hasText: "Reliance" });
  await entry.locator(".rail-count", { hasText: /^20$/ }).waitFor();

  const added = writePdf(join(papers, "Reliance-in-the-field.pdf"), pages("Reliance in the field"));
  await shell.control("POST", "dialog-answers", { answers: [[added]] });
  await page.getByRole("button", { name: "Import PDFs" }).click();
  await entry.locator(".rail-count", { hasText: /^21$/ }).waitFor();

  // Opening it elsewhere applies its query again.
  await page.getByRole("searchbox", { name: "Search Library" }).fill("");
  await entry.click();
  assert.equal(await page.getByRole("searchbox", { name: "Search Library" }).inputValue(), "reliance");
  assert.equal(await entry.getAttribute("aria-pressed"), "true");
  assert.deepEqual(problems, []);
  await page.close();
});

test("removing ticked papers is one operation that Undo takes back, with their tags and collections", async () => {
  const list = (await shell.call("list_library_papers", { limit: 50 })).body;
  const chosen = list.filter((paper) => /Study 1[0-2]$/.test(paper.title));
  const methods = (await shell.call("list_collections")).body.find((collection) => collection.name === "Methods").id;
  const ids = chosen.map((paper) => paper.id);
  await shell.call("bulk_update_papers", { paperIds: ids, action: "add_to_collection", value: methods });
  await shell.call("bulk_update_papers", { paperIds: ids, action: "add_tag", value: "keep" });
  const before = await shell.call("count_library_rows", { table: "papers" });

  const { page, problems } = await openLibrary();
  for (const paper of chosen) await page.getByRole("checkbox", { name: `Select ${paper.title}` }).check();
  await shell.control("POST", "dialog-answers", { answers: ["Remove"] });
  await page.getByRole("toolbar", { name: "Actions on the selected papers" }).getByRole("button", { name: "Remove from Library" }).click();
  await undoBar(page).getByText("Removed 3 papers from the Library").waitFor();
  assert.equal((await shell.call("count_library_rows", { table: "papers" })).body, before.body - 3);
  const asked = (await shell.control("GET", "state")).body.dialogs.at(-1);
  assert.equal(asked.message, "Remove 3 papers from the Library? Their PDFs stay on this computer.");

  await undoBar(page).getByRole("button", { name: "Undo", exact: true }).click();
  await row(page, "Study 10").waitFor();
  assert.equal((await shell.call("count_library_rows", { table: "papers" })).body, before.body);
  assert.equal(await methodsCount(), 3);
  const back = (await shell.call("list_library_papers", { limit: 50 })).body.filter((paper) => ids.includes(paper.id));
  assert.deepEqual(back.map((paper) => paper.tags.map((tag) => tag.name)), [["keep"], ["keep"], ["keep"]]);
  assert.deepEqual(problems, []);
  await page.close();
});

// /dev/shm is a system mount, on which GIO keeps no Trash.
test("a PDF on a drive without a Trash: the dialog says the delete is permanent before asking", { skip: !existsSync("/dev/shm") }, async () => {
  const folder = join("/dev/shm", `quorvel-e2e-no-trash-${process.pid}`);
  mkdirSync(folder, { recursive: true });
  try {
    const path = writePdf(join(folder, "No-trash-here.pdf"), pages("A paper on a drive without a Trash"));
    assert.equal((await shell.call("import_pdf_files", { paths: [path] })).body.imported, 1);
    const { page, problems } = await openLibrary();
    await row(page, "No trash here").getByRole("button", { name: "Manage" }).click();
    const drawer = page.getByRole("dialog", { name: "Manage No trash here" });
    await shell.control("POST", "dialog-answers", { answers: ["Delete permanently"] });
    await drawer.getByRole("button", { name: "Delete local PDF" }).click();
    await undoBar(page).getByText("Local PDF and Library record deleted.").waitFor();
    const asked = (await shell.control("GET", "state")).body.dialogs.at(-1);
    assert.deepEqual([asked.message, asked.okLabel], [
      "“No-trash-here.pdf” is on a drive without a Trash, so it would be deleted permanently and cannot be recovered. Delete it and remove its Library record?",
      "Delete permanently",
    ]);
    assert.ok(!existsSync(path));
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("the counters take one line and the search placeholder shows whole, in every interface language", async () => {
  try {
    for (const language of ["en", "zh-Hans", "zh-Hant"]) {
      await shell.call("write_setting", { key: "ui_language", value: language });
      for (const [width, height] of [
        [1024, 768],
        [1920, 1080],
      ]) {
        const { page, problems } = await openLibrary({ width, height });
        const layout = await page.evaluate(() => {
          const tops = [...document.querySelectorAll(".overview-grid .stat-card")].map((card) =>
            Math.round(card.getBoundingClientRect().top),
          );
          const field = document.querySelector(".search-field");
          const style = getComputedStyle(field);
          const context = document.createElement("canvas").getContext("2d");
          context.font = style.font;
          const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          return { tops, room, needed: context.measureText(field.placeholder).width };
        });
        const where = `${language} at ${width}×${height}`;
        assert.ok(layout.tops.length >= 4, where);
        assert.equal(new Set(layout.tops).size, 1, `${where}: counters at ${layout.tops}`);
        assert.ok(layout.needed <= layout.room, `${where}: placeholder needs ${layout.needed}px of ${layout.room}px`);
        await saveScreenshot(page, `bulk-library-${language}-${width}`);
        assert.deepEqual(problems, []);
        await page.close();
      }
    }
  } finally {
    await shell.call("write_setting", { key: "ui_language", value: "en" });
  }
});
