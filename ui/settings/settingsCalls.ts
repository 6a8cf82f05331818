// The settings Settings reads and writes beyond the language preferences.
import { invoke } from "../bridge";

export function readOcrLanguages(): Promise<string[]> {
  return invoke<string[]>("read_ocr_languages");
}

export function writeOcrLanguages(value: string): Promise<null> {
  return invoke<null>("write_setting", { key: "ocr_languages", value });
}
