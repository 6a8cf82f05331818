// The literature matrix from the Intelligence screen: for a chosen project or collection. A paper's Research
// Card opens over it; closing the card loads the matrix again.
import { useState } from "react";
import { ResearchCardView } from "../card/ResearchCardView";
import { useLanguage } from "../i18n/LanguageContext";
import type { CollectionSummary } from "../library/libraryTypes";
import { LiteratureMatrix } from "../projects/LiteratureMatrix";
import type { ShowNotice } from "../shell/notice";
import type { OpenPaper } from "./openEvidence";
import { ToolHeader } from "./ToolHead";
import { useProjectChoices } from "./useProjectChoices";

interface MatrixToolProps {
  collections: readonly CollectionSummary[];
  onOpenPaper: OpenPaper;
  onNotice: ShowNotice;
}

export function MatrixTool(props: MatrixToolProps) {
  const { t } = useLanguage();
  const { onNotice } = props;
  // "project:<id>" or "collection:<id>"; empty until chosen.
  const [chosen, setChosen] = useState("");
  const projects = useProjectChoices(onNotice, "Unable to load the projects.", (found) => {
    const first = found.find((project) => !project.archived);
    setChosen((current) => (current === "" && first ? `project:${first.id}` : current));
  });
  const [cardPaperId, setCardPaperId] = useState<string | null>(null);
  const [version, setVersion] = useState(0);

  const [kind, id] = chosen.split(":") as [string, string | undefined];
  const project = kind === "project" ? projects?.find((entry) => entry.id === id) : undefined;
  const collection = kind === "collection" ? props.collections.find((entry) => entry.id === id) : undefined;

  return (
    <section className="content-card matrix-tool" aria-label={t("intelligence.matrix")}>
      <ToolHeader title="intelligence.matrix" description="intelligence.matrixDesc">
        <select value={chosen} aria-label={t("intelligence.matrixSource")} onChange={(event) => setChosen(event.target.value)}>
          <option value="">{t("intelligence.matrixChoose")}</option>
          {(projects ?? []).length > 0 && (
            <optgroup label={t("nav.projects")}>
              {(projects ?? []).map((entry) => (
                <option key={entry.id} value={`project:${entry.id}`}>
                  {entry.title}
                </option>
              ))}
            </optgroup>
          )}
          {props.collections.length > 0 && (
            <optgroup label={t("drawer.collections")}>
              {props.collections.map((entry) => (
                <option key={entry.id} value={`collection:${entry.id}`}>
                  {entry.name}
                </option>
              ))}
            </optgroup>
          )}
        </select>
      </ToolHeader>
      {project ? (
        <LiteratureMatrix
          source={{ projectId: project.id }}
          sourceName={project.title}
          version={version}
          onOpenPaper={props.onOpenPaper}
          onOpenCard={setCardPaperId}
          onNotice={onNotice}
        />
      ) : collection ? (
        <LiteratureMatrix
          source={{ collectionId: collection.id }}
          sourceName={collection.name}
          version={version}
          onOpenPaper={props.onOpenPaper}
          onOpenCard={setCardPaperId}
          onNotice={onNotice}
        />
      ) : (
        projects !== null && <p className="empty-line">{t("intelligence.matrixNone")}</p>
      )}
      {cardPaperId !== null && (
        <ResearchCardView
          paperId={cardPaperId}
          onClose={() => {
            setCardPaperId(null);
            setVersion((value) => value + 1);
          }}
          onOpenPaper={props.onOpenPaper}
          onNotice={onNotice}
        />
      )}
    </section>
  );
}
