// The call and event client over either transport. `invoke` resolves with the command's JSON result, or an
// ArrayBuffer for a binary answer, and rejects exactly as the core answered: with the bare message string,
// or with a BridgeError carrying the application error's name, message and status.
import type { EventSink, Transport } from "./runtime";

export class BridgeError extends Error {
  readonly status: number | undefined;

  constructor(name: string, message: string, status?: number) {
    super(message);
    this.name = name;
    this.status = status;
  }
}

export type Unlisten = () => void;
export type EventHandler<T = unknown> = (payload: T) => void;

export interface BridgeClient {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
}

const TOKEN_HEADER = "X-Quorvel-Token";

// The failure value of a non-2xx answer: {"error": "msg"} or {"error": {"name", "message", "status"}}.
export function failureOf(body: unknown, httpStatus: number, name: string): string | BridgeError {
  if (typeof body === "object" && body !== null && "error" in body) {
    const error = (body as { error: unknown }).error;
    if (typeof error === "string") return error;
    if (typeof error === "object" && error !== null) {
      const fields = error as Record<string, unknown>;
      const message = typeof fields.message === "string" ? fields.message : `Command ${name} failed`;
      const errorName = typeof fields.name === "string" ? fields.name : "Error";
      const status = typeof fields.status === "number" ? fields.status : undefined;
      return new BridgeError(errorName, message, status);
    }
  }
  return `Command ${name} failed with HTTP status ${httpStatus}`;
}

function callUrl(transport: Transport, name: string): string {
  const encoded = encodeURIComponent(name);
  return transport.kind === "scheme" ? transport.ipcBase + encoded : `${transport.origin}/ipc/${encoded}`;
}

async function readBody(response: Response): Promise<unknown> {
  const text = await response.text();
  if (text === "") return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

// Splits a server-sent event stream into the JSON of its "data:" fields.
export async function* serverSentData(body: ReadableStream<Uint8Array>): AsyncGenerator<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffered = "";
  let data: string[] = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffered += decoder.decode(value, { stream: true });
    let newline: number;
    while ((newline = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, newline).replace(/\r$/, "");
      buffered = buffered.slice(newline + 1);
      if (line === "") {
        if (data.length) yield data.join("\n");
        data = [];
      } else if (line.startsWith("data:")) {
        data.push(line.slice(5).replace(/^ /, ""));
      }
    }
  }
}

class EventRouter {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): Unlisten {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return () => {
      set.delete(handler);
      if (set.size === 0 && this.handlers.get(event) === set) this.handlers.delete(event);
    };
  }

  get empty(): boolean {
    return this.handlers.size === 0;
  }

  readonly deliver: EventSink = (event, payload) => {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
  };
}

// One event stream per page from the headless shell, opened with the first listener and closed with the last.
class HttpEventStream {
  private abort: AbortController | null = null;
  private connected: Promise<void> | null = null;

  constructor(
    private readonly transport: Extract<Transport, { kind: "http" }>,
    private readonly sink: EventSink,
  ) {}

  open(): Promise<void> {
    if (this.connected) return this.connected;
    const abort = new AbortController();
    this.abort = abort;
    this.connected = fetch(`${this.transport.origin}/events`, {
      headers: { [TOKEN_HEADER]: this.transport.token, Accept: "text/event-stream" },
      signal: abort.signal,
    }).then((response) => {
      if (!response.ok || !response.body) {
        throw new Error(`Unable to listen to shell events (HTTP status ${response.status}).`);
      }
      void this.pump(response.body, abort);
    });
    this.connected.catch(() => {
      if (this.abort === abort) this.reset();
    });
    return this.connected;
  }

  close(): void {
    this.abort?.abort();
    this.reset();
  }

  private reset(): void {
    this.abort = null;
    this.connected = null;
  }

  private async pump(body: ReadableStream<Uint8Array>, abort: AbortController): Promise<void> {
    try {
      for await (const data of serverSentData(body)) {
        const message = JSON.parse(data) as { event?: unknown; payload?: unknown };
        if (typeof message.event === "string") this.sink(message.event, message.payload ?? null);
      }
    } catch {
      // The stream broke (aborted, or the shell went away); listeners stay registered.
    }
    if (this.abort === abort) this.reset();
  }
}

export function createBridgeClient(transport: Transport | null): BridgeClient {
  const router = new EventRouter();
  let subscription: { close(): void } | null = null;
  let httpStream: HttpEventStream | null = null;

  async function ensureSubscribed(): Promise<void> {
    if (!transport) throw new Error("Shell events are not available in the browser preview.");
    if (transport.kind === "scheme") {
      if (!subscription) {
        const stop = transport.subscribe(router.deliver);
        subscription = { close: stop };
      }
      return;
    }
    httpStream ??= new HttpEventStream(transport, router.deliver);
    subscription = httpStream;
    await httpStream.open();
  }

  return {
    async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      if (!transport) throw new Error("The Quorvel Desktop runtime is not available in the browser preview.");
      // The desktop shell's calls stay "simple" cross-origin requests (no preflight): no custom headers.
      const headers: Record<string, string> =
        transport.kind === "http" ? { "Content-Type": "application/json", [TOKEN_HEADER]: transport.token } : {};
      let response: Response;
      try {
        response = await fetch(callUrl(transport, name), { method: "POST", headers, body: JSON.stringify(args) });
      } catch (error) {
        throw `Unable to reach the Quorvel core: ${error instanceof Error ? error.message : String(error)}`;
      }
      if (!response.ok) throw failureOf(await readBody(response), response.status, name);
      const type = response.headers.get("Content-Type") ?? "";
      if (type.startsWith("application/octet-stream")) return (await response.arrayBuffer()) as T;
      const body = await readBody(response);
      if (body === undefined) throw `Command ${name} answered with a body that is not JSON`;
      return body as T;
    },

    async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
      const remove = router.add(event, handler as EventHandler);
      try {
        await ensureSubscribed();
      } catch (error) {
        remove();
        throw error;
      }
      let removed = false;
      return () => {
        if (removed) return;
        removed = true;
        remove();
        if (router.empty && subscription) {
          subscription.close();
          subscription = null;
        }
      };
    },
  };
}
