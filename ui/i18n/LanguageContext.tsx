// The language context around the whole interface: current preferences, `t` in the interface language,
// and `setPreference`. The logic lives in languageStore.ts; this file only connects it to React and to the
// page's root element, whose `lang` follows the interface language.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { inShell } from "../bridge";
import type { MessageKey } from "./en";
import { languageSettingsCalls } from "./languageCalls";
import { createLanguageStore, type LanguageStore, type PreferenceStorage } from "./languageStore";
import type { LanguagePreferences, PreferenceName } from "./preferences";
import { translate, type MessageValues } from "./translate";

export interface LanguageContextValue {
  preferences: LanguagePreferences;
  t: (key: MessageKey, values?: Record<string, string | number>) => string;
  setPreference: <N extends PreferenceName>(name: N, value: LanguagePreferences[N]) => Promise<void>;
}

const LanguageContext = createContext<LanguageContextValue | null>(null);

function pageStorage(): PreferenceStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function createPageStore(): LanguageStore {
  return createLanguageStore({ storage: pageStorage(), settings: languageSettingsCalls, inShell });
}

// `store` is for tests and tools; the interface passes none and gets web storage plus, inside the shell,
// the database.
export function LanguageProvider(props: { children: ReactNode; store?: LanguageStore }) {
  const [store] = useState<LanguageStore>(() => props.store ?? createPageStore());
  const preferences = useSyncExternalStore(store.subscribe, store.getPreferences, store.getPreferences);
  const { uiLanguage } = preferences;

  useEffect(() => {
    void store.start();
  }, [store]);

  useEffect(() => {
    document.documentElement.lang = uiLanguage;
  }, [uiLanguage]);

  const t = useCallback(
    (key: MessageKey, values?: MessageValues) => translate(uiLanguage, key, values),
    [uiLanguage],
  );
  const value = useMemo<LanguageContextValue>(
    () => ({ preferences, t, setPreference: store.setPreference }),
    [preferences, t, store],
  );
  return <LanguageContext.Provider value={value}>{props.children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageContextValue {
  const value = useContext(LanguageContext);
  if (!value) {
    throw new Error(
      "useLanguage() was called outside <LanguageProvider>; wrap the interface in LanguageProvider.",
    );
  }
  return value;
}
