// The outcome of a change that can be taken back: its text with "Undo" for a few seconds, not counted while
// the pointer or the keyboard is on it. The undo data is the core's (the token names it); this bar only
// offers it while it is fresh.
import { useEffect, useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";

export const UNDO_SECONDS = 10;

export interface Undoable {
  text: string;
  undoToken: string;
  // Tells offers apart when the same text comes twice, so each gets its own time.
  id: number;
}

interface UndoBarProps {
  undoable: Undoable | null;
  onUndo: (undoable: Undoable) => void;
  onExpire: () => void;
}

export function UndoBar(props: UndoBarProps) {
  if (props.undoable === null) return null;
  // Each offer starts afresh: its own time, not held.
  return <UndoOffer key={props.undoable.id} {...props} undoable={props.undoable} />;
}

function UndoOffer(props: UndoBarProps & { undoable: Undoable }) {
  const { t } = useLanguage();
  const { undoable, onExpire } = props;
  const [held, setHeld] = useState(false);
  useEffect(() => {
    if (held) return;
    const timer = window.setTimeout(onExpire, UNDO_SECONDS * 1000);
    return () => window.clearTimeout(timer);
  }, [onExpire, held]);
  return (
    <div
      className="undo-bar"
      role="status"
      onMouseEnter={() => setHeld(true)}
      onMouseLeave={() => setHeld(false)}
      onFocus={() => setHeld(true)}
      onBlur={() => setHeld(false)}
    >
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
