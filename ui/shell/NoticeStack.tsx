// The notices in the window's corner: outcomes that fade, failures that wait to be closed, and the offer of
// the last import above them. The corner is the one where nothing is read or clicked: below the sidebar's
// navigation, and while the reader is open over its evidence pane, never over the page.
import { useCallback, useEffect, useReducer, type ReactNode } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import { MessageText } from "./MessageText";
import { noticeRole, type NoticeKind, type ShowNotice } from "./notice";
import { EMPTY_NOTICES, MAX_NOTICES, nextNoticeChange, noticeReducer, type QueuedNotice } from "./noticeQueue";

export function useNotices(): { notices: QueuedNotice[]; show: ShowNotice; dismiss: (id: number) => void; hold: (held: boolean) => void } {
  const [queue, dispatch] = useReducer(noticeReducer, EMPTY_NOTICES);
  const due = nextNoticeChange(queue);
  useEffect(() => {
    if (due === null) return;
    const timer = window.setTimeout(() => dispatch({ type: "tick", now: Date.now() }), Math.max(0, due - Date.now()));
    return () => window.clearTimeout(timer);
  }, [due]);
  const show = useCallback<ShowNotice>(
    (text: string, kind: NoticeKind, detail?: string | null) =>
      dispatch({ type: "show", text, kind, detail: detail ?? null, now: Date.now() }),
    [],
  );
  const dismiss = useCallback((id: number) => dispatch({ type: "dismiss", id }), []);
  const hold = useCallback(
    (held: boolean) => dispatch(held ? { type: "hold" } : { type: "release", now: Date.now() }),
    [],
  );
  return { notices: queue.items, show, dismiss, hold };
}

export function NoticeStack(props: {
  notices: QueuedNotice[];
  offer: ReactNode;
  besideReader: boolean;
  onDismiss: (id: number) => void;
  onHold: (held: boolean) => void;
}) {
  const { notices, offer, besideReader, onDismiss, onHold } = props;
  const { t } = useLanguage();
  // The offer takes one of the places.
  const shown = notices.slice(-(offer === null ? MAX_NOTICES : MAX_NOTICES - 1));
  if (shown.length === 0 && offer === null) return null;
  return (
    <div
      className={besideReader ? "notice-stack beside-reader" : "notice-stack"}
      data-testid="notice-stack"
      onPointerEnter={() => onHold(true)}
      onPointerLeave={() => onHold(false)}
    >
      {offer}
      {shown.map((notice) => (
        <div
          key={notice.id}
          className={`notice ${notice.kind}${notice.fading ? " fading" : ""}`}
          role={noticeRole(notice.kind)}
        >
          <MessageText className="notice-body" text={notice.text} detail={notice.detail} />
          <button type="button" aria-label={t("app.dismiss")} onClick={() => onDismiss(notice.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
