// The counts over the Library, written with the locale's digit grouping. With `onOpen`, the theory, variable,
// gap and model counts open their tools on the Intelligence screen.
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey } from "../i18n/en";
import type { LibraryOverview } from "./libraryTypes";

export type OverviewTool = "theories" | "variables" | "gaps" | "models";

const STATS: ReadonlyArray<{ key: keyof LibraryOverview; label: MessageKey; tone: string; tool?: OverviewTool }> = [
  { key: "papers", label: "library.papers", tone: "blue" },
  { key: "theories", label: "library.theories", tone: "violet", tool: "theories" },
  { key: "variables", label: "library.variables", tone: "amber", tool: "variables" },
  { key: "gaps", label: "library.gaps", tone: "rose", tool: "gaps" },
  { key: "models", label: "library.models", tone: "green", tool: "models" },
];

const TOOL_TITLE: Record<OverviewTool, MessageKey> = {
  theories: "intelligence.theory",
  variables: "intelligence.variable",
  gaps: "intelligence.gap",
  models: "intelligence.model",
};

export function OverviewCards(props: { overview: LibraryOverview; onOpen?: (tool: OverviewTool) => void }) {
  const { t, preferences } = useLanguage();
  const format = new Intl.NumberFormat(preferences.uiLanguage);
  const { onOpen } = props;
  return (
    <section className="overview-grid" aria-label={t("library.overviewLabel")}>
      {STATS.map((stat) => {
        const tool = stat.tool;
        const content = (
          <>
            <span>{t(stat.label)}</span>
            <strong>{format.format(props.overview[stat.key])}</strong>
          </>
        );
        return tool !== undefined && onOpen !== undefined ? (
          <button
            key={stat.key}
            type="button"
            className={`stat-card ${stat.tone} stat-link`}
            title={t(TOOL_TITLE[tool])}
            onClick={() => onOpen(tool)}
          >
            {content}
          </button>
        ) : (
          <div key={stat.key} className={`stat-card ${stat.tone}`}>
            {content}
          </div>
        );
      })}
    </section>
  );
}
