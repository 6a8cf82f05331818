// How every screen words a failure: an application error (raised by the core's operations with a fixed
// sentence) is shown by its own message; any other failure (a bare message from the core, the shell or the
// database) is replaced by the action's fallback text. A storage failure — full disk, read-only folder,
// database held by another program, damaged file — is shown by its catalogue text whatever the action, so
// it reads the same everywhere and in the interface language (the notice line translates it); so is a
// credential store that does not answer.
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

// Other kinds whose sentence is fixed by their name: the catalogue words them, whatever the message says.
const NAMED_ERROR_KEYS: Readonly<Record<string, MessageKey>> = {
  SecretStoreError: "error.secretStore",
};

function namedErrorKey(error: unknown): MessageKey | null {
  const key = storageErrorKey(error);
  if (key !== null || !(error instanceof BridgeError) || !Object.hasOwn(NAMED_ERROR_KEYS, error.name)) return key;
  return NAMED_ERROR_KEYS[error.name] ?? null;
}

// The core's sentences shown so far, each with the fallback of the action that met it: a sentence the
// catalogues do not know is shown in another language under that action's text, with the sentence aside.
const MAX_LEADS = 200;
const coreLeads = new Map<string, string>();

export function coreMessageLead(text: string): string | undefined {
  return coreLeads.get(text);
}

export function errorText(error: unknown, fallback: string): string {
  const key = namedErrorKey(error);
  if (key !== null) return en[key];
  if (!(error instanceof BridgeError)) return fallback;
  coreLeads.delete(error.message);
  if (coreLeads.size >= MAX_LEADS) coreLeads.delete(coreLeads.keys().next().value ?? "");
  coreLeads.set(error.message, fallback);
  return error.message;
}
