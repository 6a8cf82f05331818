// Opening the reader at the page an entity's evidence points to ("View source").
import { errorText } from "../bridge/errors";
import type { ShowNotice } from "../shell/notice";
import { evidenceSource } from "./intelligenceCalls";

// The shell's reader: a string highlights search terms; a snippet with its offsets marks that one stretch.
export type OpenPaper = (
  paperId: string,
  pageNumber: number,
  highlight?: string | { snippet: string; startOffset: number | null; endOffset: number | null },
) => void;

export async function viewEvidence(
  paperId: string,
  evidenceId: string,
  onOpenPaper: OpenPaper,
  onNotice: ShowNotice,
  noSourceText: string,
): Promise<void> {
  try {
    const source = await evidenceSource(paperId, evidenceId);
    if (source === null) {
      onNotice(noSourceText, "info");
      return;
    }
    onOpenPaper(paperId, source.pageNumber, { snippet: source.snippet, startOffset: source.startOffset, endOffset: source.endOffset });
  } catch (error) {
    onNotice(errorText(error, "Unable to load Evidence."), "error");
  }
}
