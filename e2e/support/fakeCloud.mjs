// Starts quorvel-fake-cloud (QUORVEL_FAKE_CLOUD names it; by default it sits in the same build as
// QUORVEL_HEADLESS) and scripts it through its control routes.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";

function fakeCloudBinary() {
  if (process.env.QUORVEL_FAKE_CLOUD) return process.env.QUORVEL_FAKE_CLOUD;
  const headless = process.env.QUORVEL_HEADLESS;
  if (!headless) throw new Error("QUORVEL_FAKE_CLOUD or QUORVEL_HEADLESS must be set");
  return join(dirname(headless), "..", "..", "tests", "fakecloud", "quorvel-fake-cloud");
}

export async function startFakeCloud() {
  const child = spawn(fakeCloudBinary(), [], { stdio: ["ignore", "pipe", "inherit"] });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("quorvel-fake-cloud printed no ready line")), 15_000);
    child.once("exit", (code) => reject(new Error(`quorvel-fake-cloud exited with ${code}`)));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
  });

  async function control(action, body = {}) {
    const response = await fetch(`${ready.origin}/__fake/${action}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`fake cloud ${action}: ${response.status} ${await response.text()}`);
  }

  return {
    apiUrl: ready.apiUrl,
    control,
    async requests() {
      return (await fetch(`${ready.origin}/__fake/requests`)).json();
    },
    async stop() {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
    },
  };
}
