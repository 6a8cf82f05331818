// The wording of failures: storage failures by their kind, in the interface language; other application
// errors by their own message; bare failures by the action's fallback.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { en } from "../i18n/en";
import { localizeNotice } from "../i18n/translate";
import { zhHans } from "../i18n/zhHans";
import { zhHant } from "../i18n/zhHant";
import { BridgeError } from "./client";
import { coreMessageLead, errorText, storageErrorKey } from "./errors";

const FALLBACK = "Unable to save the Research Card field.";

// The core's sentence for each kind, as its C++ constant spells it.
function coreSentence(file: string, constant: string): string {
  const source = readFileSync(new URL(`../../db/${file}`, import.meta.url), "utf8");
  const found = new RegExp(`${constant} =\\s*"([^"]*)"`).exec(source);
  if (!found) throw new Error(`${constant} not found in db/${file}`);
  return found[1]!;
}

const STORAGE_KINDS = [
  { name: "DiskFullError", key: "error.diskFull", file: "storage_errors.h", constant: "kDiskFullMessage" },
  { name: "ReadOnlyError", key: "error.readOnly", file: "storage_errors.h", constant: "kReadOnlyMessage" },
  {
    name: "DatabaseBusyError",
    key: "error.databaseBusy",
    file: "storage_errors.h",
    constant: "kDatabaseBusyMessage",
  },
  {
    name: "DatabaseDamagedError",
    key: "error.databaseDamaged",
    file: "integrity.h",
    constant: "kWritesStoppedMessage",
  },
] as const;

describe("errorText", () => {
  it.each(STORAGE_KINDS)("shows $name by its catalogue text, whatever the message", ({ name, key }) => {
    const error = new BridgeError(name, "error returned from database: (code: 13) database or disk is full");
    expect(storageErrorKey(error)).toBe(key);
    expect(errorText(error, FALLBACK)).toBe(en[key]);
  });

  it.each(STORAGE_KINDS)("words $name as the core does, so its sentences translate", ({ key, file, constant }) => {
    const sentence = coreSentence(file, constant);
    expect(en[key]).toBe(sentence);
    // An import lists a file's failure by the core's sentence; the notice line translates it from there.
    expect(localizeNotice("zh-Hans", sentence)).toBe(zhHans[key]);
    expect(localizeNotice("zh-Hant", sentence)).toBe(zhHant[key]);
  });

  it("keeps the own message of every other application error", () => {
    const cases = [
      new BridgeError("Error", "A collection with this name already exists."),
      new BridgeError("CloudRequestError", "Quorvel Cloud request failed (500).", 500),
      // Names that are properties of every object are no storage kinds.
      new BridgeError("constructor", "Unexpected."),
      new BridgeError("toString", "Unexpected."),
    ];
    for (const error of cases) {
      expect(storageErrorKey(error)).toBeNull();
      expect(errorText(error, FALLBACK)).toBe(error.message);
    }
  });

  it("words a credential store that does not answer as the catalogue does, in every language", () => {
    const header = readFileSync(new URL("../../shell/secrets/libsecret_store.h", import.meta.url), "utf8");
    const sentence = /kSecretServiceUnavailable =\s*((?:"[^"]*"\s*)+);/
      .exec(header)?.[1]
      ?.match(/"([^"]*)"/g)
      ?.map((part) => part.slice(1, -1))
      .join("");
    expect(sentence).toBe(en["error.secretStore"]);
    const error = new BridgeError("SecretStoreError", "org.freedesktop.DBus.Error.ServiceUnknown");
    expect(storageErrorKey(error)).toBeNull();
    expect(errorText(error, FALLBACK)).toBe(en["error.secretStore"]);
    expect(localizeNotice("zh-Hans", en["error.secretStore"])).toBe(zhHans["error.secretStore"]);
    expect(localizeNotice("zh-Hant", en["error.secretStore"])).toBe(zhHant["error.secretStore"]);
  });

  it("remembers the action a core sentence failed, so another language can lead with it", () => {
    const message = "A sentence the catalogues have never heard of.";
    expect(coreMessageLead(message)).toBeUndefined();
    errorText(new BridgeError("Error", message), "Unable to import PDFs.");
    expect(coreMessageLead(message)).toBe("Unable to import PDFs.");
    errorText(new BridgeError("Error", message), FALLBACK);
    expect(coreMessageLead(message)).toBe(FALLBACK);
    // A bare failure is shown by the fallback itself: nothing to lead.
    errorText("bare text from the database", FALLBACK);
    expect(coreMessageLead("bare text from the database")).toBeUndefined();
  });

  it("replaces a bare failure with the action's fallback", () => {
    const bare = "error returned from database: (code: 13) database or disk is full";
    for (const failure of [bare, null, new Error("x"), { name: "DiskFullError" }]) {
      expect(storageErrorKey(failure)).toBeNull();
      expect(errorText(failure, FALLBACK)).toBe(FALLBACK);
    }
  });
});
