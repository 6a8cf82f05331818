import { describe, expect, it } from "vitest";
import type { NoticeKind } from "./notice";
import {
  EMPTY_NOTICES,
  MAX_NOTICES,
  NOTICE_FADE_MS,
  NOTICE_FADE_OUT_MS,
  NOTICE_RESUME_MS,
  nextNoticeChange,
  noticeReducer,
  type NoticeAction,
  type NoticeQueue,
} from "./noticeQueue";

function run(actions: NoticeAction[], from: NoticeQueue = EMPTY_NOTICES): NoticeQueue {
  return actions.reduce(noticeReducer, from);
}

const show = (text: string, kind: NoticeKind, now = 0): NoticeAction => ({ type: "show", text, kind, detail: null, now });
const texts = (queue: NoticeQueue) => queue.items.map((item) => item.text);

describe("notices over time", () => {
  it.each<{ name: string; actions: NoticeAction[]; left: string[] }>([
    { name: "an outcome is still there just before it fades", actions: [show("saved", "info"), { type: "tick", now: NOTICE_FADE_MS - 1 }], left: ["saved"] },
    { name: "an outcome goes after a few seconds", actions: [show("saved", "info"), { type: "tick", now: NOTICE_FADE_MS }], left: [] },
    { name: "a failure stays until it is closed", actions: [show("failed", "error"), { type: "tick", now: 60 * NOTICE_FADE_MS }], left: ["failed"] },
    {
      name: "nothing fades while the pointer rests on the notices",
      actions: [show("saved", "info"), { type: "hold" }, { type: "tick", now: 10 * NOTICE_FADE_MS }],
      left: ["saved"],
    },
    {
      name: "an outcome shown while held waits too",
      actions: [{ type: "hold" }, show("saved", "info"), { type: "tick", now: 10 * NOTICE_FADE_MS }],
      left: ["saved"],
    },
    {
      name: "once the pointer leaves an outcome has a moment more, then goes",
      actions: [
        show("saved", "info"),
        { type: "hold" },
        { type: "release", now: 50_000 },
        { type: "tick", now: 50_000 + NOTICE_RESUME_MS - 1 },
      ],
      left: ["saved"],
    },
    {
      name: "…and goes after that moment",
      actions: [show("saved", "info"), { type: "hold" }, { type: "release", now: 50_000 }, { type: "tick", now: 50_000 + NOTICE_RESUME_MS }],
      left: [],
    },
    {
      name: "closing the last notice ends the hold, so the next outcome fades",
      actions: [show("saved", "info"), { type: "hold" }, { type: "dismiss", id: 1 }, show("moved", "info", 100), { type: "tick", now: 100 + NOTICE_FADE_MS }],
      left: [],
    },
    {
      name: "the same outcome again takes the newest place and its time starts again",
      actions: [show("saved", "info"), show("other", "info", 10), show("saved", "info", 5000), { type: "tick", now: NOTICE_FADE_MS + 10 }],
      left: ["saved"],
    },
  ])("$name", ({ actions, left }) => {
    expect(texts(run(actions))).toEqual(left);
  });

  it("draws an outcome fading in its last moment and says when it next changes", () => {
    const shown = run([show("saved", "info")]);
    expect(nextNoticeChange(shown)).toBe(NOTICE_FADE_MS - NOTICE_FADE_OUT_MS);
    const fading = noticeReducer(shown, { type: "tick", now: NOTICE_FADE_MS - NOTICE_FADE_OUT_MS });
    expect(fading.items[0]?.fading).toBe(true);
    expect(nextNoticeChange(fading)).toBe(NOTICE_FADE_MS);
    expect(nextNoticeChange(run([show("failed", "error")]))).toBeNull();
  });
});

describe("at most a few notices", () => {
  it.each<{ name: string; shown: [string, NoticeKind][]; left: string[] }>([
    {
      name: "a new one pushes out the oldest outcome",
      shown: [["e1", "error"], ["i1", "info"], ["e2", "error"], ["i2", "info"]],
      left: ["e1", "e2", "i2"],
    },
    {
      name: "the oldest failure goes only when all others are failures",
      shown: [["e1", "error"], ["e2", "error"], ["e3", "error"], ["i1", "info"]],
      left: ["e2", "e3", "i1"],
    },
    { name: "the newest is always kept", shown: [["i1", "info"], ["i2", "info"], ["i3", "info"], ["e1", "error"]], left: ["i2", "i3", "e1"] },
  ])("$name", ({ shown, left }) => {
    const queue = run(shown.map(([text, kind]) => show(text, kind)));
    expect(queue.items.length).toBeLessThanOrEqual(MAX_NOTICES);
    expect(texts(queue)).toEqual(left);
  });
});
