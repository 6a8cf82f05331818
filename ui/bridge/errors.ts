// How every screen words a failure: an application error (raised by the core's operations with a fixed
// sentence) is shown by its own message; any other failure (a bare message from the core, the shell or the
// database) is replaced by the action's fallback text. A storage failure — full disk, read-only folder,
// database held by another program, damaged file — is shown by its catalogue text whatever the action, so
// it reads the same everywhere and in the interface language (the notice line translates it).
import { en, type MessageKey } from "../i18n/en";
import { BridgeError } from "./client";

const STORAGE_ERROR_KEYS: Readonly<Record<string, MessageKey>> = {
  DiskFullError: "error.diskFull",
  ReadOnlyError: "error.readOnly",
  DatabaseBusyError: "error.databaseBusy",
  DatabaseDamagedError: "error.databaseDamaged",
};

// The catalogue key of a storage failure's kind, or null for any other failure.
export function storageErrorKey(error: unknown): MessageKey | null {
  if (!(error instanceof BridgeError) || !Object.hasOwn(STORAGE_ERROR_KEYS, error.name)) return null;
  return STORAGE_ERROR_KEYS[error.name] ?? null;
}

export function errorText(error: unknown, fallback: string): string {
  const key = storageErrorKey(error);
  if (key !== null) return en[key];
  return error instanceof BridgeError ? error.message : fallback;
}
