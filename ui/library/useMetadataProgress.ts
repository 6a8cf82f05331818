// Papers imported before their details were read get them in the background, one "metadata-progress" event
// per paper; the Library is reloaded every few papers and at the end, so the titles and authors appear
// without reloading after each one.
import { useEffect } from "react";
import { onMetadataProgress } from "./libraryCalls";

export const METADATA_RELOAD_EVERY = 25;

export function useMetadataProgress(onBatchRead: () => void): void {
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let live = true;
    onMetadataProgress((progress) => {
      if (progress.remaining === 0 || progress.done % METADATA_RELOAD_EVERY === 0) onBatchRead();
    }).then(
      (stop) => (live ? (unlisten = stop) : stop()),
      () => undefined,
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [onBatchRead]);
}
