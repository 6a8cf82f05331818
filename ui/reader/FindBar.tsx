// The find bar over the stage: the phrase, where the present match stands among all ("3 of 41 matches",
// "so far" while later pages are still searched), previous and next. Enter goes to the next match,
// Shift+Enter to the previous one, Escape closes the bar.
import type { RefObject } from "react";
import { useLanguage } from "../i18n/LanguageContext";

interface FindBarProps {
  query: string;
  // The present match (from 0), or -1 when none is chosen yet.
  index: number;
  total: number;
  done: boolean;
  inputRef: RefObject<HTMLInputElement | null>;
  onQuery: (query: string) => void;
  onStep: (direction: 1 | -1) => void;
  onClose: () => void;
}

export function FindBar({ query, index, total, done, inputRef, onQuery, onStep, onClose }: FindBarProps) {
  const { t, tn } = useLanguage();
  const searching = query.trim() !== "";
  let status = "";
  if (searching) {
    if (total === 0) status = done ? t("reader.findNone") : t("reader.findSearching");
    else status = tn(done ? "reader.findCount" : "reader.findCountSoFar", total, { index: Math.max(1, index + 1) });
  }
  return (
    <div className="reader-find" role="search">
      <input
        ref={inputRef}
        type="search"
        value={query}
        placeholder={t("reader.findPlaceholder")}
        aria-label={t("reader.find")}
        onChange={(event) => onQuery(event.target.value)}
        onKeyDown={(event) => {
          // Keys that end a composition (Chinese input methods) are the input method's, not the bar's.
          if (event.nativeEvent.isComposing) return;
          if (event.key === "Enter") {
            event.preventDefault();
            onStep(event.shiftKey ? -1 : 1);
          } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            onClose();
          }
        }}
      />
      <span className={total === 0 && done && searching ? "reader-find-count none" : "reader-find-count"} data-testid="find-count" aria-live="polite">
        {status}
      </span>
      <button type="button" className="reader-tool" aria-label={t("reader.findPrevious")} disabled={total === 0} onClick={() => onStep(-1)}>
        ↑
      </button>
      <button type="button" className="reader-tool" aria-label={t("reader.findNext")} disabled={total === 0} onClick={() => onStep(1)}>
        ↓
      </button>
      <button type="button" className="reader-tool" aria-label={t("reader.findClose")} onClick={onClose}>
        ✕
      </button>
    </div>
  );
}
