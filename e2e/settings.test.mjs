// The Settings, Projects and Intelligence screens inside the headless shell: language preferences switch
// the interface at once and survive a restart of the shell; the browser preview keeps them in web storage
// only and has no database.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { artifactsDir } from "./support/fakeCloud.mjs";
import { openBrowser, startShell, waitUntil } from "./support/shell.mjs";

const configDir = mkdtempSync(join(tmpdir(), "quorvel-e2e-settings-"));
let shell;
let browser;

before(async () => {
  shell = await startShell({ configDir });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(configDir, { recursive: true, force: true });
});

async function screenshot(page, name) {
  await page.screenshot({ path: join(artifactsDir(), `${name}.png`), fullPage: true });
}

const until = (check, what, timeoutMs = 10_000) => waitUntil(check, what, timeoutMs);

async function openPage(url) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1360, height: 900 });
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(url);
  return { page, problems };
}

const TRADITIONAL_NAV = ["文獻庫", "專案", "研究智慧", "帳戶", "設定"];
const nav = (page) => page.locator(".main-nav");
const navButtons = async (page) => (await nav(page).getByRole("button").allTextContents()).map((text) => text.slice(1).trim());
const select = (page, name) => page.locator(`#setting-${name}`);

test("choosing Traditional Chinese switches every text at once and survives a restart of the shell", async () => {
  const { page, problems } = await openPage(shell.inShellUrl());
  await nav(page).getByRole("button", { name: "Settings" }).click();
  await page.getByRole("heading", { name: "Make Quorvel work in your research language." }).waitFor();
  assert.equal(await page.getByTestId("privacy-database").textContent(), "quorvel.db");
  // The choices, in order, by their catalogue names.
  assert.deepEqual(await select(page, "uiLanguage").locator("option").allTextContents(), ["English", "简体中文", "繁體中文"]);
  assert.deepEqual(await select(page, "aiInputLanguage").locator("option").allTextContents(), [
    "Auto-detect",
    "English",
    "简体中文",
    "繁體中文",
    "Paper original language",
  ]);
  assert.equal(await select(page, "aiInputLanguage").inputValue(), "auto");
  await screenshot(page, "settings-en");

  await select(page, "uiLanguage").selectOption("zh-Hant");
  await page.locator(".notice", { hasText: "語言偏好已儲存到本地。" }).waitFor();
  assert.deepEqual(await navButtons(page), TRADITIONAL_NAV);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-Hant");
  assert.equal(await page.locator(".settings-title").first().textContent(), "讓 Quorvel 使用你的研究語言。");
  assert.equal(await page.locator(".topbar h1").textContent(), "設定");
  assert.deepEqual(await select(page, "uiLanguage").locator("option").allTextContents(), ["English", "简体中文", "繁體中文"]);

  await select(page, "aiOutputLanguage").selectOption("zh-Hans");
  await select(page, "aiInputLanguage").selectOption("original");
  await until(async () => (await shell.call("read_language_settings")).body.aiInputLanguage === "original", "the AI input setting");
  assert.deepEqual((await shell.call("read_language_settings")).body, {
    uiLanguage: "zh-Hant",
    aiInputLanguage: "original",
    aiOutputLanguage: "zh-Hans",
  });
  await screenshot(page, "settings-zh-Hant");
  assert.deepEqual(problems, []);
  await page.close();

  // A new shell on the same configuration folder serves another origin, so web storage starts empty and
  // only the database remembers the choice.
  assert.equal(await shell.stop(), 0);
  shell = await startShell({ configDir });
  const reopened = await openPage(shell.inShellUrl());
  await until(async () => (await reopened.page.evaluate(() => document.documentElement.lang)) === "zh-Hant", "the stored language");
  assert.deepEqual(await navButtons(reopened.page), TRADITIONAL_NAV);
  await nav(reopened.page).getByRole("button", { name: TRADITIONAL_NAV[4] }).click();
  assert.equal(await select(reopened.page, "uiLanguage").inputValue(), "zh-Hant");
  assert.equal(await select(reopened.page, "aiInputLanguage").inputValue(), "original");
  assert.equal(await select(reopened.page, "aiOutputLanguage").inputValue(), "zh-Hans");

  // Back to English for the other tests, through the screen.
  await select(reopened.page, "uiLanguage").selectOption("en");
  await reopened.page.getByRole("heading", { name: "Make Quorvel work in your research language." }).waitFor();
  await until(async () => (await shell.call("read_language_settings")).body.uiLanguage === "en", "English stored");
  await reopened.page.close();
});

test("the browser preview has no database and keeps a language change in web storage across a reload", async () => {
  const { page, problems } = await openPage(shell.url);
  await nav(page).getByRole("button", { name: "Settings" }).click();
  assert.equal(await page.getByTestId("privacy-database").textContent(), "Desktop runtime required");
  await select(page, "uiLanguage").selectOption("zh-Hans");
  await page.locator(".notice", { hasText: "语言偏好已保存到本地。" }).waitFor();
  await page.reload();
  await until(async () => (await page.evaluate(() => document.documentElement.lang)) === "zh-Hans", "the kept language");
  await screenshot(page, "settings-preview-zh-Hans");
  assert.equal(await page.evaluate(() => localStorage.getItem("quorvel.uiLanguage")), "zh-Hans");
  assert.deepEqual(problems, []);
  await page.close();
});

// Research rows that no screen can create yet, written straight into the shell's database (WAL mode lets
// the running shell see them at its next read).
const RESEARCH_ROWS = `
  INSERT INTO projects (id, title) VALUES ('p1', 'Trust in AI');
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1234)
    INSERT INTO theories (id, canonical_name) SELECT 't' || i, 'Theory ' || i FROM n;
  INSERT INTO variables (id, canonical_name) VALUES ('v1', 'Trust'), ('v2', 'Use'), ('v3', 'Risk');
  INSERT INTO gaps (id, project_id, title, gap_type, description)
    VALUES ('g1', 'p1', 'Gap', 'context', 'Only students'), ('g2', 'p1', 'Gap 2', 'temporal', 'One wave');
  INSERT INTO models (id, project_id, name, scope) VALUES ('m1', 'p1', 'Proposed', 'proposed');
`;

test("Projects shows its principles and Intelligence the Library's counts", async () => {
  execFileSync("sqlite3", [join(configDir, "com.quorvel.desktop", "quorvel.db"), RESEARCH_ROWS]);
  const { page, problems } = await openPage(shell.inShellUrl());
  await nav(page).getByRole("button", { name: "Projects" }).click();
  await page.getByRole("heading", { name: "Projects use papers from your Library" }).waitFor();
  assert.deepEqual(await page.locator(".projects-principles li").allTextContents(), [
    "01No mandatory research stages",
    "02Choose any papers from the global Library",
    "03Iterate freely between evidence, gaps and models",
  ]);
  await screenshot(page, "projects");

  await nav(page).getByRole("button", { name: "Intelligence" }).click();
  await page.getByRole("heading", { name: "Theory matrix" }).waitFor();
  const cards = page.locator(".intelligence-card");
  assert.equal(await cards.count(), 6);
  assert.deepEqual(await cards.locator("h2").allTextContents(), [
    "Theory matrix",
    "Variable library",
    "Literature matrix",
    "Card suggestions",
    "Gap finder",
    "Model builder",
  ]);
  // Plain decimals, without digit grouping, saying what they count.
  const counts = { theories: "1234 theories", variables: "3 variables", gaps: "2 gaps", models: "1 in your Library" };
  for (const [name, kicker] of Object.entries(counts)) {
    await until(
      async () => (await page.getByTestId(`intelligence-${name}`).locator(".feature-kicker").textContent()) === kicker,
      `${name} to read ${kicker}`,
    );
  }
  // Every tool is built and opens; none says it is to come.
  assert.deepEqual(await cards.locator(".intelligence-pill").allTextContents(), []);
  await screenshot(page, "intelligence");
  assert.deepEqual(problems, []);
  await page.close();
});

test("recognition languages: a model left out and the order changed are saved for the core", async () => {
  const { page, problems } = await openPage(shell.inShellUrl());
  await nav(page).getByRole("button", { name: "Settings" }).click();
  const list = page.getByRole("list", { name: "Recognition languages" });
  const names = async () => (await list.locator("label").allTextContents()).map((text) => text.trim());
  const stored = async () => (await shell.call("read_ocr_languages")).body.join("+");
  // The English interface's default, primary first.
  await until(async () => (await names()).length === 3, "the three models");
  assert.deepEqual(await names(), ["English", "Chinese (Simplified)", "Chinese (Traditional)"]);
  assert.equal(await stored(), "eng+chi_sim+chi_tra");

  await list.getByRole("checkbox", { name: "Chinese (Traditional)" }).uncheck();
  await until(async () => (await stored()) === "eng+chi_sim", "Traditional left out");
  await list.getByRole("button", { name: "Move Chinese (Simplified) up" }).click();
  await until(async () => (await stored()) === "chi_sim+eng", "Simplified first");
  assert.deepEqual(await names(), ["Chinese (Simplified)", "English", "Chinese (Traditional)"]);

  // The last one cannot go: recognition needs a language.
  await list.getByRole("checkbox", { name: "English" }).uncheck();
  await until(async () => (await stored()) === "chi_sim", "English left out");
  await list.getByRole("checkbox", { name: "Chinese (Simplified)" }).click();
  await page.getByText("Keep at least one recognition language.").waitFor();
  assert.equal(await stored(), "chi_sim");
  assert.equal(await list.getByRole("checkbox", { name: "Chinese (Simplified)" }).isChecked(), true);
  await screenshot(page, "settings-recognition-languages");
  // Back to the default for the suites that follow.
  await shell.call("write_setting", { key: "ocr_languages", value: "eng+chi_sim+chi_tra" });
  assert.deepEqual(problems, []);
  await page.close();
});
