// Papers imported before their details were read get them in the background, one "metadata-progress" event
// per paper; the Library is reloaded every few papers and at the end, so the titles and authors appear
// without reloading after each one.
import { useEffect } from "react";
import { keepWhileMounted } from "../bridge";
import { onMetadataProgress } from "./libraryCalls";

export const METADATA_RELOAD_EVERY = 25;

export function useMetadataProgress(onBatchRead: () => void): void {
  useEffect(
    () =>
      keepWhileMounted(
        onMetadataProgress((progress) => {
          if (progress.remaining === 0 || progress.done % METADATA_RELOAD_EVERY === 0) onBatchRead();
        }),
      ),
    [onBatchRead],
  );
}
