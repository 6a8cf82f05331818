// The Intelligence destination: tiles for the tools, each with the Library's count of what it works on and
// what it does, and the open tool: the theory matrix, the variable library, the literature matrix of a
// project or collection, the review of entities suggested from a paper's Research Card, the gap finder and
// the model builder.
// The Library's counters open the same tools.
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey, PluralKey } from "../i18n/en";
import type { CollectionSummary, LibraryOverview, LibraryPaper } from "../library/libraryTypes";
import type { ShowNotice } from "../shell/notice";
import { GapFinderView } from "./GapFinderView";
import { MatrixTool } from "./MatrixTool";
import { ModelBuilderView } from "./ModelBuilderView";
import { SuggestionsReview } from "./SuggestionsReview";
import { TheoryMatrixView } from "./TheoryMatrixView";
import { VariableLibraryView } from "./VariableLibraryView";
import type { OpenPaper } from "./openEvidence";
import "./intelligence.css";

export type IntelligenceTool = "theories" | "variables" | "matrix" | "suggestions" | "gaps" | "models";

interface Tile {
  id: IntelligenceTool | "models";
  title: MessageKey;
  description: MessageKey;
  count: keyof LibraryOverview | null;
  icon: string;
}

const TILES: readonly Tile[] = [
  { id: "theories", title: "intelligence.theory", description: "intelligence.theoryDesc", count: "theories", icon: "◈" },
  { id: "variables", title: "intelligence.variable", description: "intelligence.variableDesc", count: "variables", icon: "◆" },
  { id: "matrix", title: "intelligence.matrix", description: "intelligence.matrixDesc", count: "projects", icon: "▦" },
  { id: "suggestions", title: "intelligence.suggestions", description: "intelligence.suggestionsDesc", count: null, icon: "✧" },
  { id: "gaps", title: "intelligence.gap", description: "intelligence.gapDesc", count: "gaps", icon: "◌" },
  { id: "models", title: "intelligence.model", description: "intelligence.modelDesc", count: "models", icon: "⬡" },
];

const BUILT = new Set<string>(["theories", "variables", "matrix", "suggestions", "gaps", "models"]);

// Counts are plain decimal numbers, without digit grouping.
function countText(
  key: keyof LibraryOverview,
  count: number,
  t: (key: MessageKey, values: Record<string, string>) => string,
  tn: (key: PluralKey, count: number, values: Record<string, string>) => string,
): string {
  const values = { count: String(count) };
  if (key === "theories") return tn("intelligence.countTheories", count, values);
  if (key === "variables") return tn("intelligence.countVariables", count, values);
  if (key === "projects") return tn("intelligence.countProjects", count, values);
  if (key === "gaps") return tn("intelligence.countGaps", count, values);
  return t("intelligence.inLibrary", values);
}

interface IntelligenceViewProps {
  counts: LibraryOverview;
  tool: IntelligenceTool | null;
  papers: readonly LibraryPaper[];
  collections: readonly CollectionSummary[];
  onTool: (tool: IntelligenceTool | null) => void;
  onOpenPaper: OpenPaper;
  onLibraryChanged: () => Promise<void>;
  onNotice: ShowNotice;
}

export function IntelligenceView(props: IntelligenceViewProps) {
  const { t, tn } = useLanguage();
  const { tool } = props;
  if (tool !== null) {
    return (
      <div className="intelligence-tool">
        <button type="button" className="project-back" onClick={() => props.onTool(null)}>
          ← {t("intelligence.all")}
        </button>
        {tool === "theories" ? (
          <TheoryMatrixView onOpenPaper={props.onOpenPaper} onChanged={props.onLibraryChanged} onNotice={props.onNotice} />
        ) : tool === "variables" ? (
          <VariableLibraryView onOpenPaper={props.onOpenPaper} onChanged={props.onLibraryChanged} onNotice={props.onNotice} />
        ) : tool === "gaps" ? (
          <GapFinderView onOpenPaper={props.onOpenPaper} onChanged={props.onLibraryChanged} onNotice={props.onNotice} />
        ) : tool === "models" ? (
          <ModelBuilderView papers={props.papers} onChanged={props.onLibraryChanged} onNotice={props.onNotice} />
        ) : tool === "matrix" ? (
          <MatrixTool collections={props.collections} onOpenPaper={props.onOpenPaper} onNotice={props.onNotice} />
        ) : (
          <SuggestionsReview
            papers={props.papers}
            onOpenPaper={props.onOpenPaper}
            onAccepted={props.onLibraryChanged}
            onOpenTool={props.onTool}
            onNotice={props.onNotice}
          />
        )}
      </div>
    );
  }
  return (
    <div className="intelligence-grid">
      {TILES.map((tile) => {
        const built = BUILT.has(tile.id);
        return (
          <article key={tile.id} className={built ? "content-card intelligence-card built" : "content-card intelligence-card"} data-testid={`intelligence-${tile.id}`}>
            <div className="intelligence-card-head">
              <span className="intelligence-icon" aria-hidden="true">
                {tile.icon}
              </span>
              {tile.count !== null && <p className="feature-kicker">{countText(tile.count, props.counts[tile.count], t, tn)}</p>}
            </div>
            <h2>{t(tile.title)}</h2>
            <p className="intelligence-desc">{t(tile.description)}</p>
            {built ? (
              <button type="button" className="secondary-action" onClick={() => props.onTool(tile.id as IntelligenceTool)}>
                {t("intelligence.open", { tool: t(tile.title) })} →
              </button>
            ) : (
              <span className="intelligence-pill">{t("intelligence.progress")}</span>
            )}
          </article>
        );
      })}
    </div>
  );
}
