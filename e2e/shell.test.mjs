// The interface inside the headless shell: the in-shell flag comes from the URL fragment, the page reads
// the language settings through the bridge, shell events reach it, and the token never stays in the address.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openBrowser, startShell } from "./support/shell.mjs";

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
