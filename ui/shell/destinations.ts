// The five destinations of the sidebar, in order.
import type { MessageKey } from "../i18n/en";

export type Destination = "library" | "projects" | "intelligence" | "account" | "settings";

export const DESTINATIONS: ReadonlyArray<{ id: Destination; label: MessageKey; icon: string }> = [
  { id: "library", label: "nav.library", icon: "▤" },
  { id: "projects", label: "nav.projects", icon: "◇" },
  { id: "intelligence", label: "nav.intelligence", icon: "✦" },
  { id: "account", label: "nav.account", icon: "◎" },
  { id: "settings", label: "nav.settings", icon: "⚙" },
];
