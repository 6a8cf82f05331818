// The notice line's two kinds. A failure interrupts the screen reader (an alert); any other outcome waits
// for it to finish what it is reading (a status).
export type NoticeKind = "error" | "info";

// `detail`: the core's own words behind `text` where the text stands for them (an import's failures).
export type ShowNotice = (text: string, kind: NoticeKind, detail?: string | null) => void;

export function noticeRole(kind: NoticeKind): "alert" | "status" {
  return kind === "error" ? "alert" : "status";
}
