// Holds the current language preferences outside React: web storage gives the first value at once, the
// database (inside the shell) wins once it answers, and every change goes to both stores. Plain objects
// stand in for web storage and the commands, so the start-up order can be checked without a page.
import {
  normalizePreferences,
  PREFERENCE_NAMES,
  SETTINGS_KEYS,
  STORAGE_KEYS,
  type LanguagePreferences,
  type PreferenceName,
} from "./preferences";

// The part of web storage used here.
export interface PreferenceStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// What `read_language_settings` answers: the core has already normalised each value.
export interface StoredLanguageSettings {
  uiLanguage: string;
  aiInputLanguage: string;
  aiOutputLanguage: string;
}

export interface LanguageSettingsCalls {
  readLanguageSettings(): Promise<StoredLanguageSettings>;
  writeSetting(key: string, value: string): Promise<void>;
}

export interface LanguageStoreOptions {
  // Web storage, or null where the page has none.
  storage: PreferenceStorage | null;
  // The database commands; used only inside the shell, as the browser preview keeps web storage only.
  settings: LanguageSettingsCalls;
  inShell: boolean;
}

export interface LanguageStore {
  // The same object until a preference changes, so React can compare snapshots by identity.
  getPreferences(): LanguagePreferences;
  subscribe(listener: () => void): () => void;
  // Reads the database's preferences once (later calls share the first run). Never rejects: when the read
  // fails the web-storage values stay and nothing is reported.
  start(): Promise<void>;
  // Takes effect at once and is written to web storage before the database write is awaited; a failed
  // database write rejects, with the new value still in effect and in web storage.
  setPreference<N extends PreferenceName>(name: N, value: LanguagePreferences[N]): Promise<void>;
}

function readStorage(storage: PreferenceStorage | null): LanguagePreferences {
  const stored: Partial<Record<PreferenceName, unknown>> = {};
  for (const name of PREFERENCE_NAMES) {
    try {
      stored[name] = storage?.getItem(STORAGE_KEYS[name]);
    } catch {
      // Storage the page may not use (privacy settings) reads as empty: the defaults apply.
    }
  }
  return normalizePreferences(stored);
}

export function createLanguageStore(options: LanguageStoreOptions): LanguageStore {
  const { storage } = options;
  const settings = options.inShell ? options.settings : null;
  let preferences = readStorage(storage);
  const listeners = new Set<() => void>();
  // Preferences the researcher changed after start began: the database's answer must not undo them.
  const changedDuringStart = new Set<PreferenceName>();
  let startRun: Promise<void> | null = null;
  let startDone = false;

  function publish(next: LanguagePreferences): void {
    preferences = next;
    for (const listener of [...listeners]) listener();
  }

  async function readDatabase(calls: LanguageSettingsCalls): Promise<void> {
    let fromDatabase: LanguagePreferences;
    try {
      fromDatabase = normalizePreferences(await calls.readLanguageSettings());
    } catch {
      return;
    }
    const next: LanguagePreferences = { ...preferences };
    for (const name of PREFERENCE_NAMES) {
      if (changedDuringStart.has(name)) continue;
      assign(next, name, fromDatabase[name]);
      try {
        storage?.setItem(STORAGE_KEYS[name], fromDatabase[name]);
      } catch {
        // The database stays the lasting record; the copy is refreshed at the next start.
      }
    }
    if (PREFERENCE_NAMES.some((name) => next[name] !== preferences[name])) publish(next);
  }

  return {
    getPreferences: () => preferences,

    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },

    start() {
      if (!startRun) {
        startRun = (settings ? readDatabase(settings) : Promise.resolve()).finally(() => {
          startDone = true;
        });
      }
      return startRun;
    },

    async setPreference(name, value) {
      if (!startDone) changedDuringStart.add(name);
      const next: LanguagePreferences = { ...preferences };
      assign(next, name, value);
      publish(next);
      let storageFailure: unknown = null;
      try {
        storage?.setItem(STORAGE_KEYS[name], value);
      } catch (error) {
        storageFailure = error;
      }
      if (settings) await settings.writeSetting(SETTINGS_KEYS[name], value);
      // Only a failed copy in web storage is left to report; in the preview it is the only store.
      if (storageFailure !== null) throw storageFailure;
    },
  };
}

function assign<N extends PreferenceName>(
  target: LanguagePreferences,
  name: N,
  value: LanguagePreferences[N],
): void {
  target[name] = value;
}
