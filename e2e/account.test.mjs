// Device sign-in end to end: the Account screen inside the headless shell, pointed at the fake cloud. The
// opener's URLs are recorded by the shell (GET /control/state) instead of reaching a browser.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { artifactsDir, startFakeCloud } from "./support/fakeCloud.mjs";
import { openBrowser, pageSettled, requestsReported, startShell, waitUntil } from "./support/shell.mjs";

const ACCESS_TOKEN = "fake-access-token-7f3e";
const BLUE = "rgb(72, 105, 232)";

let cloud;
let shell;
let browser;

before(async () => {
  cloud = await startFakeCloud();
  shell = await startShell({ args: ["--cloud-api-url", cloud.apiUrl] });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  await cloud?.stop();
});

beforeEach(async () => {
  await cloud.reset();
  await shell.call("clear_access_token");
});

async function screenshot(page, name) {
  await page.screenshot({ path: join(artifactsDir(), `account-${name}.png`), fullPage: true });
}

const until = (check, what, timeoutMs = 15_000) => waitUntil(check, what, timeoutMs);

async function openedUrls() {
  return (await shell.control("GET", "state")).body.openedUrls;
}

async function webAppUrl() {
  return (await shell.call("read_cloud_config")).body.webAppUrl;
}

async function openAccount() {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1360, height: 900 });
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(shell.inShellUrl());
  await goTo(page, "Account");
  return { page, problems };
}

async function goTo(page, destination) {
  await page.locator(".main-nav").getByRole("button", { name: destination }).click();
}

const pill = (page) => page.getByTestId("account-pill");
const notice = (page) => page.locator(".notice");
const connectButton = (page) => page.locator(".account-actions .primary-action");

// The header's account shortcut is shown on every destination but Account: read it from Projects.
async function shortcutLine(page) {
  await goTo(page, "Projects");
  const line = await page.locator(".account-shortcut small").textContent();
  await goTo(page, "Account");
  return line;
}

// The status poll of a sign-in, and the shortest pause between two of them (MIN_POLL_INTERVAL_MS in
// ui/account/accountMachine.ts).
const STATUS_CALL = "/ipc/get_device_authorization_status";
const POLL_PAUSE_MS = 2000;

// Notices stack: the one that says `text` is among them.
async function noticeReads(page, text) {
  await until(async () => (await notice(page).allTextContents()).some((shown) => shown.includes(text)), `the notice "${text}"`);
}

test("connect, approve in the browser, see the account, refresh, then disconnect while the cloud is down", async () => {
  await cloud.auth({
    approveAfterPolls: 2,
    interval: 2,
    account: {
      user: { email: "unlimited@example.org" },
      entitlement: {
        plan: "max",
        credits: { remaining: null, used: 1234, available: null, topup: 5000 },
        devices: { total: 3 },
        renewalAt: "2031-03-15T00:00:00.000Z",
      },
    },
  });
  const { page, problems } = await openAccount();
  assert.equal(await pill(page).textContent(), "Not connected");
  assert.equal(await page.getByTestId("entitlement-plan").textContent(), "Connect to view");
  const host = new URL(await webAppUrl()).host;
  assert.match(await page.locator(".account-safe").textContent(), new RegExp(`at ${host.replace(".", "\\.")}\\.`));
  await until(() => connectButton(page).isEnabled(), "the connect button to be enabled once the cloud is online");
  await screenshot(page, "signed-out");

  await connectButton(page).click();
  await page.getByTestId("user-code").waitFor();
  assert.equal(await page.getByTestId("user-code").textContent(), "QRVL-2024");
  assert.equal(await connectButton(page).textContent(), "Waiting for approval…");
  assert.equal(await connectButton(page).isDisabled(), true);
  assert.equal(await pill(page).textContent(), "Waiting for browser");
  const approvalPage = `${cloud.origin}/desktop/approve?code=QRVL-2024`;
  assert.deepEqual(await openedUrls(), [approvalPage]);
  await screenshot(page, "waiting");

  await page.getByRole("button", { name: "Reopen authorization page" }).click();
  await until(async () => (await openedUrls()).length === 2, "the approval page to be opened again");
  assert.deepEqual(await openedUrls(), [approvalPage, approvalPage]);

  await page.locator(".account-title", { hasText: "unlimited@example.org" }).waitFor();
  await noticeReads(page, "Quorvel account connected to this Desktop.");
  assert.equal(await pill(page).textContent(), "Connected");
  assert.equal(await page.getByTestId("device-code").count(), 0);
  assert.equal(await page.getByTestId("entitlement-plan").textContent(), "MAX");
  assert.equal(await page.getByTestId("entitlement-plan").evaluate((node) => getComputedStyle(node).color), BLUE);
  assert.equal(await page.getByTestId("entitlement-remaining").textContent(), "∞");
  assert.equal(await page.getByTestId("entitlement-usage").textContent(), "1,234 / ∞");
  assert.equal(await page.getByTestId("entitlement-topup").textContent(), "5,000");
  assert.equal(await page.getByTestId("entitlement-devices").textContent(), "3");
  assert.ok(await page.getByTestId("entitlement-renews").isVisible());
  // Two polls: the first still pending, the second approved; sign-in sent the device description.
  assert.equal((await cloud.requests("/desktop/auth/status")).length, 2);
  const start = (await cloud.requests("/desktop/auth/start"))[0];
  assert.equal(JSON.parse(start.body).deviceName, "Quorvel Desktop");
  // The token stays in the core: stored there, never in the page or its storage.
  assert.equal((await shell.call("has_access_token")).body, true);
  assert.ok(!(await page.content()).includes(ACCESS_TOKEN));
  assert.ok(!JSON.stringify(await page.evaluate(() => ({ ...localStorage }))).includes(ACCESS_TOKEN));
  await screenshot(page, "connected");
  // Below 1100 px the hero stacks the summary under the text and the action cards stack too.
  await page.setViewportSize({ width: 1000, height: 900 });
  const summary = await page.getByRole("region", { name: "Account entitlement summary" }).boundingBox();
  const title = await page.locator(".account-title").boundingBox();
  assert.ok(summary.y > title.y + title.height && Math.abs(summary.x - title.x) < 30, JSON.stringify({ summary, title }));
  const cards = await page.locator(".account-card").evaluateAll((nodes) => nodes.map((node) => node.getBoundingClientRect().y));
  assert.ok(cards[0] < cards[1] && cards[1] < cards[2], JSON.stringify(cards));
  await screenshot(page, "connected-narrow");
  await page.setViewportSize({ width: 1360, height: 900 });
  // Coming back to the screen rebuilds it from the stored token.
  assert.equal(await shortcutLine(page), "Connected");
  await page.locator(".account-title", { hasText: "unlimited@example.org" }).waitFor();
  await until(async () => (await page.getByTestId("entitlement-remaining").textContent()) === "∞", "the account again");

  // Refresh with a plan the screen does not know: upper case in the regular colour.
  await cloud.auth({ account: { user: { email: "unlimited@example.org" }, entitlement: { plan: "enterprise" } } });
  await page.getByRole("button", { name: "Refresh account" }).click();
  await noticeReads(page, "Membership and AI credits refreshed.");
  assert.equal(await page.getByTestId("entitlement-plan").textContent(), "ENTERPRISE");
  assert.notEqual(await page.getByTestId("entitlement-plan").evaluate((node) => getComputedStyle(node).color), BLUE);
  assert.equal(await page.getByTestId("entitlement-remaining").textContent(), "—");
  assert.equal(await page.getByTestId("entitlement-usage").textContent(), "—");
  assert.equal(await page.getByTestId("entitlement-renews").count(), 0);

  // The cloud goes away; the shell's next check marks it offline.
  const port = cloud.port;
  await cloud.stop();
  await page.locator(".cloud-status").click();
  await until(async () => (await pill(page).textContent()) === "Cloud offline", "the offline pill");
  assert.ok(await page.locator(".account-offline").isVisible());
  assert.equal(await page.getByRole("button", { name: "Refresh account" }).isDisabled(), true);
  assert.equal(await page.getByRole("button", { name: "Disconnect" }).isEnabled(), true);
  // The action cards open their pages whatever the cloud status.
  await page.getByRole("button", { name: "Open console →" }).click();
  await until(async () => (await openedUrls()).length === 3, "the console page to be opened");
  assert.equal((await openedUrls())[2], new URL("/dashboard", await webAppUrl()).toString());
  await screenshot(page, "offline");

  await page.getByRole("button", { name: "Disconnect" }).click();
  await noticeReads(page, "Account disconnected from this Desktop. Local research data was kept.");
  assert.equal((await shell.call("has_access_token")).body, false);
  assert.equal(await page.getByTestId("entitlement-plan").textContent(), "Connect to view");
  // Offline, the connect button stays disabled.
  assert.equal(await connectButton(page).textContent(), "Connect account");
  assert.equal(await connectButton(page).isDisabled(), true);

  cloud = await startFakeCloud({ port });
  await page.locator(".account-offline").getByRole("button", { name: "Retry connection" }).click();
  await until(() => connectButton(page).isEnabled(), "the cloud to be back online");
  assert.equal(await page.locator(".account-offline").count(), 0);
  assert.equal(await shortcutLine(page), "Sign in");
  assert.deepEqual(problems, []);
  await page.close();
});

test("a denied approval and an expired code end the attempt, take the dead code away and offer to try again", async () => {
  const { page } = await openAccount();
  await until(() => connectButton(page).isEnabled(), "the connect button");

  await cloud.auth({ outcome: "denied", interval: 2, userCode: "DENY-0001" });
  await connectButton(page).click();
  await noticeReads(page, "Desktop authorization was denied.");
  await page.getByTestId("device-code").waitFor({ state: "detached" });
  assert.equal(await page.getByRole("button", { name: "Reopen authorization page" }).count(), 0);
  assert.equal(await pill(page).textContent(), "Not connected");
  assert.equal(await connectButton(page).textContent(), "Try again");
  assert.equal(await connectButton(page).isEnabled(), true);

  // The cloud never decides; a 3 s code polled every 2 s expires after the poll at about 4 s (or after the
  // first one when its answer comes late). Spacing is measured by the cloud's own arrival times, so a slow
  // machine stretches the waits but cannot shorten them.
  await cloud.auth({ outcome: "pending", interval: 2, expiresIn: 3, userCode: "SLOW-0002" });
  const pollsBefore = (await cloud.requests("/desktop/auth/status")).length;
  const began = Date.now();
  await connectButton(page).click();
  await page.getByTestId("user-code").filter({ hasText: "SLOW-0002" }).waitFor();
  // While waiting, the time left of the 3 s code counts down.
  assert.match(await page.getByTestId("code-time-left").textContent(), /^Code valid for 0:0[0-3]$/);
  await noticeReads(page, "The authorization code expired. Start again.");
  const elapsed = Date.now() - began;
  assert.ok(elapsed >= 3000, `expired after ${elapsed} ms, before the code's 3 s were over`);
  const started = (await cloud.requests("/desktop/auth/start")).at(-1);
  const polls = (await cloud.requests("/desktop/auth/status")).slice(pollsBefore);
  // The deadline is tested before each wait, so a third poll (at 6 s or later) never starts.
  assert.ok(polls.length === 1 || polls.length === 2, `${polls.length} polls of a 3 s code every 2 s`);
  const arrivals = [started, ...polls].map((request) => request.receivedAtMs);
  for (let i = 1; i < arrivals.length; i++) {
    assert.ok(arrivals[i] - arrivals[i - 1] >= 2000, `poll ${i} came ${arrivals[i] - arrivals[i - 1]} ms after the one before`);
  }
  assert.equal(await page.getByTestId("device-code").count(), 0);
  assert.equal((await shell.call("has_access_token")).body, false);
  await screenshot(page, "expired");
  await page.close();
});

test("leaving the screen while waiting stops polling, without a notice", async () => {
  await cloud.auth({ outcome: "pending", interval: 2 });
  const { page } = await openAccount();
  await until(() => connectButton(page).isEnabled(), "the connect button");
  const polls = [];
  page.on("request", (request) => new URL(request.url()).pathname === STATUS_CALL && polls.push(request.url()));

  // Leave once the first poll's answer has reached the page and been acted on: the screen is then in its
  // pause before the next poll.
  const firstAnswer = page.waitForResponse((response) => new URL(response.url()).pathname === STATUS_CALL);
  await connectButton(page).click();
  await (await firstAnswer).finished();
  await pageSettled(page);
  await goTo(page, "Settings");
  await page.locator(".settings-view").waitFor();
  await page.locator(".account-view").waitFor({ state: "detached" });
  await pageSettled(page);

  // A timer the page sets now, for two pauses, fires after the pause the screen was in has ended, so any poll
  // that pause led to was sent before the page's next request.
  await page.evaluate((ms) => new Promise((resolve) => setTimeout(resolve, ms)), 2 * POLL_PAUSE_MS);
  await requestsReported(page);
  assert.equal(polls.length, 1, "no poll after leaving the screen");
  assert.equal((await cloud.requests("/desktop/auth/status")).length, 1);
  assert.equal(await notice(page).count(), 0);
  await page.close();
});

test("a stored token that the cloud rejects is removed silently when the screen opens; refresh only reports it", async () => {
  await cloud.auth({ interval: 2 });
  const { page } = await openAccount();
  await until(() => connectButton(page).isEnabled(), "the connect button");
  await connectButton(page).click();
  await page.locator(".account-title", { hasText: "researcher@example.org" }).waitFor();

  // The cloud now issues another token, so the stored one is refused with 401.
  await cloud.auth({ accessToken: "a-newer-token" });
  await page.getByRole("button", { name: "Refresh account" }).click();
  await noticeReads(page, "Desktop token is invalid or revoked.");
  assert.equal(await page.locator(".account-title").textContent(), "researcher@example.org");
  assert.equal((await shell.call("has_access_token")).body, true);

  await goTo(page, "Settings");
  await page.locator(".notice", { hasText: "Desktop token is invalid or revoked." }).locator("button").click();
  await goTo(page, "Account");
  await until(async () => (await shell.call("has_access_token")).body === false, "the rejected token to be removed");
  await until(async () => (await pill(page).textContent()) === "Not connected", "the signed-out state");
  assert.equal(await page.locator(".account-title").textContent(), "Connect your account for AI features");
  // Silently: no failure is reported (the outcome of connecting may still be fading).
  assert.equal(await page.locator(".notice.error").count(), 0);
  assert.equal(await shortcutLine(page), "Sign in");
  assert.deepEqual(await cloud.requests("/desktop/auth/revoke"), []);
  await page.close();
});

test("while the opening check waits the connect button reads Starting…; a server failure keeps the token", async () => {
  await cloud.auth({ interval: 2 });
  const { page } = await openAccount();
  await until(() => connectButton(page).isEnabled(), "the connect button");
  await connectButton(page).click();
  await page.locator(".account-title", { hasText: "researcher@example.org" }).waitFor();

  await cloud.respond({ method: "GET", path: "/desktop/me", status: 503, body: {}, delayMs: 1500, times: 1 });
  await goTo(page, "Projects");
  await goTo(page, "Account");
  await until(async () => (await connectButton(page).textContent()) === "Starting…", "the Starting… label");
  assert.equal(await connectButton(page).isDisabled(), true);
  await noticeReads(page, "Quorvel Cloud request failed (503).");
  assert.equal(await connectButton(page).textContent(), "Connect account");
  assert.equal((await shell.call("has_access_token")).body, true);
  await page.close();
});

test("a token left in web storage by an older version moves into the credential store", async () => {
  const page = await browser.context.newPage();
  await page.goto(shell.inShellUrl());
  await page.evaluate((token) => localStorage.setItem("quorvel.desktop.accessToken", token), ACCESS_TOKEN);
  await goTo(page, "Account");
  await page.locator(".account-title", { hasText: "researcher@example.org" }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("quorvel.desktop.accessToken")), null);
  assert.equal((await shell.call("has_access_token")).body, true);
  const me = await cloud.requests("/desktop/me");
  assert.equal(me.at(-1).headers.authorization, `Bearer ${ACCESS_TOKEN}`);
  await page.close();
});

test("Create account opens the sign-up page of the web application", async () => {
  const { page } = await openAccount();
  const before = (await openedUrls()).length;
  await page.getByRole("button", { name: "Create account" }).click();
  await until(async () => (await openedUrls()).length === before + 1, "the sign-up page to be opened");
  assert.equal((await openedUrls()).at(-1), new URL("/sign-up", await webAppUrl()).toString());
  await page.close();
});

test("in the browser preview the Account screen makes no call and offers no sign-in", async () => {
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  const coreRequests = [];
  page.on("request", (request) => new URL(request.url()).pathname.startsWith("/ipc/") && coreRequests.push(request.url()));
  await page.goto(shell.url);
  await goTo(page, "Account");
  await until(async () => (await pill(page).textContent()) === "Cloud offline", "the offline pill");
  assert.equal(await connectButton(page).isDisabled(), true);
  assert.equal(await page.locator(".account-safe").count(), 0);
  assert.equal(await pill(page).textContent(), "Cloud offline");
  assert.equal(await notice(page).count(), 0);
  assert.deepEqual(coreRequests, []);
  assert.deepEqual(problems, []);
  await screenshot(page, "preview");
  await page.close();
});

test("the Account screen follows the interface language", async () => {
  assert.equal((await shell.call("write_setting", { key: "ui_language", value: "zh-Hant" })).status, 200);
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1360, height: 900 });
  await page.goto(shell.inShellUrl());
  await until(async () => (await page.evaluate(() => document.documentElement.lang)) === "zh-Hant", "Traditional Chinese");
  // The fourth destination is Account.
  await page.locator(".main-nav").getByRole("button").nth(3).click();
  await page.locator(".account-title", { hasText: "連結帳戶以使用 AI 功能" }).waitFor();
  assert.equal(await pill(page).textContent(), "未連線");
  assert.equal(await page.getByTestId("entitlement-plan").textContent(), "連結後查看");
  assert.match(await page.locator(".account-safe").textContent(), /^透過瀏覽器在 .+ 安全授權。/);
  assert.deepEqual(await page.locator(".account-card .link-action").allTextContents(), [
    "開啟主控台 →",
    "瀏覽方案 →",
    "管理點數 →",
  ]);
  await screenshot(page, "zh-Hant");
  assert.equal((await shell.call("write_setting", { key: "ui_language", value: "en" })).status, 200);
  await page.evaluate(() => localStorage.clear());
  await page.close();
});

test("without a credential store the Account screen says so in either Chinese interface, and Settings keeps it", async () => {
  // No session bus answers at this address, so every call of the credential store fails.
  const keyless = await startShell({
    args: ["--cloud-api-url", cloud.apiUrl],
    memorySecrets: false,
    env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/quorvel-no-session-bus" },
  });
  try {
    const refused = await keyless.call("has_access_token");
    assert.equal(refused.body.error?.name, "SecretStoreError", JSON.stringify(refused.body));
    const cases = [
      { language: "zh-Hans", text: "系统凭据存储不可用。请解锁或启动密钥环（Secret Service）后重试。" },
      { language: "zh-Hant", text: "系統憑證儲存區無法使用。請解鎖或啟動金鑰圈（Secret Service）後再試一次。" },
    ];
    for (const { language, text } of cases) {
      assert.equal((await keyless.call("write_setting", { key: "ui_language", value: language })).status, 200);
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1360, height: 900 });
      const problems = [];
      page.on("pageerror", (error) => problems.push(error.message));
      await page.goto(keyless.inShellUrl());
      await until(async () => (await page.evaluate(() => document.documentElement.lang)) === language, language);
      // Account, then Settings: the fourth and fifth destinations.
      await page.locator(".main-nav").getByRole("button").nth(3).click();
      const shown = page.locator(".notice.error", { hasText: text });
      await shown.waitFor();
      assert.equal(await shown.getAttribute("role"), "alert");
      await page.screenshot({ path: join(artifactsDir(), `account-no-keyring-${language}.png`), animations: "disabled" });
      await page.locator(".main-nav").getByRole("button").nth(4).click();
      await page.locator(".settings-view, .settings-card, main").first().waitFor();
      // A failure waits to be closed, and no English sentence of the core is left anywhere on screen.
      await page.waitForTimeout(200);
      assert.equal(await shown.count(), 1);
      const body = await page.locator("body").innerText();
      assert.ok(!body.includes("credential store"), body);
      assert.deepEqual(problems, []);
      await page.close();
    }
  } finally {
    assert.equal(await keyless.stop(), 0);
  }
});
