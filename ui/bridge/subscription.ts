// Ties a listener, whose registration with the shell settles later, to the lifetime of an effect: the
// returned cleanup removes it, also when the cleanup runs before the registration has settled.
import type { Unlisten } from "./client";

export function keepWhileMounted(registration: Promise<Unlisten>, onError?: (error: unknown) => void): Unlisten {
  let live = true;
  let unlisten: Unlisten | null = null;
  registration.then(
    (stop) => (live ? (unlisten = stop) : stop()),
    (error: unknown) => {
      if (live) onError?.(error);
    },
  );
  return () => {
    live = false;
    unlisten?.();
  };
}
