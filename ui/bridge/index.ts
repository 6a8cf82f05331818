// The only module screens use to reach the core: named commands with JSON arguments, and shell events.
// The runtime is decided once when the interface loads (see runtime.ts).
import { createBridgeClient } from "./client";
import { detectRuntime } from "./runtime";

export { BridgeError } from "./client";
export type { EventHandler, Unlisten } from "./client";
export { keepWhileMounted } from "./subscription";

const runtime = detectRuntime(window as unknown as Parameters<typeof detectRuntime>[0]);
const client = createBridgeClient(runtime.transport);

// True inside a Quorvel shell; false in the browser preview, which has no database and no file access.
export const inShell: boolean = runtime.inShell;

export const invoke = client.invoke;
export const listen = client.listen;
