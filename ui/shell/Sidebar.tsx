// The dark sidebar: brand, the five destinations and the runtime status at the bottom.
import { useLanguage } from "../i18n/LanguageContext";
import { DESTINATIONS, type Destination } from "./destinations";

export function Sidebar(props: { destination: Destination; desktopRuntime: boolean; onNavigate: (to: Destination) => void }) {
  const { t } = useLanguage();
  return (
    <aside className="sidebar">
      <div className="brand">
        <span className="brand-mark" aria-hidden="true">
          Q
        </span>
        <span className="brand-name">
          Quorv<span className="brand-accent">el</span>
        </span>
      </div>
      <nav className="main-nav" aria-label={t("app.navigation")}>
        {DESTINATIONS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            className={entry.id === props.destination ? "nav-item active" : "nav-item"}
            aria-current={entry.id === props.destination ? "page" : undefined}
            onClick={() => props.onNavigate(entry.id)}
          >
            <span className="nav-icon" aria-hidden="true">
              {entry.icon}
            </span>
            {t(entry.label)}
          </button>
        ))}
      </nav>
      <div className="sidebar-foot" data-testid="runtime-status">
        <span className={props.desktopRuntime ? "status-dot ready" : "status-dot"} />
        <div>
          <strong>{t(props.desktopRuntime ? "app.localReady" : "app.browserPreview")}</strong>
          <small>{t(props.desktopRuntime ? "app.localPrivacy" : "app.dbDisabled")}</small>
        </div>
      </div>
    </aside>
  );
}
