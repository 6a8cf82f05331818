// The variable library: every variable with its aliases, definition and roles across papers ("IV in 7, DV
// in 3"); opened, its measurement scales, study contexts, papers (role, scale, evidence) and the
// relationships it takes part in, with rename, definition and merge.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { EntityEditor } from "./EntityEditor";
import { sortByUse } from "./entityOrder";
import {
  listVariables,
  mergeEntities,
  VARIABLE_ROLES,
  type Relationship,
  type Variable,
} from "./intelligenceCalls";
import { viewEvidence, type OpenPaper } from "./openEvidence";
import { DIRECTION_LABEL, RELATIONSHIP_LABEL, ROLE_LABEL, SIGNIFICANCE_LABEL } from "./labels";
import { ToolHead, type EntityOrder } from "./ToolHead";

interface VariableLibraryViewProps {
  onOpenPaper: OpenPaper;
  onChanged: () => Promise<void>;
  onNotice: ShowNotice;
}

export function VariableLibraryView(props: VariableLibraryViewProps) {
  const { t, tn, preferences } = useLanguage();
  const { onNotice, onOpenPaper, onChanged } = props;
  const [projectId, setProjectId] = useState<string | null>(null);
  const [variables, setVariables] = useState<Variable[] | null>(null);
  const [order, setOrder] = useState<EntityOrder>("use");
  const [filter, setFilter] = useState("");
  const [openId, setOpenId] = useState<string | null>(null);
  const [version, setVersion] = useState(0);

  useEffect(() => {
    let live = true;
    listVariables(projectId).then(
      (found) => live && setVariables(found),
      (error: unknown) => live && onNotice(errorText(error, "Unable to load the variables."), "error"),
    );
    return () => {
      live = false;
    };
  }, [projectId, version, onNotice]);

  const changed = useCallback(async () => {
    setVersion((value) => value + 1);
    await onChanged();
  }, [onChanged]);

  const locale = preferences.uiLanguage;
  const listed = useMemo(() => {
    const needle = filter.trim().toLocaleLowerCase(locale);
    const matching = (variables ?? []).filter(
      (variable) =>
        needle === "" ||
        [variable.name, ...variable.aliases, variable.definition ?? ""].some((text) => text.toLocaleLowerCase(locale).includes(needle)),
    );
    return sortByUse(matching, order, locale);
  }, [variables, filter, order, locale]);

  async function merge(keepId: string, mergeIds: string[]) {
    try {
      await mergeEntities("variable", keepId, mergeIds);
      onNotice(t("intelligence.merged"), "info");
      await changed();
    } catch (error) {
      onNotice(errorText(error, "Unable to merge."), "error");
    }
  }

  const roleSummary = (variable: Variable) =>
    VARIABLE_ROLES.filter((role) => variable.roles[role] > 0)
      .map((role) => t("intelligence.roleIn", { role: t(ROLE_LABEL[role]), count: variable.roles[role] }))
      .join(" · ");
  const noSource = t("card.evidence.noSource");
  const source = (paperId: string, evidenceId: string | null) =>
    evidenceId !== null && (
      <button type="button" className="tertiary-action" onClick={() => void viewEvidence(paperId, evidenceId, onOpenPaper, onNotice, noSource)}>
        {t("card.evidence.viewSource")}
      </button>
    );

  return (
    <section className="content-card variable-library" aria-label={t("intelligence.variable")}>
      <ToolHead
        title="intelligence.variable"
        description="intelligence.variableDesc"
        filterLabel="intelligence.filterVariables"
        projectId={projectId}
        onProjectId={setProjectId}
        order={order}
        onOrder={setOrder}
        filter={filter}
        onFilter={setFilter}
        onNotice={onNotice}
      />
      {variables === null ? (
        <div className="loading-state">
          <div className="spinner" aria-hidden="true" />
        </div>
      ) : listed.length === 0 ? (
        <p className="empty-line">{t(variables.length === 0 ? "intelligence.noVariables" : "intelligence.noMatch")}</p>
      ) : (
        <ul className="variable-list">
          {listed.map((variable) => {
            const open = variable.id === openId;
            return (
              <li key={variable.id} className={open ? "variable-item open" : "variable-item"} data-variable-id={variable.id}>
                <button type="button" className="variable-summary" aria-expanded={open} onClick={() => setOpenId(open ? null : variable.id)}>
                  <span className="variable-name">
                    <strong>{variable.name}</strong>
                    {variable.aliases.map((alias) => (
                      <span key={alias} className="alias-pill">
                        {alias}
                      </span>
                    ))}
                  </span>
                  <span className="variable-roles">{roleSummary(variable)}</span>
                  <span className="variable-count">{tn("intelligence.paperCount", variable.paperCount)}</span>
                  {variable.definition && <span className="variable-definition">{variable.definition}</span>}
                </button>
                {open && (
                  <EntityEditor
                    kind="variable"
                    entity={{ id: variable.id, name: variable.name, description: variable.definition, aliases: variable.aliases }}
                    others={(variables ?? []).filter((other) => other.id !== variable.id)}
                    onChanged={changed}
                    onMerge={(mergeIds) => void merge(variable.id, mergeIds)}
                    onNotice={onNotice}
                  >
                    <dl className="variable-facts">
                      <dt>{t("intelligence.scales")}</dt>
                      <dd>{variable.scales.length === 0 ? "—" : variable.scales.join("; ")}</dd>
                      <dt>{t("intelligence.contexts")}</dt>
                      <dd>
                        {variable.contexts.length === 0
                          ? "—"
                          : variable.contexts.map((context) => `${context.name} (${context.paperCount})`).join("; ")}
                      </dd>
                    </dl>
                    <h4>{tn("intelligence.paperCount", variable.papers.length)}</h4>
                    <ul className="entity-papers">
                      {variable.papers.map((paper) => (
                        <li key={`${paper.paperId} ${paper.role}`}>
                          <span className="entity-paper-title">
                            {paper.title}
                            {paper.year !== null && <small> · {paper.year}</small>}
                          </span>
                          <span className={`role-pill ${paper.role}`}>{t(ROLE_LABEL[paper.role])}</span>
                          {paper.scale && <small className="muted">{paper.scale}</small>}
                          {source(paper.paperId, paper.evidenceId)}
                        </li>
                      ))}
                    </ul>
                    <h4>{tn("intelligence.relationshipCount", variable.relationships.length)}</h4>
                    {variable.relationships.length > 0 && (
                      <ul className="relationship-list">
                        {variable.relationships.map((relation) => (
                          <RelationshipLine key={relation.id} relation={relation} source={source(relation.paperId, relation.evidenceId)} />
                        ))}
                      </ul>
                    )}
                  </EntityEditor>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

function RelationshipLine(props: { relation: Relationship; source: ReactNode }) {
  const { t } = useLanguage();
  const { relation } = props;
  return (
    <li className="relationship" data-relationship-id={relation.id}>
      <span className="relationship-path">
        {relation.hypothesisCode && <span className="hypothesis-code">{relation.hypothesisCode}</span>}
        <strong>{relation.fromName}</strong>
        <span aria-hidden="true"> → </span>
        <strong>{relation.toName}</strong>
      </span>
      <span className="relationship-facts">
        {t(RELATIONSHIP_LABEL[relation.relationshipType])} · {t(DIRECTION_LABEL[relation.direction])} ·{" "}
        <span className={`significance ${relation.significance}`}>{t(SIGNIFICANCE_LABEL[relation.significance])}</span>
      </span>
      <small className="muted relationship-paper">{relation.paperTitle}</small>
      {props.source}
    </li>
  );
}
