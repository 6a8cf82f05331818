// The Research Card of one paper over the whole window: section navigation, the fields of the active
// section with the AI panel, and the evidence behind the selected field. Every action reloads card and
// evidence on success; a field edited and not yet saved keeps its text across those reloads, an analysis
// that could replace it asks first, and so does closing the card. Outcomes go to the notice line.
import { useCallback, useEffect, useRef, useState } from "react";
import { BridgeError } from "../bridge";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import { confirmWarning } from "../library/libraryCalls";
import { useModal } from "../shell/useModal";
import { onEvidenceChange } from "../shell/evidenceChanges";
import type { MessageKey } from "../i18n/en";
import { AiPanel } from "./AiPanel";
import {
  analyzePageRange,
  cancelCardAnalysis,
  closeCardAnalysisSession,
  linkEvidenceToField,
  listPaperEvidence,
  loadCardPaper,
  loadCurrentCard,
  saveCardField,
  setEvidenceStatus,
  undoCardAnalysis,
  type CardPaper,
  type EvidenceItem,
  type EvidenceStatus,
  type ResearchCard,
} from "./cardCalls";
import {
  defaultPageRange,
  evidenceForField,
  FIELD_KEYS,
  fieldLabelKey,
  filledFieldCount,
  linkedEvidenceCount,
  SECTIONS,
  sectionLabelKey,
  sectionOf,
  verifiedEvidenceCount,
  type FieldKey,
  type SectionId,
} from "./cardSections";
import { EvidencePanel } from "./EvidencePanel";
import { FieldCard } from "./FieldCard";
import { newId } from "./newId";
import type { ShowNotice } from "../shell/notice";
import "./card.css";

interface ResearchCardViewProps {
  paperId: string;
  onClose: () => void;
  // A string highlights search terms; a snippet with its offsets marks that one stretch ("View source").
  onOpenPaper: (
    paperId: string,
    pageNumber: number,
    highlight?: string | { snippet: string; startOffset: number | null; endOffset: number | null },
  ) => void;
  onNotice: ShowNotice;
}


const CARD_STATUS: Record<string, MessageKey> = {
  not_started: "card.status.notStarted",
  pending: "card.status.pending",
  extracting: "card.status.extracting",
  ready: "card.status.ready",
  failed: "card.status.failed",
};

interface RunningAnalysis {
  runId: string;
  aborted: boolean;
}

function fieldTextsOf(card: ResearchCard): Record<FieldKey, string> {
  const texts = {} as Record<FieldKey, string>;
  for (const key of FIELD_KEYS) {
    const value = card.content[key];
    texts[key] = typeof value === "string" ? value : "";
  }
  return texts;
}

export function ResearchCardView({ paperId, onClose, onOpenPaper, onNotice }: ResearchCardViewProps) {
  const { t, tn, preferences } = useLanguage();
  const root = useRef<HTMLDivElement>(null);
  const [paper, setPaper] = useState<CardPaper | null>(null);
  const [card, setCard] = useState<ResearchCard | null>(null);
  const [evidence, setEvidence] = useState<EvidenceItem[]>([]);
  const [activeSection, setActiveSection] = useState<SectionId>("scope");
  const [selectedField, setSelectedField] = useState<FieldKey>("researchPurpose");
  const [fieldTexts, setFieldTexts] = useState<Record<string, string>>({});
  // The texts as last loaded: a field whose text differs from its saved one has unsaved edits.
  const savedTexts = useRef<Record<string, string>>({});
  const [savingField, setSavingField] = useState<FieldKey | null>(null);
  const [firstPage, setFirstPage] = useState("1");
  const [lastPage, setLastPage] = useState("12");
  const [running, setRunning] = useState(false);
  const [startedAt, setStartedAt] = useState(0);
  const analysis = useRef<RunningAnalysis | null>(null);
  // The core remembers the last unsuccessful request's key under this view's session.
  const [sessionId] = useState(newId);

  // Keep the latest callbacks for work that outlives a render (a run that ends after the view closed).
  const noticeRef = useRef(onNotice);
  noticeRef.current = onNotice;
  const report = useCallback<ShowNotice>((text, kind) => noticeRef.current(text, kind), []);
  const textRef = useRef(t);
  textRef.current = t;

  // `replace` names the fields whose edits give way to the stored text (the one just saved; after an
  // analysis or its undo the fields whose stored text changed); every other edited field keeps its text.
  const reload = useCallback(
    async (replace: "all" | "none" | "changed" | FieldKey = "all") => {
      const [loadedCard, loadedEvidence] = await Promise.all([loadCurrentCard(paperId), listPaperEvidence(paperId)]);
      const loaded = fieldTextsOf(loadedCard);
      const before = savedTexts.current;
      savedTexts.current = loaded;
      setCard(loadedCard);
      setFieldTexts((current) => {
        if (replace === "all") return loaded;
        const next: Record<string, string> = { ...loaded };
        for (const key of FIELD_KEYS) {
          const edited = current[key] !== undefined && current[key] !== (before[key] ?? "");
          const storedChanged = loaded[key] !== (before[key] ?? "");
          if (edited && key !== replace && !(replace === "changed" && storedChanged)) next[key] = current[key]!;
        }
        return next;
      });
      setEvidence(loadedEvidence);
    },
    [paperId],
  );

  // Load when the view opens and whenever the paper changes; a change of paper or closing cancels a run.
  useEffect(() => {
    let live = true;
    setFirstPage("1");
    setLastPage("12");
    setCard(null);
    Promise.all([loadCardPaper(paperId), reload()])
      .then(([loadedPaper]) => {
        if (!live) return;
        setPaper(loadedPaper);
        const range = defaultPageRange(loadedPaper.pageCount);
        setFirstPage(String(range.firstPage));
        setLastPage(String(range.lastPage));
      })
      .catch((error: unknown) => live && report(errorText(error, textRef.current("card.error.load")), "error"));
    return () => {
      live = false;
      cancelRunning();
    };
  }, [paperId, reload, report]);

  useEffect(() => () => void closeCardAnalysisSession(sessionId).catch(() => undefined), [sessionId]);

  // Evidence saved in the reader opened over this card shows here at once; edited fields keep their text.
  useEffect(
    () =>
      onEvidenceChange((changed) => {
        if (changed !== paperId) return;
        reload("none").catch((error: unknown) => report(errorText(error, textRef.current("card.error.load")), "error"));
      }),
    [paperId, reload, report],
  );

  function cancelRunning() {
    const run = analysis.current;
    if (!run || run.aborted) return;
    run.aborted = true;
    void cancelCardAnalysis(run.runId).catch(() => undefined);
  }

  const chooseSection = (id: SectionId) => {
    setActiveSection(id);
    setSelectedField(sectionOf(id).fields[0]!);
  };

  const saveField = async (field: FieldKey) => {
    setSavingField(field);
    try {
      await saveCardField(paperId, field, fieldTexts[field] ?? "");
      await reload(field);
      report(t("card.notice.saved"), "info");
    } catch (error) {
      report(errorText(error, "Unable to save the Research Card field."), "error");
    } finally {
      setSavingField(null);
    }
  };

  const editedFields = FIELD_KEYS.filter((key) => (fieldTexts[key] ?? "") !== (savedTexts.current[key] ?? ""));
  const editedNames = editedFields.map((key) => t(fieldLabelKey(key))).join(", ");

  const analyze = async () => {
    if (analysis.current) return;
    const run: RunningAnalysis = { runId: newId(), aborted: false };
    analysis.current = run;
    setRunning(true);
    setStartedAt(Date.now());
    try {
      if (
        editedFields.length > 0 &&
        !(await confirmWarning(
          t("card.confirmReplaceTitle"),
          t("card.confirmReplace", { fields: editedNames }),
          t("card.confirmReplaceOk"),
          t("dialog.cancel"),
        ).catch(() => false))
      ) {
        return;
      }
      const outcome = await analyzePageRange({
        sessionId,
        runId: run.runId,
        paperId,
        title: paper?.title ?? "",
        firstPage: Number(firstPage) || 0,
        lastPage: Number(lastPage) || 0,
        outputLanguage: preferences.aiOutputLanguage,
        inputLanguage: preferences.aiInputLanguage,
      });
      // A success means the core merged the answer: a cancel that came too late changes nothing.
      await reload("changed");
      const discarded = outcome.discardedExplicitItems;
      report(
        discarded > 0
          ? t("card.analyzed", {
              saved: tn("card.analyzedSaved", outcome.items),
              discarded: tn("card.analyzedDiscarded", discarded),
            })
          : tn("card.analyzedOnly", outcome.items),
        "info",
      );
    } catch (error) {
      if (run.aborted || (error instanceof BridgeError && error.name === "AbortError")) {
        report(t("card.notice.canceled"), "info");
      } else {
        report(errorText(error, "Unable to analyze the Research Card."), "error");
      }
    } finally {
      if (analysis.current === run) analysis.current = null;
      setRunning(false);
    }
  };

  const [undoing, setUndoing] = useState(false);
  const undoAnalysis = async () => {
    if (undoing || analysis.current) return;
    setUndoing(true);
    try {
      await undoCardAnalysis(paperId);
      await reload("changed");
      report(t("card.notice.undone"), "info");
    } catch (error) {
      report(errorText(error, t("card.error.undo")), "error");
    } finally {
      setUndoing(false);
    }
  };

  const assign = async (item: EvidenceItem, field: FieldKey) => {
    try {
      await linkEvidenceToField(paperId, item.id, field);
      setSelectedField(field);
      await reload("none");
    } catch (error) {
      report(errorText(error, "Unable to link Evidence."), "error");
    }
  };

  const changeStatus = async (item: EvidenceItem, status: EvidenceStatus) => {
    try {
      await setEvidenceStatus(paperId, item.id, status);
      await reload("none");
    } catch (error) {
      report(errorText(error, "Unable to update Evidence."), "error");
    }
  };

  // "Done" and Escape: edits that were not saved are given up only when the researcher says so.
  const closing = useRef(false);
  const requestClose = useCallback(async () => {
    if (closing.current) return;
    closing.current = true;
    try {
      if (
        editedFields.length === 0 ||
        (await confirmWarning(
          t("card.confirmDiscardTitle"),
          t("card.confirmDiscard", { fields: editedNames }),
          t("card.confirmDiscardOk"),
          t("dialog.cancel"),
        ).catch(() => false))
      ) {
        onClose();
      }
    } finally {
      closing.current = false;
    }
  }, [editedFields.length, editedNames, onClose, t]);
  useModal(root, () => void requestClose());

  const section = sectionOf(activeSection);
  const extractionStatus = card?.extractionStatus ?? "not_started";

  return (
    <div
      ref={root}
      className="research-card-view"
      role="dialog"
      aria-modal="true"
      aria-label={paper?.title ?? t("card.kicker")}
      tabIndex={-1}
    >
      <header className="card-header">
        <div className="card-heading">
          <p className="feature-kicker">{t("card.kicker")}</p>
          <h1 className="card-title">{paper?.title ?? ""}</h1>
          <p className="card-subtitle">
            {t("card.subtitle", {
              version: card?.version ?? 1,
              verified: tn("card.verifiedCount", verifiedEvidenceCount(evidence)),
            })}
          </p>
        </div>
        <div className="card-header-actions">
          <button type="button" className="tertiary-action" onClick={() => onOpenPaper(paperId, 1)}>
            {t("card.openPdf")}
          </button>
          <button type="button" className="primary-action" onClick={() => void requestClose()}>
            {t("card.done")}
          </button>
        </div>
      </header>
      <div className="card-body">
        <nav className="card-sections" aria-label={t("card.sectionsLabel")}>
          <p className="card-sections-caption">{t("card.sectionsCaption")}</p>
          {SECTIONS.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={entry.id === activeSection ? "card-section active" : "card-section"}
              aria-current={entry.id === activeSection ? "true" : undefined}
              onClick={() => chooseSection(entry.id)}
            >
              <span>{t(sectionLabelKey(entry.id))}</span>
              <span className="card-section-count">
                {filledFieldCount(entry, fieldTexts)}/{entry.fields.length}
              </span>
            </button>
          ))}
          <div className="card-integrity">
            <strong>{t("card.integrity")}</strong>
            <p>{t("card.integrityDesc")}</p>
          </div>
        </nav>
        <main className="card-middle">
          <div className="card-middle-head">
            <div>
              <p className="feature-kicker">{t(sectionLabelKey(activeSection))}</p>
              <h2>{t("card.capture")}</h2>
            </div>
            <span className={extractionStatus === "ready" ? "card-status ready" : "card-status"} data-testid="card-status">
              {t(CARD_STATUS[extractionStatus] ?? "card.status.pending")}
            </span>
          </div>
          <AiPanel
            firstPage={firstPage}
            lastPage={lastPage}
            pageCount={paper?.pageCount ?? null}
            running={running}
            startedAt={startedAt}
            onFirstPage={setFirstPage}
            onLastPage={setLastPage}
            onAnalyze={() => void analyze()}
            onCancel={cancelRunning}
            canUndo={card?.canUndoAnalysis === true}
            undoing={undoing}
            onUndo={() => void undoAnalysis()}
          />
          {section.fields.map((field) => (
            <FieldCard
              key={field}
              field={field}
              text={fieldTexts[field] ?? ""}
              linkedCount={linkedEvidenceCount(evidence, field)}
              selected={field === selectedField}
              edited={editedFields.includes(field)}
              saving={savingField === field}
              anySaving={savingField !== null}
              onSelect={setSelectedField}
              onChange={(key, text) => setFieldTexts((texts) => ({ ...texts, [key]: text }))}
              onSave={(key) => void saveField(key)}
            />
          ))}
        </main>
        <EvidencePanel
          field={selectedField}
          items={evidenceForField(evidence, selectedField)}
          onOpenViewer={() => onOpenPaper(paperId, 1)}
          onViewSource={(item) => {
            // Where the page holds the snippet now; the stored place for reader evidence the page lost.
            const { anchor } = item;
            if (anchor) {
              onOpenPaper(paperId, anchor.pageNumber, anchor);
            } else if (item.pageNumber !== null && item.snippet) {
              onOpenPaper(paperId, item.pageNumber, {
                snippet: item.snippet,
                startOffset: item.startOffset,
                endOffset: item.endOffset,
              });
            }
          }}
          onAssign={(item, field) => void assign(item, field)}
          onStatus={(item, status) => void changeStatus(item, status)}
        />
      </div>
    </div>
  );
}
