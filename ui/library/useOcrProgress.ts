// Which papers are being recognised right now, page counts included, from the "ocr-progress" events; the
// Library is reloaded when a paper's recognition ends, so its stored status and pages show.
import { useEffect, useState } from "react";
import { keepWhileMounted } from "../bridge";
import { onOcrProgress } from "./libraryCalls";
import type { OcrPageCount } from "./libraryTypes";

export function useOcrProgress(onSettled: () => void): ReadonlyMap<string, OcrPageCount> {
  const [running, setRunning] = useState<ReadonlyMap<string, OcrPageCount>>(new Map());
  useEffect(
    () =>
      keepWhileMounted(
        onOcrProgress((progress) => {
          setRunning((previous) => {
            const next = new Map(previous);
            if (progress.ocrStatus === "running") {
              next.set(progress.paperId, { done: progress.pagesDone, total: progress.pagesTotal });
            } else {
              next.delete(progress.paperId);
            }
            return next;
          });
          if (progress.ocrStatus !== "running") onSettled();
        }),
      ),
    [onSettled],
  );
  return running;
}
