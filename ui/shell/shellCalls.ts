// The commands the app shell frame calls.
import { invoke } from "../bridge";

export interface LanguagePreferences {
  uiLanguage: string;
  aiInputLanguage: string;
  aiOutputLanguage: string;
}

export function readLanguageSettings(): Promise<LanguagePreferences> {
  return invoke<LanguagePreferences>("read_language_settings");
}
