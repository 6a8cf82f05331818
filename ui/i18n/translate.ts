// Looks a text up by key and fills its {placeholders}; unknown placeholders stay as written.
import { en, type MessageKey } from "./en";

export function t(key: MessageKey, values: Record<string, string | number> = {}): string {
  return en[key].replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole,
  );
}
