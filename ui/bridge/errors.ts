// How every screen words a failure: an application error (raised by the core's operations with a fixed
// sentence) is shown by its own message; any other failure (a bare message from the core, the shell or the
// database) is replaced by the action's fallback text.
import { BridgeError } from "./client";

export function errorText(error: unknown, fallback: string): string {
  return error instanceof BridgeError ? error.message : fallback;
}
