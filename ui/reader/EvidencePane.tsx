// The reader's right pane: the current page's text with the Library search terms highlighted, the bar that
// turns a selection into evidence, and the evidence already saved on the page.
import { useMemo, useRef } from "react";
import { highlightStretches } from "./highlight";
import type { PageEvidence } from "./readerCalls";
import { selectionIn, type PageSelection } from "./selectionOffsets";

export type TextSource = "renderer" | "indexed" | "none";

const SOURCE_BADGES: Record<TextSource, { label: string; tone: string }> = {
  renderer: { label: "PDF text map", tone: "renderer" },
  indexed: { label: "Local index", tone: "indexed" },
  none: { label: "No text", tone: "none" },
};

interface EvidencePaneProps {
  pageNumber: number;
  pageText: string;
  textSource: TextSource;
  highlightQuery: string | undefined;
  selection: PageSelection | null;
  evidence: PageEvidence[];
  saving: boolean;
  onSelection: (selection: PageSelection | null) => void;
  onSave: () => void;
}

export function EvidencePane(props: EvidencePaneProps) {
  const { pageNumber, pageText, textSource, highlightQuery, selection, evidence, saving } = props;
  const textRef = useRef<HTMLDivElement>(null);
  const stretches = useMemo(() => highlightStretches(pageText, highlightQuery), [pageText, highlightQuery]);
  const badge = SOURCE_BADGES[textSource];
  const query = highlightQuery?.trim() ?? "";

  const captureSelection = () => {
    const container = textRef.current;
    props.onSelection(container ? selectionIn(container, window.getSelection()) : null);
  };

  return (
    <aside className="reader-evidence" aria-label="Page evidence">
      <p className="reader-kicker">PAGE EVIDENCE</p>
      <h2>Page {pageNumber} text</h2>
      <span className={`reader-source ${badge.tone}`} data-testid="text-source">
        {badge.label}
      </span>
      {query !== "" && <p className="reader-highlight-note">Highlighted from your Library search: “{query}”</p>}
      {selection && (
        <div className="reader-selection-bar">
          <span>{selection.snippet.length} characters selected</span>
          <button type="button" className="primary-action" disabled={saving} onClick={props.onSave}>
            Save as Evidence
          </button>
        </div>
      )}
      {pageText === "" ? (
        <p className="reader-no-text">No extractable text was found on this page. This page may require OCR.</p>
      ) : (
        <div ref={textRef} className="reader-page-text" data-testid="page-text" onMouseUp={captureSelection}>
          {stretches.map((stretch, index) =>
            stretch.highlighted ? <mark key={index}>{stretch.text}</mark> : stretch.text,
          )}
        </div>
      )}
      <h3 className="reader-saved-heading">
        Saved Evidence <span className="reader-count">{evidence.length}</span>
      </h3>
      {evidence.length === 0 ? (
        <p className="reader-evidence-empty">Select original text above to create traceable Evidence.</p>
      ) : (
        <ul className="reader-evidence-list">
          {evidence.map((item) => (
            <li key={item.id}>
              <span className="reader-evidence-meta">
                {item.extractionSource} · {item.verificationStatus}
              </span>
              <p className="reader-evidence-snippet">{item.snippet}</p>
              {item.startOffset !== null && item.endOffset !== null && (
                <span className="reader-evidence-range">
                  Characters {item.startOffset}–{item.endOffset}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
