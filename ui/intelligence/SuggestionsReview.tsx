// The review of what a paper's Research Card suggests: theories, variables, methods, contexts, findings and
// relationships read from its lines, each with the line and evidence behind it. Nothing is written until the
// researcher accepts one or all of them, as they stand or edited, or merged into an existing entity.
import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText } from "../bridge/errors";
import { isFieldKey } from "../card/cardSections";
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey } from "../i18n/en";
import type { LibraryPaper } from "../library/libraryTypes";
import type { ShowNotice } from "../shell/notice";
import type { IntelligenceTool } from "./IntelligenceView";
import {
  acceptEntitySuggestions,
  listTheories,
  listVariables,
  suggestCardEntities,
  type Suggestion,
  type SuggestionKind,
} from "./intelligenceCalls";
import { viewEvidence, type OpenPaper } from "./openEvidence";
import { SuggestionEditor, type Existing } from "./SuggestionEditor";
import { pickPapers } from "./suggestionFacts";
import { ToolHeader } from "./ToolHead";

const PICK_LIMIT = 200;

export const KIND_LABEL: Record<SuggestionKind, MessageKey> = {
  theory: "intelligence.kind.theory",
  variable: "intelligence.kind.variable",
  method: "intelligence.kind.method",
  context: "intelligence.kind.context",
  finding: "intelligence.kind.finding",
  relationship: "intelligence.kind.relationship",
};

interface SuggestionsReviewProps {
  papers: readonly LibraryPaper[];
  onOpenPaper: OpenPaper;
  onAccepted: () => Promise<void>;
  onOpenTool: (tool: IntelligenceTool) => void;
  onNotice: ShowNotice;
}

export function SuggestionsReview(props: SuggestionsReviewProps) {
  const { t, preferences } = useLanguage();
  const { onNotice, onOpenPaper } = props;
  const [search, setSearch] = useState("");
  const [paperId, setPaperId] = useState("");
  const [suggestions, setSuggestions] = useState<Suggestion[] | null>(null);
  const [existing, setExisting] = useState<Existing>({ theory: [], variable: [] });
  const [busy, setBusy] = useState(false);
  const [acceptedAny, setAcceptedAny] = useState(false);

  const choices = useMemo(
    () => pickPapers(props.papers, search, preferences.uiLanguage).slice(0, PICK_LIMIT),
    [props.papers, search, preferences.uiLanguage],
  );
  const paper = props.papers.find((entry) => entry.id === paperId);

  const loadExisting = useCallback(async () => {
    const [theories, variables] = await Promise.all([listTheories(null), listVariables(null)]);
    setExisting({
      theory: theories.map(({ id, name }) => ({ id, name })),
      variable: variables.map(({ id, name }) => ({ id, name })),
    });
  }, []);

  useEffect(() => {
    setSuggestions(null);
    setAcceptedAny(false);
  }, [paperId]);

  async function suggest() {
    if (paperId === "") return;
    setBusy(true);
    try {
      const [found] = await Promise.all([suggestCardEntities(paperId), loadExisting()]);
      setSuggestions(found.suggestions);
    } catch (error) {
      onNotice(errorText(error, "Unable to read suggestions from the Research Card."), "error");
    } finally {
      setBusy(false);
    }
  }

  async function accept(chosen: readonly Suggestion[]) {
    if (chosen.length === 0) return;
    setBusy(true);
    try {
      const outcome = await acceptEntitySuggestions(paperId, chosen);
      const linked = Object.values(outcome.linked).reduce((sum, count) => sum + count, 0);
      const created = Object.values(outcome.created).reduce((sum, count) => sum + count, 0);
      onNotice(t("intelligence.accepted", { linked, created }), "info");
      const keys = new Set(chosen.map((suggestion) => suggestion.key));
      setSuggestions((current) => (current ?? []).filter((suggestion) => !keys.has(suggestion.key)));
      setAcceptedAny(true);
      await Promise.all([props.onAccepted(), loadExisting()]);
    } catch (error) {
      onNotice(errorText(error, "Unable to accept the suggestions."), "error");
    } finally {
      setBusy(false);
    }
  }

  const replace = (next: Suggestion) =>
    setSuggestions((current) => (current ?? []).map((suggestion) => (suggestion.key === next.key ? next : suggestion)));
  const dismiss = (key: string) => setSuggestions((current) => (current ?? []).filter((suggestion) => suggestion.key !== key));
  const noSource = t("card.evidence.noSource");

  return (
    <section className="content-card suggestions-review" aria-label={t("intelligence.suggestions")}>
      <ToolHeader title="intelligence.suggestions" description="intelligence.suggestionsDesc" />
      <div className="suggest-paper">
        <input
          type="search"
          className="search-field"
          value={search}
          placeholder={t("library.search")}
          aria-label={t("intelligence.findPaper")}
          onChange={(event) => setSearch(event.target.value)}
        />
        <select value={paperId} aria-label={t("intelligence.paper")} onChange={(event) => setPaperId(event.target.value)}>
          <option value="">{t("intelligence.choosePaper")}</option>
          {paper && !choices.includes(paper) && <option value={paper.id}>{paper.title}</option>}
          {choices.map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.title}
            </option>
          ))}
        </select>
        <button type="button" className="primary-action" disabled={busy || paperId === ""} onClick={() => void suggest()}>
          {t("intelligence.suggest")}
        </button>
      </div>

      {suggestions !== null && (
        <>
          <div className="suggest-bar">
            <strong>{t("intelligence.suggestionCount", { count: suggestions.length })}</strong>
            {acceptedAny && (
              <span className="suggest-links">
                <button type="button" className="link-action" onClick={() => props.onOpenTool("theories")}>
                  {t("intelligence.theory")} →
                </button>
                <button type="button" className="link-action" onClick={() => props.onOpenTool("variables")}>
                  {t("intelligence.variable")} →
                </button>
              </span>
            )}
            <button
              type="button"
              className="primary-action"
              disabled={busy || suggestions.length === 0}
              onClick={() => void accept(suggestions)}
            >
              {t("intelligence.acceptAll")}
            </button>
          </div>
          {suggestions.length === 0 ? (
            <p className="empty-line">{t(acceptedAny ? "intelligence.allReviewed" : "intelligence.noSuggestions")}</p>
          ) : (
            <ul className="suggestion-list">
              {suggestions.map((suggestion) => (
                <li key={suggestion.key} className={`suggestion ${suggestion.kind}`} data-kind={suggestion.kind}>
                  <header className="suggestion-head">
                    <span className={`kind-pill ${suggestion.kind}`}>{t(KIND_LABEL[suggestion.kind])}</span>
                    <span className={suggestion.source === "ai" ? "matrix-origin ai" : "matrix-origin own"}>
                      {t(suggestion.source === "ai" ? "matrix.ai" : "matrix.own")}
                    </span>
                    {suggestion.inferred && <span className="card-fact inferred">{t("card.fact.inferred")}</span>}
                    {suggestion.existing && <span className="project-pill">{t("intelligence.alreadyLinked")}</span>}
                    {isFieldKey(suggestion.fieldKey) && <small className="muted">{t(`card.field.${suggestion.fieldKey}`)}</small>}
                  </header>
                  <blockquote className="suggestion-line">{suggestion.line}</blockquote>
                  <SuggestionEditor suggestion={suggestion} existing={existing} onChange={replace} />
                  <div className="suggestion-actions">
                    {suggestion.evidenceId !== null && (
                      <button
                        type="button"
                        className="tertiary-action"
                        onClick={() => void viewEvidence(paperId, suggestion.evidenceId ?? "", onOpenPaper, onNotice, noSource)}
                      >
                        {t("card.evidence.viewSource")}
                      </button>
                    )}
                    <button type="button" className="tertiary-action" onClick={() => dismiss(suggestion.key)}>
                      {t("intelligence.dismiss")}
                    </button>
                    <button type="button" className="secondary-action" disabled={busy} onClick={() => void accept([suggestion])}>
                      {t("intelligence.accept")}
                    </button>
                  </div>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
