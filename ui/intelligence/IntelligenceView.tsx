// The Intelligence screen: the four analysis tools to come, each with the Library's current count of what
// it will work on. No controls yet.
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey } from "../i18n/en";
import type { LibraryOverview } from "../library/libraryTypes";
import "./intelligence.css";

type ToolCount = keyof Pick<LibraryOverview, "theories" | "variables" | "gaps" | "models">;

const TOOLS: ReadonlyArray<{ title: MessageKey; count: ToolCount; description: MessageKey }> = [
  { title: "intelligence.theory", count: "theories", description: "intelligence.theoryDesc" },
  { title: "intelligence.variable", count: "variables", description: "intelligence.variableDesc" },
  { title: "intelligence.gap", count: "gaps", description: "intelligence.gapDesc" },
  { title: "intelligence.model", count: "models", description: "intelligence.modelDesc" },
];

export function IntelligenceView(props: { counts: LibraryOverview }) {
  const { t } = useLanguage();
  return (
    <div className="intelligence-grid">
      {TOOLS.map((tool) => (
        <article key={tool.count} className="content-card intelligence-card" data-testid={`intelligence-${tool.count}`}>
          <p className="feature-kicker">{t("intelligence.inLibrary", { count: String(props.counts[tool.count]) })}</p>
          <h2>{t(tool.title)}</h2>
          <p className="intelligence-desc">{t(tool.description)}</p>
          <span className="intelligence-pill">{t("intelligence.progress")}</span>
        </article>
      ))}
    </div>
  );
}
