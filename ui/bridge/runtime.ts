// Decides once, at start, whether the interface runs inside a Quorvel shell and how it reaches the core.
// The desktop shell injects `__QUORVEL_SHELL__` before any page script runs; the headless shell hands its
// per-run token in the URL fragment (never sent to a server, never in a Referer), which is kept in session
// storage for reloads of this tab and removed from the address at once. Without either: browser preview.

export type EventSink = (event: string, payload: unknown) => void;

// What the desktop shell's start-up script defines on `window`.
export interface InjectedShell {
  transport: "scheme";
  ipcBase: string;
  subscribe(sink: EventSink): () => void;
}

export type Transport =
  | { kind: "scheme"; ipcBase: string; subscribe: (sink: EventSink) => () => void }
  | { kind: "http"; origin: string; token: string };

export interface Runtime {
  inShell: boolean;
  transport: Transport | null;
}

// The parts of `window` the detection reads, so tests can hand in a plain object.
export interface RuntimeHost {
  __QUORVEL_SHELL__?: unknown;
  location: { hash: string; origin: string; pathname: string; search: string };
  history?: { replaceState(data: unknown, unused: string, url?: string): void };
  sessionStorage?: { getItem(key: string): string | null; setItem(key: string, value: string): void };
}

export const TOKEN_FRAGMENT_KEY = "quorvel-token";
const TOKEN_STORAGE_KEY = "quorvel.shellToken";
const TOKEN_PATTERN = /^[0-9a-f]{64}$/;

function isInjectedShell(value: unknown): value is InjectedShell {
  if (typeof value !== "object" || value === null) return false;
  const shell = value as Record<string, unknown>;
  return shell.transport === "scheme" && typeof shell.ipcBase === "string" && typeof shell.subscribe === "function";
}

function tokenFromFragment(host: RuntimeHost): string | null {
  const fragment = host.location.hash.startsWith("#") ? host.location.hash.slice(1) : host.location.hash;
  if (!fragment) return null;
  const token = new URLSearchParams(fragment).get(TOKEN_FRAGMENT_KEY);
  if (token === null) return null;
  // Drop the token from the address bar and history entry; the page keeps it in memory.
  host.history?.replaceState(null, "", host.location.pathname + host.location.search);
  return TOKEN_PATTERN.test(token) ? token : null;
}

function storedToken(host: RuntimeHost): string | null {
  try {
    const token = host.sessionStorage?.getItem(TOKEN_STORAGE_KEY) ?? null;
    return token !== null && TOKEN_PATTERN.test(token) ? token : null;
  } catch {
    return null;
  }
}

function rememberToken(host: RuntimeHost, token: string): void {
  try {
    host.sessionStorage?.setItem(TOKEN_STORAGE_KEY, token);
  } catch {
    // Storage refused (private mode): the token still works until the tab reloads.
  }
}

export function detectRuntime(host: RuntimeHost): Runtime {
  const injected = host.__QUORVEL_SHELL__;
  if (isInjectedShell(injected)) {
    const subscribe = injected.subscribe.bind(injected);
    return { inShell: true, transport: { kind: "scheme", ipcBase: injected.ipcBase, subscribe } };
  }
  const token = tokenFromFragment(host) ?? storedToken(host);
  if (token !== null) {
    rememberToken(host, token);
    return { inShell: true, transport: { kind: "http", origin: host.location.origin, token } };
  }
  return { inShell: false, transport: null };
}
