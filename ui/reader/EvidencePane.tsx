// The reader's right pane: the current page's text with the Library search terms (or the card evidence
// being viewed) marked, the bar that turns a selection into evidence, and the evidence saved on the page.
import { useMemo, type RefObject } from "react";
import type { ReactNode } from "react";
import type { MessageKey } from "../i18n/en";
import { useLanguage } from "../i18n/LanguageContext";
import { findRanges } from "./findInPaper";
import { evidenceRange, highlightStretches, rangeStretches, rangesStretches } from "./highlight";
import type { PageEvidence } from "./readerCalls";
import type { EvidenceSource } from "./readerTarget";
import type { PageSelection } from "./selectionOffsets";

export type TextSource = "renderer" | "indexed" | "none";

const SOURCE_BADGES: Record<TextSource, MessageKey> = {
  renderer: "reader.sourceRenderer",
  indexed: "reader.sourceIndexed",
  none: "reader.sourceNone",
};

// Who produced a saved item and where its check stands, as the database names them.
const EVIDENCE_ORIGINS: Partial<Record<string, MessageKey>> = {
  metadata: "reader.evidenceOrigin.metadata",
  parser: "reader.evidenceOrigin.parser",
  ai: "reader.evidenceOrigin.ai",
  user: "reader.evidenceOrigin.user",
};
const EVIDENCE_STATUSES: Partial<Record<string, MessageKey>> = {
  unverified: "reader.evidenceStatus.unverified",
  verified: "reader.evidenceStatus.verified",
  rejected: "reader.evidenceStatus.rejected",
  edited: "reader.evidenceStatus.edited",
};

interface EvidencePaneProps {
  pageNumber: number;
  pageText: string;
  textSource: TextSource;
  // False until the page's text has been fetched with an open document: no "no text" verdict before that.
  textKnown: boolean;
  highlightQuery: string | undefined;
  // The card evidence being viewed, when it lies on this page.
  evidenceSource: EvidenceSource | undefined;
  // The find bar's phrase: its matches are marked instead of the rest.
  findPattern: RegExp | null;
  // Which of the page's matches is the find's present one (-1: none on this page).
  findCurrent: number;
  selection: PageSelection | null;
  evidence: PageEvidence[];
  saving: boolean;
  // A note about the page text shown above it (the reader's word on a password-protected PDF).
  textNotice?: ReactNode;
  // The element holding the page text, where the reader reads selections made in the pane.
  textRef: RefObject<HTMLDivElement | null>;
  onSave: () => void;
  // The saved item of this page marked on it now, and the choice of another (null: none).
  shownEvidence: EvidenceSource | null;
  onShowEvidence: (source: EvidenceSource | null) => void;
}

export function EvidencePane(props: EvidencePaneProps) {
  const { pageNumber, pageText, textSource, highlightQuery, evidenceSource, selection, evidence, saving } = props;
  const { t, tn } = useLanguage();
  // A stored value the catalogues do not name yet is shown as it is stored rather than hidden.
  const named = (names: Partial<Record<string, MessageKey>>, value: string) => {
    const key = names[value];
    return key === undefined ? value : t(key);
  };
  const { findPattern } = props;
  const range = useMemo(() => (evidenceSource ? evidenceRange(pageText, evidenceSource) : null), [pageText, evidenceSource]);
  const stretches = useMemo(() => {
    if (findPattern) return rangesStretches(pageText, findRanges(pageText, findPattern));
    return evidenceSource ? rangeStretches(pageText, range) : highlightStretches(pageText, highlightQuery);
  }, [pageText, highlightQuery, evidenceSource, range, findPattern]);
  // Each stretch's place among the marked ones.
  const markOrder = useMemo(() => {
    let seen = 0;
    return stretches.map((stretch) => (stretch.highlighted ? seen++ : -1));
  }, [stretches]);
  const quoteMissing =
    evidenceSource !== undefined && (evidenceSource.quoteStatus === "not_found" || (pageText !== "" && range === null));
  const query = highlightQuery?.trim() ?? "";

  return (
    <aside className="reader-evidence" aria-label={t("reader.pageEvidence")}>
      <p className="reader-kicker">{t("reader.kicker")}</p>
      <h2>{t("reader.pageText", { page: pageNumber })}</h2>
      <span className={`reader-source ${textSource}`} data-testid="text-source">
        {t(SOURCE_BADGES[textSource])}
      </span>
      {evidenceSource ? (
        quoteMissing ? (
          <p className="reader-highlight-note missing">{t("reader.quoteNotFound")}</p>
        ) : (
          <p className="reader-highlight-note">{t("reader.highlightEvidence")}</p>
        )
      ) : (
        query !== "" && <p className="reader-highlight-note">{t("reader.highlightQuery", { query })}</p>
      )}
      {props.textNotice}
      {selection && (
        <div className="reader-selection-bar">
          <span>{tn("reader.selected", selection.snippet.length)}</span>
          {/* Pressing the button must not take the selection it saves. */}
          <button
            type="button"
            className="primary-action"
            disabled={saving}
            onMouseDown={(event) => event.preventDefault()}
            onClick={props.onSave}
          >
            {t("reader.saveEvidence")}
          </button>
        </div>
      )}
      {pageText === "" ? (
        props.textKnown && <p className="reader-no-text">{t("reader.noText")}</p>
      ) : (
        <div ref={props.textRef} className="reader-page-text" data-testid="page-text">
          {stretches.map((stretch, index) =>
            stretch.highlighted ? (
              <mark key={index} className={findPattern && markOrder[index] === props.findCurrent ? "current" : undefined}>
                {stretch.text}
              </mark>
            ) : (
              stretch.text
            ),
          )}
        </div>
      )}
      <h3 className="reader-saved-heading">
        {t("reader.savedEvidence")} <span className="reader-count">{evidence.length}</span>
      </h3>
      {evidence.length === 0 ? (
        <p className="reader-evidence-empty">{t("reader.evidenceEmpty")}</p>
      ) : (
        <ul className="reader-evidence-list">
          {evidence.map((item) => {
            const missing = item.quoteStatus === "not_found";
            const anchor = item.anchor ?? null;
            const shown = anchor !== null && props.shownEvidence?.snippet === anchor.snippet && props.shownEvidence.startOffset === anchor.startOffset;
            return (
              <li key={item.id} className={missing ? "unfound" : undefined}>
                <span className="reader-evidence-meta">
                  {named(EVIDENCE_ORIGINS, item.extractionSource)} · {named(EVIDENCE_STATUSES, item.verificationStatus)}
                </span>
                <p className="reader-evidence-snippet">{anchor?.snippet ?? item.snippet}</p>
                {missing ? (
                  <p className="reader-evidence-missing">{t("reader.evidenceQuoteMissing")}</p>
                ) : (
                  item.startOffset !== null &&
                  item.endOffset !== null && (
                    <span className="reader-evidence-range">
                      {t("reader.characters", { start: anchor?.startOffset ?? item.startOffset, end: anchor?.endOffset ?? item.endOffset })}
                    </span>
                  )
                )}
                {anchor !== null && (
                  <button
                    type="button"
                    className="reader-evidence-show"
                    aria-pressed={shown}
                    onClick={() =>
                      props.onShowEvidence(
                        shown ? null : { snippet: anchor.snippet, startOffset: anchor.startOffset, endOffset: anchor.endOffset },
                      )
                    }
                  >
                    {t("reader.showOnPage")}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </aside>
  );
}
