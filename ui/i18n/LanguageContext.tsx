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
import type { MessageKey, PluralKey } from "./en";
import { languageSettingsCalls } from "./languageCalls";
import { createLanguageStore, type LanguageStore, type PreferenceStorage } from "./languageStore";
import type { LanguagePreferences, PreferenceName } from "./preferences";
import { localizeNotice, translate, translatePlural, type MessageValues } from "./translate";

export interface LanguageContextValue {
  preferences: LanguagePreferences;
  t: (key: MessageKey, values?: Record<string, string | number>) => string;
  // The form of a counted text for `count` ("1 page", "2 pages").
  tn: (key: PluralKey, count: number, values?: Record<string, string | number>) => string;
  // A notice reported as an English sentence, in the interface language when the catalogues know it.
  notice: (text: string) => string;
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
  const tn = useCallback(
    (key: PluralKey, count: number, values?: MessageValues) => translatePlural(uiLanguage, key, count, values),
    [uiLanguage],
  );
  const notice = useCallback((text: string) => localizeNotice(uiLanguage, text), [uiLanguage]);
  const value = useMemo<LanguageContextValue>(
    () => ({ preferences, t, tn, notice, setPreference: store.setPreference }),
    [preferences, t, tn, notice, store],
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
