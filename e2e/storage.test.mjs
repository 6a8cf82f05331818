// What the interface says when the Library's storage fails, in the interface language: a Library whose papers
// cannot be read says so instead of welcoming an empty Library, and a write on a full disk names the disk
// (the full disk is a small tmpfs, so that case needs root and is skipped elsewhere).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { writePdf } from "./support/pdfs.mjs";
import { openBrowser, openPage, saveScreenshot, startShell } from "./support/shell.mjs";

let browser;
let work;

before(async () => {
  browser = await openBrowser();
  work = mkdtempSync(join(tmpdir(), "quorvel-e2e-storage-"));
});

after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

const pages = (...texts) => texts.map((text) => `${text}. A study of human reliance on automated decision aids.`);
const databaseOf = (configDir) => join(configDir, "com.quorvel.desktop", "quorvel.db");

// A shell with two imported papers and the Simplified Chinese interface, stopped again.
async function libraryIn(configDir) {
  const shell = await startShell({ configDir });
  const files = [
    writePdf(join(work, "Trust.pdf"), pages("Trust in automation")),
    writePdf(join(work, "Reliance.pdf"), pages("Appropriate reliance")),
  ];
  assert.equal((await shell.call("import_pdf_files", { paths: files })).body.imported, 2);
  assert.equal((await shell.call("write_setting", { key: "ui_language", value: "zh-Hans" })).status, 200);
  assert.equal(await shell.stop(), 0);
}

// Overwrites the one page of `table` with bytes no page can hold; the database is closed.
function damageTable(file, table) {
  const [pageSize, rootPage] = execFileSync("sqlite3", [
    file,
    `SELECT (SELECT page_size FROM pragma_page_size()), rootpage FROM sqlite_master WHERE name = '${table}'`,
  ])
    .toString()
    .trim()
    .split("|")
    .map(Number);
  const fd = openSync(file, "r+");
  writeSync(fd, Buffer.alloc(pageSize, 0xa5), 0, pageSize, (rootPage - 1) * pageSize);
  closeSync(fd);
}

const UNREADABLE = "Quorvel 无法读取你的文献库";
const DAMAGED = "文献库数据库已损坏，更改未保存。请恢复最新的备份。";
const WELCOME = "你的研究文献库从这里开始";

test("a Library whose papers cannot be read says so, in the interface language, instead of looking empty", async () => {
  const configDir = join(work, "damaged-papers");
  await libraryIn(configDir);
  damageTable(databaseOf(configDir), "papers");

  const shell = await startShell({ configDir });
  try {
    const listed = await shell.call("list_library_papers");
    assert.equal(listed.body.error?.name, "DatabaseDamagedError", JSON.stringify(listed.body));

    const { page, problems } = await openPage(browser, shell.inShellUrl());
    const state = page.locator(".unreadable-state");
    await state.getByText(UNREADABLE).waitFor();
    await state.getByText(DAMAGED).waitFor();
    assert.equal(await page.getByText(WELCOME).count(), 0, "no welcome to an empty Library");
    await saveScreenshot(page, "library-unreadable");

    // Trying again reads again, and still says what is wrong.
    const again = page.waitForResponse((r) => new URL(r.url()).pathname === "/ipc/verify_file_states");
    await state.getByRole("button", { name: "重试" }).click();
    await (await again).finished();
    await state.getByText(UNREADABLE).waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await shell.stop();
  }
});

test("damage elsewhere stops writes but the papers are still listed", async () => {
  const configDir = join(work, "damaged-cards");
  await libraryIn(configDir);
  damageTable(databaseOf(configDir), "research_cards");

  const shell = await startShell({ configDir });
  try {
    // Once the page check has found the damage, every write is refused, the recording of file states too.
    for (let tries = 0; (await shell.call("database_health")).body.status !== "damaged"; tries++) {
      assert.ok(tries < 100, "the page check found no damage");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal((await shell.call("verify_file_states")).body.error?.name, "DatabaseDamagedError");

    const { page, problems } = await openPage(browser, shell.inShellUrl());
    await page.locator(".paper-row").filter({ hasText: "Reliance" }).waitFor();
    await page.locator(".paper-row").filter({ hasText: "Trust" }).waitFor();
    await page.locator(".notice span").getByText(DAMAGED).waitFor();
    assert.equal(await page.locator(".unreadable-state").count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await shell.stop();
  }
});

test("a collection created on a full disk names the disk, and is created once space is free", async (t) => {
  const configDir = join(work, "small-disk");
  mkdirSync(configDir, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=16m", "tmpfs", configDir], { stdio: "ignore" });
  } catch {
    t.skip("needs root to mount a tmpfs");
    return;
  }
  try {
    await libraryIn(configDir);
    const shell = await startShell({ configDir });
    try {
      const { page } = await openPage(browser, shell.inShellUrl());
      await page.locator(".paper-row").first().waitFor();
      const filler = join(configDir, "filler");
      const fd = openSync(filler, "w");
      try {
        const chunk = Buffer.alloc(1 << 16, 0x66);
        for (;;) writeSync(fd, chunk);
      } catch {
        // the disk is full
      } finally {
        closeSync(fd);
      }

      const name = page.getByRole("textbox", { name: "新合集名称" });
      await name.fill("Methods");
      await name.press("Enter");
      await page.locator(".notice span").getByText("存放文献库的磁盘已满，更改未保存。请释放一些空间后重试。").waitFor();
      assert.equal(await page.getByText("已存在同名合集").count(), 0);
      await saveScreenshot(page, "library-disk-full");

      rmSync(filler);
      await name.fill("Methods");
      await name.press("Enter");
      await page.locator(".notice span").getByText("已在本地创建合集。").waitFor();
      const collections = (await shell.call("list_collections")).body;
      assert.deepEqual(collections.map((collection) => collection.name), ["Methods"]);
    } finally {
      await shell.stop();
    }
  } finally {
    execFileSync("umount", ["-l", configDir]);
  }
});
