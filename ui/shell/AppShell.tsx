// The fixed frame of the interface: sidebar with brand, navigation and runtime status, the workspace header,
// the notice bar and the drop overlay. Inside a shell it reads the language preferences at start, which is
// also the interface's first call to the core.
import { useEffect, useState } from "react";
import { BridgeError, inShell } from "../bridge";
import { onDragDrop } from "../bridge/services";
import { t } from "../i18n/translate";
import type { MessageKey } from "../i18n/en";
import { readLanguageSettings, type LanguagePreferences } from "./shellCalls";

type Destination = "library" | "projects" | "intelligence" | "account" | "settings";

const DESTINATIONS: ReadonlyArray<{ id: Destination; label: MessageKey; icon: string }> = [
  { id: "library", label: "nav.library", icon: "▤" },
  { id: "projects", label: "nav.projects", icon: "◇" },
  { id: "intelligence", label: "nav.intelligence", icon: "✦" },
  { id: "account", label: "nav.account", icon: "◎" },
  { id: "settings", label: "nav.settings", icon: "⚙" },
];

function messageOf(error: unknown, fallback: string): string {
  return error instanceof BridgeError ? error.message : fallback;
}

export function AppShell() {
  const [destination, setDestination] = useState<Destination>("library");
  const [languages, setLanguages] = useState<LanguagePreferences | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [dragActive, setDragActive] = useState(false);

  useEffect(() => {
    if (!inShell) return;
    let live = true;
    readLanguageSettings().then(
      (preferences) => live && setLanguages(preferences),
      (error: unknown) => live && setNotice(messageOf(error, "Unable to read the language preferences.")),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!inShell) return;
    let unlisten: (() => void) | null = null;
    let live = true;
    onDragDrop((event) => setDragActive(event.type === "over")).then(
      (stop) => (live ? (unlisten = stop) : stop()),
      (error: unknown) => live && setNotice(messageOf(error, "Unable to enable PDF drag and drop.")),
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const current = DESTINATIONS.find((entry) => entry.id === destination) ?? DESTINATIONS[0]!;

  return (
    <div className={dragActive ? "app-shell drag-active" : "app-shell"}>
      <aside className="sidebar">
        <div className="brand">
          <span className="brand-mark">Q</span>
          <span className="brand-name">
            Quor<span className="brand-accent">vel</span>
          </span>
        </div>
        <nav className="main-nav" aria-label="Primary navigation">
          {DESTINATIONS.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={entry.id === destination ? "nav-item active" : "nav-item"}
              onClick={() => setDestination(entry.id)}
            >
              <span className="nav-icon" aria-hidden="true">
                {entry.icon}
              </span>
              {t(entry.label)}
            </button>
          ))}
        </nav>
        <div className="sidebar-foot" data-testid="runtime-status">
          <span className={inShell ? "status-dot ready" : "status-dot"} />
          <div>
            <strong>{t(inShell ? "app.localReady" : "app.browserPreview")}</strong>
            <small>{t(inShell ? "app.localPrivacy" : "app.dbDisabled")}</small>
          </div>
        </div>
      </aside>
      <main className="workspace">
        <header className="topbar">
          <div>
            <p className="feature-kicker">{t("app.tagline")}</p>
            <h1>{t(current.label)}</h1>
          </div>
        </header>
        {notice !== null && (
          <div className="notice" role="status">
            <span>{notice}</span>
            <button type="button" aria-label="Dismiss" onClick={() => setNotice(null)}>
              ×
            </button>
          </div>
        )}
        <section className="content-card" data-testid="language-settings">
          {inShell ? (
            languages === null ? (
              <div className="spinner" aria-label="Loading" />
            ) : (
              <dl className="language-list">
                <dt>Interface language</dt>
                <dd data-testid="ui-language">{languages.uiLanguage}</dd>
                <dt>AI input language</dt>
                <dd data-testid="ai-input-language">{languages.aiInputLanguage}</dd>
                <dt>AI output language</dt>
                <dd data-testid="ai-output-language">{languages.aiOutputLanguage}</dd>
              </dl>
            )
          ) : (
            <p className="empty-state">{t("app.dbDisabled")}</p>
          )}
        </section>
      </main>
      {dragActive && <div className="drop-overlay">Drop PDFs or folders to import</div>}
    </div>
  );
}
