// Starts a real quorvel-headless (QUORVEL_HEADLESS names the binary) with a fresh configuration folder and
// opens its interface in Debian's Chromium through playwright-core. Never downloads a browser.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const CHROMIUM = process.env.QUORVEL_CHROMIUM ?? "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export const LOCAL_CLOUD_API_URL = "http://localhost:3000/api/v1";

// `args` are extra options of quorvel-headless; a given `configDir` is kept on stop (a restart reuses it).
// `memorySecrets: false` leaves the credential store to the session's Secret Service, found through `env`.
export async function startShell({ args = [], configDir: keptDir, memorySecrets = true, env } = {}) {
  const binary = process.env.QUORVEL_HEADLESS;
  if (!binary) throw new Error("QUORVEL_HEADLESS must name the quorvel-headless binary");
  const configDir = keptDir ?? mkdtempSync(join(tmpdir(), "quorvel-e2e-"));
  // The suites never reach the public cloud: without a stand-in of their own they get a closed local port.
  const cloud = args.includes("--cloud-api-url") ? [] : ["--cloud-api-url", LOCAL_CLOUD_API_URL];
  const secrets = memorySecrets ? ["--memory-secrets"] : [];
  const child = spawn(binary, ["--config-dir", configDir, ...secrets, ...cloud, ...args], {
    stdio: ["ignore", "pipe", "inherit"],
    env: env === undefined ? process.env : { ...process.env, ...env },
  });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("quorvel-headless printed no ready line")), 30_000);
    child.once("exit", (code) => reject(new Error(`quorvel-headless exited with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
  });
  const base = ready.url.replace(/\/$/, "");

  async function request(method, path, body) {
    const response = await fetch(base + path, {
      method,
      headers: { "X-Quorvel-Token": ready.token, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: response.status, body: await response.json() };
  }

  return {
    url: ready.url,
    token: ready.token,
    // The address that opens the interface inside the shell: the token travels in the fragment.
    inShellUrl: (path = "/") => `${base}${path}#quorvel-token=${ready.token}`,
    call: (name, args = {}) => request("POST", `/ipc/${encodeURIComponent(name)}`, args),
    control: (method, path, body) => request(method, `/control/${path}`, body),
    async stop() {
      const exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
      child.kill("SIGTERM");
      const code = await exited;
      if (!keptDir) rmSync(configDir, { recursive: true, force: true });
      return code;
    },
  };
}

export async function openBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "quorvel-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the interface in a new tab and records page errors and console errors, which a suite expects empty.
// A command that fails answers with a non-2xx status, which the browser also logs as a failed resource load:
// those are the protocol working, not a fault of the page.
export async function openPage(browser, url, { width = 1400, height = 900 } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) problems.push(message.text());
  });
  await page.goto(url);
  return { page, problems };
}

// Saves a full-window screenshot for people to look at (build/test-artifacts when run by the build).
export async function saveScreenshot(page, name) {
  const folder = process.env.QUORVEL_ARTIFACTS ?? join(tmpdir(), "quorvel-artifacts");
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

// Polls `check` every 100 ms until it gives a truthy value, which it returns; fails after `timeoutMs`.
export async function waitUntil(check, what, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Lets the page run what is already queued: pending tasks, then a frame, then the tasks that frame queued
// (a handler's continuation, React's render and its effects).
export async function pageSettled(page) {
  await page.evaluate(() => new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => setTimeout(resolve, 0)), 0)));
}

// The commands the page sends from now on, in order of sending.
export function recordCalls(page) {
  const calls = [];
  page.on("request", (request) => {
    const match = new URL(request.url()).pathname.match(/^\/ipc\/(.+)$/);
    if (match) calls.push(decodeURIComponent(match[1]));
  });
  return calls;
}

// Lets the page settle, then has it send one more request and waits until the browser reports it: every
// request the page sent before is reported by then, so a call missing from recordCalls was never sent.
export async function requestsReported(page) {
  await pageSettled(page);
  const tag = `?reported-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const seen = page.waitForRequest((request) => new URL(request.url()).search === tag);
  await page.evaluate((url) => fetch(url).then((response) => response.text()), `/${tag}`);
  await seen;
}
