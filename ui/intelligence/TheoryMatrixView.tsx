// The theory matrix: theories down, papers across, each cell how the paper uses the theory (used, extended,
// tested, contradicted) and a link to the evidence behind it. For the whole Library or one project, sorted by
// use or by name. A theory opens its details: description, aliases, papers, rename and merge.
import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { EntityEditor } from "./EntityEditor";
import { listTheories, loadTheoryMatrix, mergeEntities, type Theory, type TheoryMatrix } from "./intelligenceCalls";
import { viewEvidence, type OpenPaper } from "./openEvidence";
import { ToolHead, type EntityOrder } from "./ToolHead";
import { sortByUse } from "./entityOrder";
import { USAGE_LABEL } from "./labels";

interface TheoryMatrixViewProps {
  onOpenPaper: OpenPaper;
  onChanged: () => Promise<void>;
  onNotice: ShowNotice;
}

export function TheoryMatrixView(props: TheoryMatrixViewProps) {
  const { t, tn, preferences } = useLanguage();
  const { onNotice, onOpenPaper, onChanged: onChangedProp } = props;
  const [projectId, setProjectId] = useState<string | null>(null);
  const [matrix, setMatrix] = useState<TheoryMatrix | null>(null);
  const [theories, setTheories] = useState<Theory[]>([]);
  const [order, setOrder] = useState<EntityOrder>("use");
  const [filter, setFilter] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [version, setVersion] = useState(0);

  useEffect(() => {
    let live = true;
    Promise.all([loadTheoryMatrix(projectId), listTheories(projectId)]).then(
      ([loaded, listed]) => {
        if (!live) return;
        setMatrix(loaded);
        setTheories(listed);
      },
      (error: unknown) => live && onNotice(errorText(error, "Unable to load the theory matrix."), "error"),
    );
    return () => {
      live = false;
    };
  }, [projectId, version, onNotice]);

  const changed = useCallback(async () => {
    setVersion((value) => value + 1);
    await onChangedProp();
  }, [onChangedProp]);

  const locale = preferences.uiLanguage;
  const rows = useMemo(() => {
    const needle = filter.trim().toLocaleLowerCase(locale);
    const listed = (matrix?.theories ?? []).filter(
      (theory) =>
        needle === "" ||
        [theory.name, ...theory.aliases].some((name) => name.toLocaleLowerCase(locale).includes(needle)),
    );
    return sortByUse(listed, order, locale);
  }, [matrix, filter, order, locale]);
  const cells = useMemo(() => new Map((matrix?.cells ?? []).map((cell) => [`${cell.theoryId} ${cell.paperId}`, cell])), [matrix]);
  const detail = theories.find((theory) => theory.id === selected) ?? null;

  async function merge(keepId: string, mergeIds: string[]) {
    try {
      await mergeEntities("theory", keepId, mergeIds);
      onNotice(t("intelligence.merged"), "info");
      await changed();
    } catch (error) {
      onNotice(errorText(error, "Unable to merge."), "error");
    }
  }

  const noSource = t("card.evidence.noSource");
  return (
    <section className="content-card theory-matrix-view" aria-label={t("intelligence.theory")}>
      <ToolHead
        title="intelligence.theory"
        description="intelligence.theoryDesc"
        filterLabel="intelligence.filterTheories"
        projectId={projectId}
        onProjectId={setProjectId}
        order={order}
        onOrder={setOrder}
        filter={filter}
        onFilter={setFilter}
        onNotice={onNotice}
      />
      {matrix === null ? (
        <div className="loading-state">
          <div className="spinner" aria-hidden="true" />
        </div>
      ) : matrix.theories.length === 0 ? (
        <p className="empty-line">{t("intelligence.noTheories")}</p>
      ) : (
        <div className="theory-scroller">
          <table className="theory-table">
            <thead>
              <tr>
                <th className="theory-corner" scope="col">
                  {tn("intelligence.theoryCount", rows.length)}
                </th>
                {matrix.papers.map((paper) => (
                  <th key={paper.paperId} scope="col" className="theory-paper" title={paper.title}>
                    <span>{paper.title}</span>
                    {paper.year !== null && <small>{paper.year}</small>}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((theory) => (
                <tr key={theory.id} className={theory.id === selected ? "selected" : undefined} data-theory-id={theory.id}>
                  <th scope="row" className="theory-name">
                    <button type="button" aria-expanded={theory.id === selected} onClick={() => setSelected(theory.id === selected ? null : theory.id)}>
                      <strong>{theory.name}</strong>
                      <small>{tn("intelligence.paperCount", theory.paperCount)}</small>
                    </button>
                  </th>
                  {matrix.papers.map((paper) => {
                    const cell = cells.get(`${theory.id} ${paper.paperId}`);
                    if (!cell) return <td key={paper.paperId} className="theory-cell" />;
                    const label = t(cell.usageType ? USAGE_LABEL[cell.usageType] : "intelligence.usage.linked");
                    return (
                      <td key={paper.paperId} className="theory-cell">
                        {cell.pageNumber !== null ? (
                          <button
                            type="button"
                            className={`usage-badge ${cell.usageType ?? "linked"}`}
                            title={cell.snippet ?? undefined}
                            aria-label={t("intelligence.cellSource", { usage: label, theory: theory.name, title: paper.title })}
                            onClick={() =>
                              onOpenPaper(paper.paperId, cell.pageNumber ?? 1, cell.snippet ? { snippet: cell.snippet, startOffset: null, endOffset: null } : undefined)
                            }
                          >
                            {label} ↗
                          </button>
                        ) : (
                          <span className={`usage-badge ${cell.usageType ?? "linked"}`}>{label}</span>
                        )}
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {detail && (
        <EntityEditor
          kind="theory"
          entity={{ id: detail.id, name: detail.name, description: detail.description, aliases: detail.aliases }}
          others={theories.filter((theory) => theory.id !== detail.id)}
          onChanged={changed}
          onMerge={(mergeIds) => void merge(detail.id, mergeIds)}
          onNotice={onNotice}
        >
          <p className="entity-usage">
            {(["used", "extended", "tested", "contradicted"] as const)
              .filter((usage) => detail.usage[usage] > 0)
              .map((usage) => `${t(USAGE_LABEL[usage])} ${detail.usage[usage]}`)
              .join(" · ")}
          </p>
          <ul className="entity-papers">
            {detail.papers.map((paper) => (
              <li key={paper.paperId}>
                <span className="entity-paper-title">
                  {paper.title}
                  {paper.year !== null && <small> · {paper.year}</small>}
                </span>
                {paper.usageType && <span className={`usage-badge ${paper.usageType}`}>{t(USAGE_LABEL[paper.usageType])}</span>}
                {paper.evidenceId !== null && (
                  <button
                    type="button"
                    className="tertiary-action"
                    onClick={() => void viewEvidence(paper.paperId, paper.evidenceId ?? "", onOpenPaper, onNotice, noSource)}
                  >
                    {t("card.evidence.viewSource")}
                  </button>
                )}
              </li>
            ))}
          </ul>
        </EntityEditor>
      )}
    </section>
  );
}
