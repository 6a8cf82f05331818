// The two commands the language context uses: read the stored preferences, and store one setting.
import { invoke } from "../bridge";
import type { LanguageSettingsCalls, StoredLanguageSettings } from "./languageStore";

export function readLanguageSettings(): Promise<StoredLanguageSettings> {
  return invoke<StoredLanguageSettings>("read_language_settings");
}

// `value` travels as a JSON string; the core keeps its JSON text in the settings table. Passing text that
// is already JSON would store it encoded twice and read back as the default.
export async function writeSetting(key: string, value: string): Promise<void> {
  await invoke<null>("write_setting", { key, value });
}

export const languageSettingsCalls: LanguageSettingsCalls = { readLanguageSettings, writeSetting };
