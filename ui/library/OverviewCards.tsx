// The four counts over the Library, written with the locale's digit grouping.
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey } from "../i18n/en";
import type { LibraryOverview } from "./libraryTypes";

const STATS: ReadonlyArray<{ key: keyof LibraryOverview; label: MessageKey; tone: string }> = [
  { key: "papers", label: "library.papers", tone: "blue" },
  { key: "theories", label: "library.theories", tone: "violet" },
  { key: "variables", label: "library.variables", tone: "amber" },
  { key: "models", label: "library.models", tone: "green" },
];

export function OverviewCards(props: { overview: LibraryOverview }) {
  const { t, preferences } = useLanguage();
  const format = new Intl.NumberFormat(preferences.uiLanguage);
  return (
    <section className="overview-grid" aria-label={t("library.overviewLabel")}>
      {STATS.map((stat) => (
        <div key={stat.key} className={`stat-card ${stat.tone}`}>
          <span>{t(stat.label)}</span>
          <strong>{format.format(props.overview[stat.key])}</strong>
        </div>
      ))}
    </section>
  );
}
