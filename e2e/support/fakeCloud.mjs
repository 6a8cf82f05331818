// Starts the test stand-in for Quorvel Cloud (quorvel-fake-cloud, built next to quorvel-headless) and
// scripts it over its control routes. Also knows where the build keeps test artifacts such as screenshots.
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";

// The build folder is two levels above build/shell/headless/quorvel-headless.
function buildDir() {
  const headless = process.env.QUORVEL_HEADLESS;
  if (!headless) throw new Error("QUORVEL_HEADLESS must name the quorvel-headless binary");
  return resolve(dirname(headless), "..", "..");
}

export function artifactsDir() {
  const dir = process.env.QUORVEL_ARTIFACTS ?? join(buildDir(), "test-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

// `port` 0 picks a free one; passing the port of a stopped fake brings "the same cloud" back.
export async function startFakeCloud({ port = 0 } = {}) {
  const binary = process.env.QUORVEL_FAKE_CLOUD ?? join(buildDir(), "tests", "fakecloud", "quorvel-fake-cloud");
  const child = spawn(binary, ["--port", String(port)], { stdio: ["ignore", "pipe", "inherit"] });
  const ready = await new Promise((resolveReady, reject) => {
    const timer = setTimeout(() => reject(new Error("quorvel-fake-cloud printed no ready line")), 15_000);
    child.once("exit", (code) => reject(new Error(`quorvel-fake-cloud exited with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolveReady(JSON.parse(line));
    });
  });

  async function control(action, body = {}) {
    const response = await fetch(`${ready.origin}/__fake/${action}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (response.status !== 204) throw new Error(`fake cloud ${action}: ${response.status} ${await response.text()}`);
  }

  return {
    origin: ready.origin,
    apiUrl: ready.apiUrl,
    port: Number(new URL(ready.origin).port),
    reset: () => control("reset"),
    // See AuthScript in tests/fakecloud/fake_cloud.h for the fields.
    auth: (script) => control("auth", script),
    respond: (answer) => control("respond", answer),
    async requests(path) {
      const all = await (await fetch(`${ready.origin}/__fake/requests`)).json();
      return path === undefined ? all : all.filter((request) => request.path === path);
    },
    async stop() {
      const exited = new Promise((resolveExit) => child.once("exit", resolveExit));
      child.kill("SIGTERM");
      await exited;
    },
  };
}
