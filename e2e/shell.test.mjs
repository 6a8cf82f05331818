// The interface inside the headless shell: the in-shell flag comes from the URL fragment, the page reads
// the language settings through the bridge, shell events reach it, and the token never stays in the address.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { writePdf } from "./support/pdfs.mjs";
import { openBrowser, saveScreenshot, startShell } from "./support/shell.mjs";

let shell;
let browser;

before(async () => {
  shell = await startShell();
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
});

async function openInterface(path = "/") {
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => message.type() === "error" && problems.push(message.text()));
  const calls = [];
  page.on("request", (request) => request.url().includes("/ipc/") && calls.push(request.url()));
  await page.goto(shell.inShellUrl(path));
  return { page, problems, calls };
}

test("round trip: the page reads the language settings stored in the database", async () => {
  assert.equal((await shell.call("write_setting", { key: "ui_language", value: "zh-Hant" })).status, 200);
  const { page, problems, calls } = await openInterface();

  await page.locator("html[lang='zh-Hant']").waitFor();
  await page.getByRole("button", { name: "文獻庫" }).waitFor();
  assert.match(await page.getByTestId("runtime-status").textContent(), /本地工作區已就緒|Local workspace ready/);
  assert.ok(calls.some((url) => url.endsWith("/ipc/read_language_settings")), calls.join("\n"));

  // The token left the address bar and the history entry at once.
  assert.ok(!page.url().includes("quorvel-token"), page.url());
  assert.equal(await page.title(), "Quorvel Desktop");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a deep interface route loads the interface, and a reload keeps the in-shell mode", async () => {
  const { page, problems } = await openInterface("/library/papers/7/reader");
  await page.locator(".library-card").waitFor();
  await page.reload();
  await page.locator(".library-card").waitFor();
  assert.equal(await page.locator(".status-dot.ready").count(), 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test("drop events injected into the shell reach the page's listener", async () => {
  const { page } = await openInterface();
  await page.locator(".library-card").waitFor();
  const overlay = page.locator(".drop-overlay");

  // The listener subscribes right after start; retry the first event until it has arrived.
  await assert.doesNotReject(async () => {
    for (let i = 0; i < 50 && !(await overlay.isVisible()); i++) {
      assert.equal((await shell.control("POST", "drop", { type: "over" })).status, 200);
      await page.waitForTimeout(100);
    }
  });
  await overlay.waitFor({ state: "visible" });
  // In the interface language the first test stored (Traditional Chinese).
  assert.equal(await overlay.textContent(), "拖放 PDF 或資料夾即可匯入");
  assert.match(await page.locator(".app-shell").getAttribute("class"), /drag-active/);

  await shell.control("POST", "drop", { type: "leave" });
  await overlay.waitFor({ state: "detached" });
  await page.close();
});

test("a plug-in command outside the grant is refused, a granted one answers, from the page itself", async () => {
  const { page } = await openInterface();
  await page.locator(".library-card").waitFor();
  await shell.control("POST", "dialog-answers", { answers: [["/papers/a.pdf"]] });
  const token = shell.token;
  const results = await page.evaluate(async (secret) => {
    const call = async (name, args) => {
      const response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Quorvel-Token": secret },
        body: JSON.stringify(args),
      });
      return { status: response.status, body: await response.json() };
    };
    return [
      await call("plugin:fs|write_text_file", { path: "/tmp/x", data: "x" }),
      await call("plugin:dialog|open", { multiple: true, filters: [{ name: "Research papers", extensions: ["pdf"] }] }),
    ];
  }, token);
  assert.deepEqual(results[0], { status: 404, body: { error: "Command plugin:fs|write_text_file not found" } });
  assert.deepEqual(results[1], { status: 200, body: ["/papers/a.pdf"] });
  await page.close();
});

// Notices in the corner: the window at its smallest supported size, where space is tightest.
const NOTICE_VIEW = { width: 1024, height: 768 };
// The fade of an outcome (NOTICE_FADE_MS in ui/shell/noticeQueue.ts), with room for a loaded machine.
const FADE_MS = 6000;

function overlaps(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The parts of the boxes of `selector` that the notice stack overlaps, each box cut to what its scrolling
// container shows of it.
async function coveredBy(page, selector) {
  const stack = await page.getByTestId("notice-stack").boundingBox();
  const boxes = await page.locator(selector).evaluateAll((elements) =>
    elements.map((element) => {
      let { left, top, right, bottom } = element.getBoundingClientRect();
      for (let parent = element.parentElement; parent; parent = parent.parentElement) {
        if (getComputedStyle(parent).overflow === "visible") continue;
        const clip = parent.getBoundingClientRect();
        left = Math.max(left, clip.left);
        top = Math.max(top, clip.top);
        right = Math.min(right, clip.right);
        bottom = Math.min(bottom, clip.bottom);
      }
      return { x: left, y: top, width: right - left, height: bottom - top, what: element.outerHTML.slice(0, 80) };
    }),
  );
  return boxes.filter((box) => box.width > 0 && box.height > 0 && overlaps(stack, box));
}

// The page subscribes to drops right after it starts: hover with a drag until it answers.
async function dropsHeard(page) {
  const overlay = page.locator(".drop-overlay");
  for (let i = 0; i < 50 && !(await overlay.isVisible()); i++) {
    await shell.control("POST", "drop", { type: "over" });
    await page.waitForTimeout(100);
  }
  await shell.control("POST", "drop", { type: "leave" });
  await overlay.waitFor({ state: "detached" });
}

test("notices: outcomes fade, failures stay, at most three, never over a row's controls or the reader's page", async () => {
  assert.equal((await shell.call("write_setting", { key: "ui_language", value: "en" })).status, 200);
  const folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-notices-"));
  try {
    for (let i = 0; i < 12; i++) writePdf(join(folder, `Notice paper ${i}.pdf`), [`Notice paper ${i}. Trust in automation.`]);
    const { page, problems } = await openInterface();
    await page.setViewportSize(NOTICE_VIEW);
    await page.locator(".library-card").waitFor();
    await dropsHeard(page);
    await shell.control("POST", "drop", { type: "drop", paths: [folder] });
    const imported = page.locator(".notice.info", { hasText: "12 imported" });
    await imported.waitFor({ timeout: 30_000 });
    const shownAt = Date.now();
    await page.locator(".paper-row").first().waitFor();

    // Failures, each its own: a text file refused, then three more.
    for (let i = 0; i < 4; i++) {
      const text = join(folder, `notes-${i}.txt`);
      writeFileSync(text, "not a pdf");
      await shell.control("POST", "drop", { type: "drop", paths: [text] });
      await page.locator(".notice.error", { hasText: `notes-${i}.txt` }).waitFor();
    }
    // At most three: the outcome went first, then the oldest failure.
    assert.deepEqual(
      (await page.locator(".notice").allTextContents()).map((text) => /notes-\d/.exec(text)?.[0] ?? text),
      ["notes-1", "notes-2", "notes-3"],
    );
    assert.deepEqual(await coveredBy(page, ".paper-row button, .paper-row input, .paper-row select, .paper-row a"), []);
    await saveScreenshot(page, "notices-library-1024");
    assert.ok(Date.now() - shownAt < FADE_MS, "the checks took longer than an outcome stays");

    // A new outcome fades by itself after a few seconds; the failures stay.
    const pdf = join(folder, "Late paper.pdf");
    writePdf(pdf, ["Late paper. Reliance on decision aids."]);
    await shell.control("POST", "drop", { type: "drop", paths: [pdf] });
    const late = page.locator(".notice.info", { hasText: "1 imported" });
    await late.waitFor();
    const lateAt = Date.now();
    await late.waitFor({ state: "detached", timeout: FADE_MS + 4000 });
    assert.ok(Date.now() - lateAt > FADE_MS - 1500, `the outcome went after ${Date.now() - lateAt} ms`);
    assert.equal(await page.locator(".notice.error").count(), 2);

    // In the reader the notices sit beside the page, never over it.
    await page.locator(".paper-row .paper-summary").first().click();
    await page.locator(".pdf-reader .reader-page").first().waitFor();
    const another = join(folder, "notes-reader.txt");
    writeFileSync(another, "not a pdf");
    await shell.control("POST", "drop", { type: "drop", paths: [another] });
    const inReader = page.locator(".notice.error", { hasText: "notes-reader.txt" });
    await inReader.waitFor();
    // Nothing covers it either.
    assert.ok(
      await inReader.evaluate((element) => {
        const box = element.getBoundingClientRect();
        return element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
      }),
    );
    assert.deepEqual(await coveredBy(page, ".reader-stage, .reader-page, .reader-toolbar button"), []);
    await saveScreenshot(page, "notices-reader-1024");

    // Closed by hand, a failure goes at once.
    await inReader.getByRole("button", { name: "Dismiss" }).click();
    await inReader.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("an outcome the pointer rests on waits, and fades soon after the pointer leaves", async () => {
  const folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-hold-"));
  try {
    const { page, problems } = await openInterface();
    await page.setViewportSize(NOTICE_VIEW);
    await page.locator(".library-card").waitFor();
    writePdf(join(folder, "Held paper.pdf"), ["Held paper. Trust calibration."]);
    await dropsHeard(page);
    await shell.control("POST", "drop", { type: "drop", paths: [folder] });
    const outcome = page.locator(".notice.info", { hasText: "1 imported" });
    await outcome.waitFor();
    await outcome.hover();
    await page.waitForTimeout(FADE_MS + 1000);
    assert.equal(await outcome.count(), 1);
    const leftAt = Date.now();
    await page.mouse.move(700, 300);
    await outcome.waitFor({ state: "detached", timeout: 6000 });
    assert.ok(Date.now() - leftAt < FADE_MS - 1000, "it waited a full fade again");
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("the offer to keep watching a folder leaves when the next import starts", async () => {
  const folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-offer-"));
  try {
    const first = join(folder, "first");
    mkdirSync(first);
    writePdf(join(first, "Offered paper.pdf"), ["Offered paper. Sleep and memory."]);
    const { page, problems } = await openInterface();
    await page.setViewportSize(NOTICE_VIEW);
    await page.locator(".library-card").waitFor();
    await shell.control("POST", "dialog-answers", { answers: [[first]] });
    await page.getByRole("button", { name: "Choose what to import" }).click();
    await page.getByRole("menuitem", { name: "A folder of PDFs…" }).click();
    const offer = page.getByRole("region", { name: "Watch the imported folder" });
    await offer.waitFor();
    // The offer shares the corner with the notices and covers no row's controls.
    assert.deepEqual(await coveredBy(page, ".paper-row button, .paper-row input"), []);

    await dropsHeard(page);
    const unrelated = join(folder, "unrelated.txt");
    writeFileSync(unrelated, "not a pdf");
    await shell.control("POST", "drop", { type: "drop", paths: [unrelated] });
    await offer.waitFor({ state: "detached" });
    await page.locator(".notice.error", { hasText: "unrelated.txt" }).waitFor();
    assert.deepEqual((await shell.call("list_watched_folders")).body, []);
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
