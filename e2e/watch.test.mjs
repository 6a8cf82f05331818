// Watched folders as the researcher meets them inside the shell: added in Settings (the folder dialog is
// scripted), their PDFs imported in the background with the usual summary line, each paper showing the folder
// it lives in and filtered by it, a deleted file turning into "Relink PDF" without a reload by hand, and the
// offer to keep watching a folder after a folder import.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { after, before, test } from "node:test";
import { writePdf } from "./support/pdfs.mjs";
import { openBrowser, openPage, startShell } from "./support/shell.mjs";

let shell;
let browser;
let papers;

before(async () => {
  shell = await startShell();
  browser = await openBrowser();
  papers = realpathSync(mkdtempSync(join(tmpdir(), "quorvel-e2e-watch-")));
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(papers, { recursive: true, force: true });
});

const pages = (...texts) => texts.map((text) => `${text}. A study of human reliance on automated decision aids.`);
const notice = (page) => page.locator(".notice[role=status] span");
const row = (page, title) => page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: title }) });
const nav = (page, name) => page.locator(".main-nav").getByRole("button", { name }).click();

test("a folder watched from Settings is imported, shows in the Library, and its deleted file needs relinking", async () => {
  const folder = join(papers, "reading-list");
  mkdirSync(folder);
  const file = join(folder, "Alpine_Pollination.pdf");
  writePdf(file, pages("Pollination networks of alpine meadows"));

  const { page } = await openPage(browser, shell.inShellUrl());
  await page.locator(".library-card").waitFor();
  await nav(page, "Settings");
  const card = page.getByRole("region", { name: "Folders that keep your Library current" });
  await card.getByText("No folder is watched yet.").waitFor();
  await shell.control("POST", "dialog-answers", { answers: [folder] });
  await card.getByRole("button", { name: "Add folder" }).click();
  await card.getByText(folder, { exact: true }).waitFor();
  // The import the watching ran is reported as any import is.
  await notice(page).filter({ hasText: "1 imported" }).waitFor({ timeout: 30_000 });
  // The folder's count follows its first walk without leaving Settings.
  await card.getByText("Papers in it: 1").waitFor();
  const dialogs = (await shell.control("GET", "state")).body.dialogs;
  assert.equal(dialogs.at(-1).directory, true);

  await nav(page, "Library");
  const paper = row(page, "Alpine Pollination");
  await paper.waitFor();
  assert.equal(await paper.locator(".paper-folder").textContent(), `in ${basename(folder)}`);
  const filter = page.getByRole("combobox", { name: "Watched folder" });
  assert.deepEqual(await filter.locator("option").allTextContents(), ["All folders", basename(folder)]);

  rmSync(file);
  await paper.getByRole("button", { name: "Relink PDF" }).waitFor({ timeout: 30_000 });

  await nav(page, "Settings");
  await card.getByRole("button", { name: `Stop watching ${folder}` }).click();
  await card.getByText("No folder is watched yet.").waitFor();
  await nav(page, "Library");
  await row(page, "Alpine Pollination").waitFor();  // the paper stays
  await page.close();
});

test("a folder import offers to keep watching the folder", async () => {
  const folder = join(papers, "downloads");
  mkdirSync(folder);
  writePdf(join(folder, "Sleep_and_Memory.pdf"), pages("Sleep consolidates declarative memory"));

  const { page } = await openPage(browser, shell.inShellUrl());
  await page.locator(".library-card").waitFor();
  await shell.control("POST", "dialog-answers", { answers: [[folder]] });
  await page.getByRole("button", { name: "Choose what to import" }).click();
  await page.getByRole("menuitem", { name: "A folder of PDFs…" }).click();
  const offer = page.getByRole("region", { name: "Watch the imported folder" });
  await offer.getByRole("button", { name: "Keep watching this folder" }).click();
  await notice(page).filter({ hasText: "Folder watched." }).waitFor();
  await offer.waitFor({ state: "detached" });
  const watched = await shell.call("list_watched_folders");
  assert.deepEqual(
    watched.body.map((entry) => entry.path),
    [folder],
  );
  await page.close();
});
