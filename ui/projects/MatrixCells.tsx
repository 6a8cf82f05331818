// The parts of one card-field cell of the matrix: the evidence chip (how much evidence, how much verified,
// how much from the AI), the editor that opens over the cell, and the cell's evidence list with its sources.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import type { EvidenceCounts } from "./matrixModel";
import type { OpenPaper } from "./MatrixTable";
import { listCellEvidence, type CellEvidence } from "./projectCalls";

export function EvidenceChip(props: { counts: EvidenceCounts; open: boolean; onToggle: () => void }) {
  const { t, tn } = useLanguage();
  const { counts } = props;
  const total = counts.total;
  if (total === 0) return <span className="matrix-chip none">{t("matrix.noEvidence")}</span>;
  const summary = t("matrix.evidenceSummary", {
    verified: counts.verified,
    unverified: counts.unverified,
    ai: counts.ai,
    own: counts.own,
  });
  return (
    <button
      type="button"
      className={props.open ? "matrix-chip open" : "matrix-chip"}
      aria-expanded={props.open}
      aria-label={`${tn("matrix.evidenceCount", total)}: ${summary}`}
      title={summary}
      onClick={props.onToggle}
    >
      <span>{tn("matrix.evidenceCount", total)}</span>
      {counts.verified > 0 && <span className="matrix-chip-part verified">✓ {counts.verified}</span>}
      {counts.unverified > 0 && <span className="matrix-chip-part unverified">? {counts.unverified}</span>}
      {counts.ai > 0 && <span className="matrix-chip-part ai">{t("matrix.ai")} {counts.ai}</span>}
    </button>
  );
}

interface CellEditorProps {
  label: string;
  title: string;
  text: string;
  saving: boolean;
  onChange: (text: string) => void;
  onSave: () => void;
  onCancel: () => void;
}

// Ctrl+Enter (or ⌘+Enter) saves; Escape gives the edit up.
export function CellEditor(props: CellEditorProps) {
  const { t } = useLanguage();
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    element.focus({ preventScroll: true });
    element.setSelectionRange(element.value.length, element.value.length);
  }, []);
  return (
    <div className="matrix-popover matrix-editor" role="group" aria-label={t("matrix.editorLabel", { column: props.label, title: props.title })}>
      <textarea
        ref={box}
        value={props.text}
        aria-label={props.label}
        onChange={(event) => props.onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            props.onSave();
          } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            props.onCancel();
          }
        }}
      />
      <div className="matrix-popover-actions">
        <span className="matrix-hint">{t("matrix.saveHint")}</span>
        <button type="button" className="tertiary-action" onClick={props.onCancel}>
          {t("dialog.cancel")}
        </button>
        <button type="button" className="primary-action" disabled={props.saving} onClick={props.onSave}>
          {props.saving ? t("card.saving") : t("card.saveField")}
        </button>
      </div>
    </div>
  );
}

interface EvidencePopoverProps {
  paperId: string;
  evidenceIds: readonly string[];
  label: string;
  title: string;
  onViewSource: OpenPaper;
  onClose: () => void;
  onNotice: ShowNotice;
}

export function EvidencePopover(props: EvidencePopoverProps) {
  const { t } = useLanguage();
  const [items, setItems] = useState<CellEvidence[] | null>(null);
  const { paperId, onClose } = props;
  const ids = props.evidenceIds.join(" ");
  // The parent passes new callbacks on every render; the list loads once per cell.
  const report = useRef(props.onNotice);
  report.current = props.onNotice;
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    let live = true;
    listCellEvidence(paperId, ids.split(" ").filter(Boolean)).then(
      (found) => live && setItems(found),
      (error: unknown) => {
        if (!live) return;
        report.current(errorText(error, "Unable to load Evidence."), "error");
        close.current();
      },
    );
    return () => {
      live = false;
    };
  }, [paperId, ids]);

  return (
    <div
      className="matrix-popover matrix-evidence"
      role="dialog"
      aria-label={t("matrix.evidenceLabel", { column: props.label, title: props.title })}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.stopPropagation();
          onClose();
        }
      }}
    >
      <header>
        <strong>{props.label}</strong>
        <button type="button" className="matrix-close" aria-label={t("app.dismiss")} onClick={onClose}>
          ×
        </button>
      </header>
      {items === null ? (
        <p className="muted">{t("matrix.loading")}</p>
      ) : items.length === 0 ? (
        <p className="muted">{t("matrix.noEvidence")}</p>
      ) : (
        <ul>
          {items.map((item) => (
            <li key={item.id} className="matrix-evidence-item" data-evidence-id={item.id}>
              <div className="matrix-evidence-meta">
                <span className="card-evidence-page">
                  {item.pageNumber !== null ? t("card.evidence.page", { page: item.pageNumber }) : t("card.evidence.noSource")}
                </span>
                <span className={item.extractionSource === "ai" ? "matrix-origin ai" : "matrix-origin own"}>
                  {t(item.extractionSource === "ai" ? "matrix.ai" : "matrix.own")}
                </span>
                <span className={item.verificationStatus === "verified" ? "matrix-status verified" : "matrix-status"}>
                  {t(item.verificationStatus === "verified" ? "card.evidence.verified" : "matrix.unverified")}
                </span>
              </div>
              <p className="matrix-evidence-snippet">{item.snippet ?? item.claim}</p>
              {item.pageNumber !== null && (
                <button
                  type="button"
                  className="tertiary-action"
                  onClick={() =>
                    props.onViewSource(
                      paperId,
                      item.pageNumber ?? 1,
                      item.snippet ? { snippet: item.snippet, startOffset: item.startOffset, endOffset: item.endOffset } : undefined,
                    )
                  }
                >
                  {t("card.evidence.viewSource")}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
