// The bridge client against a real HTTP server on loopback that answers in the shells' wire format.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BridgeError, createBridgeClient } from "./client";
import { detectRuntime, type RuntimeHost } from "./runtime";

const TOKEN = "ab".repeat(32);

interface Seen {
  name: string;
  token: string | undefined;
  body: string;
}

let server: Server;
let origin = "";
const seen: Seen[] = [];
const streams = new Set<ServerResponse>();

function answer(name: string, response: ServerResponse): void {
  const json = (status: number, value: unknown) => {
    response.writeHead(status, { "Content-Type": "application/json" });
    response.end(JSON.stringify(value));
  };
  switch (name) {
    case "echo":
      return json(200, { ok: true });
    case "nothing":
      return json(200, null);
    case "bytes":
      response.writeHead(200, { "Content-Type": "application/octet-stream" });
      return void response.end(Buffer.from([0, 255, 37, 80, 68, 70]));
    case "bare":
      return json(500, { error: "The PDF fingerprint no longer matches the imported file." });
    case "app":
      return json(500, { error: { name: "CloudRequestError", message: "Quota exceeded.", status: 402 } });
    case "garbled":
      response.writeHead(502, { "Content-Type": "text/html" });
      return void response.end("<html>bad gateway</html>");
    default:
      return json(404, { error: `Command ${name} not found` });
  }
}

beforeAll(async () => {
  server = createServer((request: IncomingMessage, response: ServerResponse) => {
    const token = request.headers["x-quorvel-token"] as string | undefined;
    if (request.url === "/events") {
      if (token !== TOKEN) return void response.writeHead(403).end();
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      response.write(": connected\n\n");
      streams.add(response);
      request.on("close", () => streams.delete(response));
      return;
    }
    let body = "";
    request.on("data", (chunk: Buffer) => (body += chunk.toString()));
    request.on("end", () => {
      const name = decodeURIComponent((request.url ?? "").replace(/^\/ipc\//, ""));
      seen.push({ name, token, body });
      answer(name, response);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  for (const stream of streams) stream.end();
  await new Promise((resolve) => server.close(resolve));
});

function client() {
  return createBridgeClient({ kind: "http", origin, token: TOKEN });
}

function emit(event: string, payload: unknown): void {
  for (const stream of streams) stream.write(`data: ${JSON.stringify({ event, payload })}\n\n`);
}

async function waitFor(check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(check()).toBe(true);
}

describe("invoke", () => {
  it("sends the arguments with the token to the encoded command name", async () => {
    await expect(client().invoke("echo", { paths: ["/tmp/a b.pdf"] })).resolves.toEqual({ ok: true });
    await expect(client().invoke("plugin:dialog|open", {})).rejects.toBe("Command plugin:dialog|open not found");
    const [echo, plugin] = seen.slice(-2);
    expect(echo).toEqual({ name: "echo", token: TOKEN, body: '{"paths":["/tmp/a b.pdf"]}' });
    expect(plugin?.name).toBe("plugin:dialog|open");
  });

  it("resolves null and binary answers as such", async () => {
    await expect(client().invoke("nothing")).resolves.toBeNull();
    const bytes = await client().invoke<ArrayBuffer>("bytes");
    expect(bytes).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(bytes)]).toEqual([0, 255, 37, 80, 68, 70]);
  });

  it("rejects with the bare string of a bare failure, not an Error", async () => {
    const failure = await client().invoke("bare").catch((error: unknown) => error);
    expect(failure).toBe("The PDF fingerprint no longer matches the imported file.");
  });

  it("rejects with a BridgeError carrying name, message and status of an application error", async () => {
    const failure = await client().invoke("app").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(BridgeError);
    expect(failure).toMatchObject({ name: "CloudRequestError", message: "Quota exceeded.", status: 402 });
  });

  it("rejects with a string naming the status when the answer is not the wire format", async () => {
    await expect(client().invoke("garbled")).rejects.toBe("Command garbled failed with HTTP status 502");
  });

  it("refuses every call in the browser preview without any request", async () => {
    const before = seen.length;
    await expect(createBridgeClient(null).invoke("echo")).rejects.toThrow(/browser preview/);
    await expect(createBridgeClient(null).listen("drag-drop", () => {})).rejects.toThrow(/browser preview/);
    expect(seen.length).toBe(before);
  });
});

describe("listen", () => {
  it("delivers events by name until the returned function removes the listener", async () => {
    const bridge = client();
    const drops: unknown[] = [];
    const other: unknown[] = [];
    const stop = await bridge.listen("drag-drop", (payload) => drops.push(payload));
    await bridge.listen("import-progress", (payload) => other.push(payload));
    await waitFor(() => streams.size === 1);

    emit("drag-drop", { type: "drop", paths: ["/a.pdf"] });
    await waitFor(() => drops.length === 1);
    expect(drops).toEqual([{ type: "drop", paths: ["/a.pdf"] }]);
    expect(other).toEqual([]);

    stop();
    emit("drag-drop", { type: "leave" });
    emit("import-progress", { done: 1 });
    await waitFor(() => other.length === 1);
    expect(drops).toHaveLength(1);
  });

  it("rejects when the shell refuses the event stream", async () => {
    const bridge = createBridgeClient({ kind: "http", origin, token: "cd".repeat(32) });
    await expect(bridge.listen("drag-drop", () => {})).rejects.toThrow(/403/);
  });
});

describe("detectRuntime", () => {
  function host(hash: string, stored: string | null = null, shell?: unknown) {
    const storage = new Map<string, string>(stored ? [["quorvel.shellToken", stored]] : []);
    const replaced: string[] = [];
    const value: RuntimeHost = {
      __QUORVEL_SHELL__: shell,
      location: { hash, origin: "http://127.0.0.1:4000", pathname: "/library", search: "?x=1" },
      history: { replaceState: (_data, _unused, url) => void replaced.push(url ?? "") },
      sessionStorage: { getItem: (key) => storage.get(key) ?? null, setItem: (key, v) => void storage.set(key, v) },
    };
    return { value, storage, replaced };
  }

  it("takes the token from the fragment, keeps it for reloads and removes it from the address", () => {
    const { value, storage, replaced } = host(`#quorvel-token=${TOKEN}`);
    expect(detectRuntime(value)).toEqual({
      inShell: true,
      transport: { kind: "http", origin: "http://127.0.0.1:4000", token: TOKEN },
    });
    expect(replaced).toEqual(["/library?x=1"]);
    expect(storage.get("quorvel.shellToken")).toBe(TOKEN);
    expect(detectRuntime(host("", TOKEN).value).inShell).toBe(true);
  });

  it("is a browser preview without a flag, or with a malformed token", () => {
    expect(detectRuntime(host("").value)).toEqual({ inShell: false, transport: null });
    expect(detectRuntime(host("#quorvel-token=<script>").value).inShell).toBe(false);
    expect(detectRuntime(host("#other=1").value).inShell).toBe(false);
  });

  it("prefers the desktop shell's injected transport", () => {
    const shell = { transport: "scheme", ipcBase: "ipc://localhost/", subscribe: () => () => {} };
    const runtime = detectRuntime(host(`#quorvel-token=${TOKEN}`, null, shell).value);
    expect(runtime.transport).toMatchObject({ kind: "scheme", ipcBase: "ipc://localhost/" });
  });
});
