// Moving in from another reference manager through the import menu: a .bib with JabRef file links, a PDF
// found by its title in the folder, a missing PDF and a paper the Library already has; the summary lists
// what happened and the Library shows the entries' own titles, authors and collections. Then the same file
// again in Simplified Chinese, taking its metadata for the papers already there.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { writePdf } from "./support/pdfs.mjs";
import { openBrowser, openPage, saveScreenshot, startShell } from "./support/shell.mjs";

let shell;
let browser;
let folder;
let bibPath;

before(async () => {
  shell = await startShell();
  browser = await openBrowser();
  folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-moving-in-"));
  const lib = join(folder, "library");
  writePdf(join(lib, "papers", "trust.pdf"), ["Vertrauen in Maschinen, page one"]);
  writePdf(join(lib, "downloads", "张三 - 深度学习综述.pdf"), ["Survey page one"]);
  const old = writePdf(join(lib, "old", "already.pdf"), ["A paper imported before"]);
  bibPath = join(lib, "refs.bib");
  writeFileSync(
    bibPath,
    String.raw`@article{garcia2021trust,
  author = {Garc{\'\i}a, Ana and Smith, John}, title = {{\"U}ber Vertrauen in Maschinen},
  journal = {Journal of Trust}, year = 2021, keywords = {trust, machines}, groups = {Reading group},
  note = {Read twice.}, file = {:papers/trust.pdf:PDF}
}
@article{zhang2019survey, author = {张, 三 and 李四}, title = {深度学习综述}, journal = {计算机学报},
  year = 2019, keywords = {深度学习}, groups = {中文文献}}
@article{lost2018, author = {Nobody, Ann}, title = {A Lost Paper}, year = 2018, file = {:papers/missing.pdf:PDF}}
@article{old2016, title = {The Title From The File}, year = 2016, file = {:old/already.pdf:PDF}}
`,
  );
  const imported = await shell.call("import_pdf_files", { paths: [old] });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(folder, { recursive: true, force: true });
});

const row = (page, title) => page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: title }) });

async function openLibrary(language) {
  await shell.call("write_setting", { key: "ui_language", value: language });
  const opened = await openPage(browser, shell.inShellUrl());
  await opened.page.evaluate(() => localStorage.removeItem("quorvel.uiLanguage"));
  await opened.page.reload();
  await opened.page.locator(`html[lang='${language}']`).waitFor();
  await opened.page.locator(".loading-state").waitFor({ state: "detached" });
  return opened;
}

async function runImport(page, { menu, menuItem, choose, take, start }) {
  await page.getByRole("button", { name: menu }).click();
  await page.getByRole("menuitem", { name: menuItem }).click();
  const dialog = page.getByRole("dialog");
  await shell.control("POST", "dialog-answers", { answers: [bibPath] });
  await dialog.getByRole("button", { name: choose }).click();
  await dialog.getByText("refs.bib").waitFor();
  if (take) await dialog.getByRole("checkbox", { name: take }).check();
  await saveScreenshot(page, `moving-in-chosen-${take ? "taking-metadata" : "plain"}`);
  await dialog.getByRole("button", { name: start, exact: true }).click();
  return dialog;
}

test("a .bib moves in with its PDFs, and the summary names the entry without one", async () => {
  const { page, problems } = await openLibrary("en");
  const dialog = await runImport(page, {
    menu: "Choose what to import",
    menuItem: "A bibliography with its PDFs…",
    choose: "Choose a file…",
    start: "Import",
  });
  await dialog.getByText("4 entries read").waitFor();
  await dialog.getByText("2 papers imported").waitFor();
  await dialog.getByText("1 entry already in the Library").waitFor();
  await dialog.getByText("2 collections created: Reading group and 中文文献").waitFor();
  await dialog.getByText("1 entry has no PDF:").waitFor();
  await dialog.getByText("lost2018 — A Lost Paper").waitFor();
  await dialog.getByText("The linked file is not there: papers/missing.pdf").waitFor();
  await saveScreenshot(page, "moving-in-summary");
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });

  await row(page, "Über Vertrauen in Maschinen").getByText("Ana García, John Smith · 2021").waitFor();
  await row(page, "深度学习综述").getByText("张三, 李四 · 2019").waitFor();
  await page.locator(".library-rail").getByText("Reading group").waitFor();
  await page.locator(".library-rail").getByText("中文文献").waitFor();
  // The paper the Library had keeps its own title.
  assert.equal(await row(page, "The Title From The File").count(), 0);
  await saveScreenshot(page, "moving-in-library");
  assert.deepEqual(problems, []);
  await page.close();
});

test("importing again in Chinese takes the file's metadata only when asked", async () => {
  const { page, problems } = await openLibrary("zh-Hans");
  const dialog = await runImport(page, {
    menu: "选择要导入的内容",
    menuItem: "书目文件及其 PDF…",
    choose: "选择文件…",
    take: "文献库中已有的文献采用文件中的元数据",
    start: "导入",
  });
  await dialog.getByText("读取了 4 个条目").waitFor();
  await dialog.getByText("导入了 0 篇文献").waitFor();
  await dialog.getByText("3 个条目已在文献库中").waitFor();
  await dialog.getByText("其中 3 个采用了文件中的元数据").waitFor();
  await dialog.getByText("1 个条目没有 PDF：").waitFor();
  await dialog.getByText("链接的文件不存在：papers/missing.pdf").waitFor();
  await saveScreenshot(page, "moving-in-summary-zh-hans");
  await dialog.getByRole("button", { name: "关闭", exact: true }).click();
  await row(page, "The Title From The File").waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});
