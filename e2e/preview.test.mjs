// The interface opened without the in-shell flag: a browser preview that has no database and makes no call.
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

test("without the flag the sidebar reads Browser preview and nothing reaches the core", async () => {
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  const coreRequests = [];
  page.on("request", (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith("/ipc/") || path === "/events") coreRequests.push(path);
  });

  await page.goto(shell.url);
  const status = page.getByTestId("runtime-status");
  await status.waitFor();
  assert.match(await status.textContent(), /Browser preview/);
  assert.match(await status.textContent(), /Database disabled/);
  assert.equal(await page.locator(".status-dot.ready").count(), 0);
  // The Library shows its empty state, and importing only explains where it works.
  await page.getByText("Your research library starts here").waitFor();
  await page.getByRole("button", { name: "Import PDFs" }).click();
  await page.getByText("PDF import is available inside the Quorvel Desktop runtime.").waitFor();
  await page.getByRole("button", { name: "Import folder" }).click();
  await page.getByText("Folder import is available inside the Quorvel Desktop runtime.").waitFor();
  await page.waitForLoadState("networkidle");
  assert.deepEqual(coreRequests, []);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a page with a wrong token gets nothing from the core", async () => {
  const page = await browser.context.newPage();
  await page.goto(`${shell.url}#quorvel-token=${"0".repeat(64)}`);
  // The page takes the shell's way, but the core refuses every call: the failure shows as a notice.
  await page.locator(".notice").first().waitFor();
  assert.match(await page.locator(".notice").first().textContent(), /Unable to (open the local library|enable PDF drag and drop)\./);
  await page.close();
});
