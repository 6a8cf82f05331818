import { describe, expect, it } from "vitest";
import {
  createLanguageStore,
  type LanguageSettingsCalls,
  type PreferenceStorage,
  type StoredLanguageSettings,
} from "./languageStore";

// Web storage as the page has it: bare text values by key.
function memoryStorage(initial: Record<string, string> = {}): PreferenceStorage & { items: Map<string, string> } {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => {
      items.set(key, value);
    },
  };
}

// The two commands, answering from a settings table held in memory; `reads` and `writes` record the calls.
function databaseCalls(options: { stored?: StoredLanguageSettings; readFails?: boolean; writeFails?: boolean } = {}) {
  const reads: number[] = [];
  const writes: [string, string][] = [];
  let releaseRead: () => void = () => undefined;
  const readGate = new Promise<void>((resolve) => {
    releaseRead = resolve;
  });
  const calls: LanguageSettingsCalls = {
    async readLanguageSettings() {
      reads.push(reads.length);
      await readGate;
      if (options.readFails) throw new Error("database is locked");
      return options.stored ?? { uiLanguage: "en", aiInputLanguage: "auto", aiOutputLanguage: "en" };
    },
    async writeSetting(key, value) {
      writes.push([key, value]);
      if (options.writeFails) throw new Error("disk I/O error");
    },
  };
  return { calls, reads, writes, releaseRead };
}

const HANT_IN_STORAGE = {
  "quorvel.uiLanguage": "zh-Hant",
  "quorvel.aiInputLanguage": "original",
  "quorvel.aiOutputLanguage": "zh-Hant",
};

describe("language store start-up", () => {
  it("starts from defaults with empty storage and no settings rows", async () => {
    const database = databaseCalls();
    const store = createLanguageStore({ storage: memoryStorage(), settings: database.calls, inShell: true });
    database.releaseRead();
    await store.start();
    expect(store.getPreferences()).toEqual({ uiLanguage: "en", aiInputLanguage: "auto", aiOutputLanguage: "en" });
  });

  it("shows web storage first, then the database's values, and writes them back to storage", async () => {
    const storage = memoryStorage(HANT_IN_STORAGE);
    const database = databaseCalls({
      stored: { uiLanguage: "zh-Hans", aiInputLanguage: "auto", aiOutputLanguage: "en" },
    });
    const store = createLanguageStore({ storage, settings: database.calls, inShell: true });
    const seen: string[] = [];
    store.subscribe(() => seen.push(store.getPreferences().uiLanguage));

    expect(store.getPreferences().uiLanguage).toBe("zh-Hant");
    const started = store.start();
    expect(store.getPreferences().uiLanguage).toBe("zh-Hant");
    database.releaseRead();
    await started;

    expect(store.getPreferences()).toEqual({ uiLanguage: "zh-Hans", aiInputLanguage: "auto", aiOutputLanguage: "en" });
    expect(seen).toEqual(["zh-Hans"]);
    expect(Object.fromEntries(storage.items)).toEqual({
      "quorvel.uiLanguage": "zh-Hans",
      "quorvel.aiInputLanguage": "auto",
      "quorvel.aiOutputLanguage": "en",
    });
  });

  it("keeps the storage values and reports nothing when the database read fails", async () => {
    const storage = memoryStorage(HANT_IN_STORAGE);
    const database = databaseCalls({ readFails: true });
    const store = createLanguageStore({ storage, settings: database.calls, inShell: true });
    database.releaseRead();
    await expect(store.start()).resolves.toBeUndefined();
    expect(store.getPreferences()).toEqual({
      uiLanguage: "zh-Hant",
      aiInputLanguage: "original",
      aiOutputLanguage: "zh-Hant",
    });
    expect(Object.fromEntries(storage.items)).toEqual(HANT_IN_STORAGE);
  });

  it("normalises what the database answers and fails quietly on an answer that is no record", async () => {
    const odd = databaseCalls({ stored: { uiLanguage: "zh-Hant", aiInputLanguage: "Auto", aiOutputLanguage: "" } });
    const store = createLanguageStore({ storage: memoryStorage(), settings: odd.calls, inShell: true });
    odd.releaseRead();
    await store.start();
    expect(store.getPreferences()).toEqual({ uiLanguage: "zh-Hant", aiInputLanguage: "auto", aiOutputLanguage: "en" });

    const storage = memoryStorage(HANT_IN_STORAGE);
    const empty: LanguageSettingsCalls = {
      readLanguageSettings: () => Promise.resolve(null as unknown as StoredLanguageSettings),
      writeSetting: () => Promise.resolve(),
    };
    const kept = createLanguageStore({ storage, settings: empty, inShell: true });
    await expect(kept.start()).resolves.toBeUndefined();
    expect(kept.getPreferences().uiLanguage).toBe("zh-Hant");
  });

  it("normalises what storage holds", () => {
    const storage = memoryStorage({ "quorvel.uiLanguage": "ZH-HANT", "quorvel.aiInputLanguage": "zh-Hans" });
    const store = createLanguageStore({ storage, settings: databaseCalls().calls, inShell: false });
    expect(store.getPreferences()).toEqual({ uiLanguage: "en", aiInputLanguage: "zh-Hans", aiOutputLanguage: "en" });
  });

  it("starts from defaults when the page refuses web storage", () => {
    const refusing: PreferenceStorage = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => undefined,
    };
    const store = createLanguageStore({ storage: refusing, settings: databaseCalls().calls, inShell: false });
    expect(store.getPreferences().uiLanguage).toBe("en");
  });

  it("reads the database once however often start is called", async () => {
    const database = databaseCalls();
    const store = createLanguageStore({ storage: memoryStorage(), settings: database.calls, inShell: true });
    database.releaseRead();
    await Promise.all([store.start(), store.start()]);
    await store.start();
    expect(database.reads).toHaveLength(1);
  });

  it("does not let the database's older answer undo a change made while it was being read", async () => {
    const storage = memoryStorage();
    const database = databaseCalls({
      stored: { uiLanguage: "zh-Hans", aiInputLanguage: "en", aiOutputLanguage: "en" },
    });
    const store = createLanguageStore({ storage, settings: database.calls, inShell: true });
    const started = store.start();
    await store.setPreference("uiLanguage", "zh-Hant");
    database.releaseRead();
    await started;
    expect(store.getPreferences()).toEqual({ uiLanguage: "zh-Hant", aiInputLanguage: "en", aiOutputLanguage: "en" });
    expect(storage.items.get("quorvel.uiLanguage")).toBe("zh-Hant");
  });
});

describe("setPreference", () => {
  it("takes effect at once, fills storage and stores the bare value under the settings key", async () => {
    const storage = memoryStorage();
    const database = databaseCalls();
    const store = createLanguageStore({ storage, settings: database.calls, inShell: true });
    const pending = store.setPreference("aiOutputLanguage", "zh-Hant");
    expect(store.getPreferences().aiOutputLanguage).toBe("zh-Hant");
    expect(storage.items.get("quorvel.aiOutputLanguage")).toBe("zh-Hant");
    await pending;
    expect(database.writes).toEqual([["ai_output_language", "zh-Hant"]]);
  });

  it("rejects when the database write fails, with the new value still in effect and in storage", async () => {
    const storage = memoryStorage();
    const database = databaseCalls({ writeFails: true });
    const store = createLanguageStore({ storage, settings: database.calls, inShell: true });
    await expect(store.setPreference("uiLanguage", "zh-Hans")).rejects.toThrow("disk I/O error");
    expect(store.getPreferences().uiLanguage).toBe("zh-Hans");
    expect(storage.items.get("quorvel.uiLanguage")).toBe("zh-Hans");
    expect(database.writes).toEqual([["ui_language", "zh-Hans"]]);
  });

  it("in the browser preview never touches the database, and a reload keeps the change", async () => {
    const storage = memoryStorage();
    const database = databaseCalls();
    const store = createLanguageStore({ storage, settings: database.calls, inShell: false });
    database.releaseRead();
    await store.start();
    await store.setPreference("uiLanguage", "zh-Hant");
    expect(database.reads).toEqual([]);
    expect(database.writes).toEqual([]);

    const reloaded = createLanguageStore({ storage, settings: database.calls, inShell: false });
    await reloaded.start();
    expect(reloaded.getPreferences().uiLanguage).toBe("zh-Hant");
  });

  it("reports a storage failure after the database write has been made", async () => {
    const full: PreferenceStorage = {
      getItem: () => null,
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    };
    const database = databaseCalls();
    const store = createLanguageStore({ storage: full, settings: database.calls, inShell: true });
    await expect(store.setPreference("aiInputLanguage", "original")).rejects.toThrow("QuotaExceededError");
    expect(store.getPreferences().aiInputLanguage).toBe("original");
    expect(database.writes).toEqual([["ai_input_language", "original"]]);
  });
});
