// The notice line's two kinds. A failure interrupts the screen reader (an alert); any other outcome waits
// for it to finish what it is reading (a status).
export type NoticeKind = "error" | "info";

export type ShowNotice = (text: string, kind: NoticeKind) => void;

export interface Notice {
  text: string;
  kind: NoticeKind;
}

export function noticeRole(kind: NoticeKind): "alert" | "status" {
  return kind === "error" ? "alert" : "status";
}
