// The gap finder: a project's candidate gaps from the core's rules and the researcher's own, listed by type
// with filters by type, status and words; each shows its boundary, why it matters, its confidence and the
// evidence behind it (page, snippet, View source), and is accepted, saved or rejected in place. Re-running
// the rules keeps every decision. Export writes the shown gaps as Markdown or CSV in the interface language.
import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import {
  chooseGapExportPath,
  deleteGap,
  exportGaps,
  findProjectGaps,
  GAP_STANCES,
  GAP_STATUSES,
  GAP_TYPES,
  listGaps,
  setGapStatus,
  type Gap,
  type GapEvidence,
  type GapExportFormat,
  type GapShownTexts,
  type GapStatus,
  type GapType,
} from "./gapCalls";
import { GAP_STANCE_LABEL, GAP_STATUS_LABEL, GAP_TYPE_LABEL, gapTexts, listIn, type GapLanguage } from "./gapTexts";
import { GapWriter } from "./GapWriter";
import { viewEvidence, type OpenPaper } from "./openEvidence";
import { ToolHeader } from "./ToolHead";
import { useProjectChoices } from "./useProjectChoices";
import "./gaps.css";

interface GapFinderViewProps {
  onOpenPaper: OpenPaper;
  onChanged: () => Promise<void>;
  onNotice: ShowNotice;
}

// A gap shows this many evidence items until asked for all: the first of each stance, then the others.
const EVIDENCE_SHOWN = 3;

function firstOfEachStance(items: readonly GapEvidence[]): GapEvidence[] {
  const firsts = GAP_STANCES.flatMap((stance) => items.find((item) => item.stance === stance) ?? []);
  const rest = items.filter((item) => !firsts.includes(item));
  return [...firsts, ...rest].slice(0, EVIDENCE_SHOWN);
}

const EXPORTS: ReadonlyArray<{ format: GapExportFormat; label: string }> = [
  { format: "markdown", label: "Markdown" },
  { format: "csv", label: "CSV" },
];

export function GapFinderView(props: GapFinderViewProps) {
  const { t, tn, preferences } = useLanguage();
  const { onNotice, onOpenPaper, onChanged } = props;
  const [projectId, setProjectId] = useState<string | null>(null);
  const projects = useProjectChoices(onNotice, "Unable to load the projects.", (found) =>
    setProjectId((current) => current ?? found.find((project) => !project.archived)?.id ?? found[0]?.id ?? null),
  );
  const [gaps, setGaps] = useState<Gap[] | null>(null);
  const [typeFilter, setTypeFilter] = useState<GapType | "">("");
  const [statusFilter, setStatusFilter] = useState<GapStatus | "">("");
  const [words, setWords] = useState("");
  const [busy, setBusy] = useState(false);
  const [writing, setWriting] = useState(false);
  const [openEvidence, setOpenEvidence] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    if (projectId === null) return;
    let live = true;
    setGaps(null);
    listGaps(projectId).then(
      (found) => live && setGaps(found),
      (error: unknown) => live && onNotice(errorText(error, "Unable to load the gaps."), "error"),
    );
    return () => {
      live = false;
    };
  }, [projectId, onNotice]);

  const locale = preferences.uiLanguage;
  const language: GapLanguage = useMemo(() => ({ t, tn, list: listIn(locale, t) }), [t, tn, locale]);
  const texts = useMemo(() => new Map((gaps ?? []).map((gap) => [gap.id, gapTexts(gap, language)])), [gaps, language]);
  const shown = useMemo(() => {
    const needle = words.trim().toLocaleLowerCase(locale);
    return (gaps ?? []).filter((gap) => {
      if (typeFilter !== "" && gap.gapType !== typeFilter) return false;
      if (statusFilter !== "" && gap.status !== statusFilter) return false;
      if (needle === "") return true;
      const text = texts.get(gap.id);
      return [text?.title, text?.description, text?.boundary].some((value) => value?.toLocaleLowerCase(locale).includes(needle));
    });
  }, [gaps, texts, typeFilter, statusFilter, words, locale]);
  const groups = useMemo(
    () => GAP_TYPES.map((type) => ({ type, gaps: shown.filter((gap) => gap.gapType === type) })).filter((group) => group.gaps.length > 0),
    [shown],
  );
  const byStatus = useMemo(() => {
    const counts: Record<GapStatus, number> = { candidate: 0, saved: 0, accepted: 0, rejected: 0 };
    for (const gap of gaps ?? []) counts[gap.status] += 1;
    return counts;
  }, [gaps]);

  const replace = useCallback((changed: Gap) => {
    setGaps((current) => (current ?? []).map((gap) => (gap.id === changed.id ? changed : gap)));
  }, []);

  async function find() {
    if (projectId === null) return;
    setBusy(true);
    try {
      const run = await findProjectGaps(projectId);
      setGaps(run.gaps);
      onNotice(t("gaps.found", { proposed: run.proposed, refreshed: run.refreshed, removed: run.removed, kept: run.kept }), "info");
      await onChanged();
    } catch (error) {
      onNotice(errorText(error, "Unable to find gaps."), "error");
    } finally {
      setBusy(false);
    }
  }

  async function decide(gap: Gap, status: GapStatus) {
    try {
      replace(await setGapStatus(gap.id, status));
    } catch (error) {
      onNotice(errorText(error, "Unable to change the gap."), "error");
    }
  }

  async function remove(gap: Gap) {
    try {
      await deleteGap(gap.id);
      setGaps((current) => (current ?? []).filter((each) => each.id !== gap.id));
      await onChanged();
    } catch (error) {
      onNotice(errorText(error, "Unable to change the gap."), "error");
    }
  }

  async function exportAs(format: GapExportFormat) {
    if (projectId === null) return;
    const project = projects?.find((each) => each.id === projectId);
    const extension = format === "markdown" ? ".md" : ".csv";
    try {
      const base = (project?.title ?? "gaps").replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ").trim().slice(0, 80) || "gaps";
      const chosen = await chooseGapExportPath(t("gaps.exportTitle"), `${base}${extension}`, format);
      if (chosen === null) return;
      const path = chosen.toLowerCase().endsWith(extension) ? chosen : `${chosen}${extension}`;
      const shownTexts: Record<string, GapShownTexts> = Object.fromEntries(shown.map((gap) => [gap.id, texts.get(gap.id) ?? gapTexts(gap, language)]));
      const labels: Record<string, string> = {
        heading: t("gaps.exportHeading"),
        "column.type": t("gaps.typeFilter"),
        "column.status": t("gaps.statusFilter"),
        "column.title": t("gaps.titleField"),
        "column.description": t("gaps.descriptionField"),
        "column.boundary": t("gaps.boundary"),
        "column.why": t("gaps.why"),
        "column.confidence": t("gaps.confidenceColumn"),
        "column.evidence": t("gaps.evidence"),
        page: t("gaps.exportPage"),
        ...Object.fromEntries(GAP_TYPES.map((type) => [`type.${type}`, t(GAP_TYPE_LABEL[type])])),
        ...Object.fromEntries(GAP_STATUSES.map((status) => [`status.${status}`, t(GAP_STATUS_LABEL[status])])),
        ...Object.fromEntries(GAP_STANCES.map((stance) => [`stance.${stance}`, t(GAP_STANCE_LABEL[stance])])),
      };
      await exportGaps(projectId, format, path, shown.map((gap) => gap.id), shownTexts, labels);
      onNotice(t("gaps.exported", { file: path.split(/[\\/]/).pop() ?? path }), "info");
    } catch (error) {
      onNotice(errorText(error, "Unable to export the gaps."), "error");
    }
  }

  const noSource = t("card.evidence.noSource");
  return (
    <section className="content-card gap-finder" aria-label={t("intelligence.gap")}>
      <ToolHeader title="intelligence.gap" description="gaps.desc">
        <select
          value={projectId ?? ""}
          aria-label={t("gaps.project")}
          disabled={projects === null || projects.length === 0}
          onChange={(event) => setProjectId(event.target.value === "" ? null : event.target.value)}
        >
          {projectId === null && <option value="">{t("gaps.chooseProject")}</option>}
          {(projects ?? []).map((project) => (
            <option key={project.id} value={project.id}>
              {project.title}
            </option>
          ))}
        </select>
        <button type="button" className="primary-action" disabled={projectId === null || busy} onClick={() => void find()}>
          {busy ? t("gaps.finding") : t("gaps.find")}
        </button>
      </ToolHeader>
      {projects !== null && projects.length === 0 ? (
        <p className="empty-line">{t("gaps.noProjects")}</p>
      ) : projectId === null || gaps === null ? (
        <div className="loading-state">
          <div className="spinner" aria-hidden="true" />
        </div>
      ) : (
        <>
          <div className="gap-bar">
            <select value={typeFilter} aria-label={t("gaps.typeFilter")} onChange={(event) => setTypeFilter(event.target.value as GapType | "")}>
              <option value="">{t("gaps.allTypes")}</option>
              {GAP_TYPES.map((type) => (
                <option key={type} value={type}>
                  {t(GAP_TYPE_LABEL[type])}
                </option>
              ))}
            </select>
            <select value={statusFilter} aria-label={t("gaps.statusFilter")} onChange={(event) => setStatusFilter(event.target.value as GapStatus | "")}>
              <option value="">{t("gaps.allStatuses")}</option>
              {GAP_STATUSES.map((status) => (
                <option key={status} value={status}>
                  {t(GAP_STATUS_LABEL[status])} ({byStatus[status]})
                </option>
              ))}
            </select>
            <input type="search" className="search-field" value={words} placeholder={t("gaps.filter")} aria-label={t("gaps.filter")} onChange={(event) => setWords(event.target.value)} />
            <span className="gap-count">{tn("gaps.count", shown.length)}</span>
            <span className="gap-spacer" />
            <button type="button" className="tertiary-action" aria-expanded={writing} onClick={() => setWriting(!writing)}>
              {t("gaps.write")}
            </button>
            <div className="gap-export" role="group" aria-label={t("gaps.export")}>
              <span>{t("gaps.export")}</span>
              {EXPORTS.map(({ format, label }) => (
                <button
                  key={format}
                  type="button"
                  className="tertiary-action"
                  disabled={shown.length === 0}
                  aria-label={t("gaps.exportAs", { format: label })}
                  onClick={() => void exportAs(format)}
                >
                  {label}
                </button>
              ))}
            </div>
          </div>
          {writing && (
            <GapWriter
              projectId={projectId}
              onAdded={async (gap) => {
                setGaps((current) => [gap, ...(current ?? [])]);
                setWriting(false);
                onNotice(t("gaps.added"), "info");
                await onChanged();
              }}
              onCancel={() => setWriting(false)}
              onNotice={onNotice}
            />
          )}
          {gaps.length === 0 ? (
            <p className="empty-line">{t("gaps.empty")}</p>
          ) : groups.length === 0 ? (
            <p className="empty-line">{t("gaps.noMatch")}</p>
          ) : (
            groups.map((group) => (
              <section key={group.type} className="gap-group" aria-label={t(GAP_TYPE_LABEL[group.type])}>
                <h3>
                  {t(GAP_TYPE_LABEL[group.type])} <small>{tn("gaps.count", group.gaps.length)}</small>
                </h3>
                <ul className="gap-list">
                  {group.gaps.map((gap) => {
                    const text = texts.get(gap.id) ?? gapTexts(gap, language);
                    const allShown = openEvidence.has(gap.id) || gap.evidence.length <= EVIDENCE_SHOWN;
                    const evidence = allShown ? gap.evidence : firstOfEachStance(gap.evidence);
                    return (
                      <li key={gap.id} className={`gap-item ${gap.status}`} data-gap-id={gap.id} data-rule={gap.rule ?? "own"}>
                        <div className="gap-item-head">
                          <h4>{text.title}</h4>
                          <span className={`gap-status ${gap.status}`}>{t(GAP_STATUS_LABEL[gap.status])}</span>
                          {gap.confidence !== null && (
                            <span className="gap-confidence" title={gap.verificationReminder === null ? undefined : t("gaps.verify")}>
                              {t("gaps.confidence", { value: Math.round(gap.confidence * 100) })}
                            </span>
                          )}
                        </div>
                        {text.description !== "" && <p className="gap-description">{text.description}</p>}
                        <dl className="gap-facts">
                          {text.boundary !== "" && (
                            <>
                              <dt>{t("gaps.boundary")}</dt>
                              <dd>{text.boundary}</dd>
                            </>
                          )}
                          {text.whyItMatters !== "" && (
                            <>
                              <dt>{t("gaps.why")}</dt>
                              <dd>{text.whyItMatters}</dd>
                            </>
                          )}
                        </dl>
                        {gap.origin === "own" && <p className="gap-note">{t("gaps.own")}</p>}
                        {gap.evidence.length === 0 ? (
                          <p className="gap-note">{t("gaps.noEvidence")}</p>
                        ) : (
                          <ul className="gap-evidence" aria-label={t("gaps.evidence")}>
                            {evidence.map((item) => (
                              <li key={`${item.evidenceId} ${item.stance}`}>
                                <span className={`gap-stance ${item.stance}`}>{t(GAP_STANCE_LABEL[item.stance])}</span>
                                <span className="gap-evidence-text">
                                  <strong>{item.paperTitle}</strong>
                                  {item.pageNumber !== null && <small> · {t("card.evidence.page", { page: item.pageNumber })}</small>}
                                  <q>{item.snippet ?? item.claim}</q>
                                </span>
                                {item.pageNumber !== null && (
                                  <button
                                    type="button"
                                    className="tertiary-action"
                                    onClick={() => void viewEvidence(item.paperId, item.evidenceId, onOpenPaper, onNotice, noSource)}
                                  >
                                    {t("card.evidence.viewSource")}
                                  </button>
                                )}
                              </li>
                            ))}
                            {gap.evidence.length > EVIDENCE_SHOWN && (
                              <li className="gap-evidence-more">
                                <button
                                  type="button"
                                  aria-expanded={allShown}
                                  onClick={() =>
                                    setOpenEvidence((current) => {
                                      const next = new Set(current);
                                      if (!next.delete(gap.id)) next.add(gap.id);
                                      return next;
                                    })
                                  }
                                >
                                  {allShown ? t("gaps.fewerEvidence") : t("gaps.allEvidence", { count: gap.evidence.length })}
                                </button>
                              </li>
                            )}
                          </ul>
                        )}
                        <div className="gap-actions">
                          {gap.status !== "accepted" && (
                            <button type="button" className="secondary-action" onClick={() => void decide(gap, "accepted")}>
                              {t("gaps.accept")}
                            </button>
                          )}
                          {gap.status === "candidate" && (
                            <button type="button" className="tertiary-action" onClick={() => void decide(gap, "saved")}>
                              {t("gaps.save")}
                            </button>
                          )}
                          {gap.status !== "rejected" && (
                            <button type="button" className="tertiary-action" onClick={() => void decide(gap, "rejected")}>
                              {t("gaps.reject")}
                            </button>
                          )}
                          {gap.status !== "candidate" && gap.origin === "rule" && !gap.edited && (
                            <button type="button" className="tertiary-action" onClick={() => void decide(gap, "candidate")}>
                              {t("gaps.reconsider")}
                            </button>
                          )}
                          {gap.origin === "own" && (
                            <button type="button" className="danger-action" onClick={() => void remove(gap)}>
                              {t("gaps.delete")}
                            </button>
                          )}
                        </div>
                      </li>
                    );
                  })}
                </ul>
              </section>
            ))
          )}
        </>
      )}
    </section>
  );
}
