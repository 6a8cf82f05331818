// The outcome of a change that can be taken back: its text with "Undo" for a few seconds. The undo data is
// the core's (the token names it); this bar only offers it while it is fresh.
import { useEffect } from "react";
import { useLanguage } from "../i18n/LanguageContext";

export const UNDO_SECONDS = 10;

export interface Undoable {
  text: string;
  undoToken: string;
  // Tells bars apart when the same text comes twice, so each gets its own time.
  id: number;
}

export function UndoBar(props: { undoable: Undoable | null; onUndo: (undoable: Undoable) => void; onExpire: () => void }) {
  const { t } = useLanguage();
  const { undoable, onExpire } = props;
  useEffect(() => {
    if (undoable === null) return;
    const timer = window.setTimeout(onExpire, UNDO_SECONDS * 1000);
    return () => window.clearTimeout(timer);
  }, [undoable, onExpire]);
  if (undoable === null) return null;
  return (
    <div className="undo-bar" role="status">
      <span>{undoable.text}</span>
      <button type="button" className="secondary-action" onClick={() => props.onUndo(undoable)}>
        {t("undo.button")}
      </button>
      <button type="button" className="undo-close" aria-label={t("undo.dismiss")} onClick={onExpire}>
        ×
      </button>
    </div>
  );
}
