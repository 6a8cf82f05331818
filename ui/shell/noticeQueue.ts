// The notices on screen, newest last. An outcome fades after a few seconds; a failure stays until it is
// closed, so it can be read at leisure. While the pointer rests on the notices none of them fades, and when
// it leaves each outcome still has a moment to be read. At most a few are kept: a new one first pushes out
// the oldest outcome, and only when every other one is a failure the oldest failure.
import type { NoticeKind } from "./notice";

export const NOTICE_FADE_MS = 6000;
// How long an outcome stays once the pointer has left the notices.
export const NOTICE_RESUME_MS = 2500;
// The closing stretch in which an outcome is drawn fading out.
export const NOTICE_FADE_OUT_MS = 400;
export const MAX_NOTICES = 3;

export interface QueuedNotice {
  id: number;
  text: string;
  kind: NoticeKind;
  // The core's own words behind the text, shown in a disclosure; null when there are none.
  detail: string | null;
  // When an outcome goes; null for a failure and while the pointer holds the notices.
  expiresAt: number | null;
  fading: boolean;
}

export interface NoticeQueue {
  items: QueuedNotice[];
  held: boolean;
  nextId: number;
}

export const EMPTY_NOTICES: NoticeQueue = { items: [], held: false, nextId: 1 };

export type NoticeAction =
  | { type: "show"; text: string; kind: NoticeKind; detail: string | null; now: number }
  | { type: "dismiss"; id: number }
  | { type: "tick"; now: number }
  | { type: "hold" }
  | { type: "release"; now: number };

function expiry(kind: NoticeKind, held: boolean, now: number, span: number): number | null {
  return kind === "error" || held ? null : now + span;
}

export function noticeReducer(queue: NoticeQueue, action: NoticeAction): NoticeQueue {
  switch (action.type) {
    case "show": {
      const { text, kind, detail, now } = action;
      // The same outcome again (a second try, a repeated click) takes the newest place instead of a second.
      const items = queue.items.filter((item) => item.text !== text || item.kind !== kind);
      items.push({
        id: queue.nextId,
        text,
        kind,
        detail,
        expiresAt: expiry(kind, queue.held, now, NOTICE_FADE_MS),
        fading: false,
      });
      while (items.length > MAX_NOTICES) {
        const outcome = items.findIndex((item, index) => item.kind === "info" && index < items.length - 1);
        items.splice(outcome >= 0 ? outcome : 0, 1);
      }
      return { ...queue, items, nextId: queue.nextId + 1 };
    }
    case "dismiss": {
      const items = queue.items.filter((item) => item.id !== action.id);
      // Closing the last notice takes the stack away from under the pointer, which never says it left.
      return { ...queue, items, held: queue.held && items.length > 0 };
    }
    case "tick": {
      const items = queue.items
        .filter((item) => item.expiresAt === null || item.expiresAt > action.now)
        .map((item) =>
          item.expiresAt !== null && !item.fading && item.expiresAt - action.now <= NOTICE_FADE_OUT_MS
            ? { ...item, fading: true }
            : item,
        );
      const changed = items.length !== queue.items.length || items.some((item, index) => item !== queue.items[index]);
      return changed ? { ...queue, items } : queue;
    }
    case "hold":
      return {
        held: true,
        nextId: queue.nextId,
        items: queue.items.map((item) => ({ ...item, expiresAt: null, fading: false })),
      };
    case "release":
      return {
        held: false,
        nextId: queue.nextId,
        items: queue.items.map((item) => ({
          ...item,
          expiresAt: expiry(item.kind, false, action.now, NOTICE_RESUME_MS),
        })),
      };
  }
}

// When the queue next changes by itself (an outcome starts fading or goes); null when nothing is timed.
export function nextNoticeChange(queue: NoticeQueue): number | null {
  let next: number | null = null;
  for (const item of queue.items) {
    if (item.expiresAt === null) continue;
    const due = item.fading ? item.expiresAt : item.expiresAt - NOTICE_FADE_OUT_MS;
    if (next === null || due < next) next = due;
  }
  return next;
}
