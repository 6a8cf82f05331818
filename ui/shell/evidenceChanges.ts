// Tells the screens that show a paper's evidence that it changed elsewhere: the reader opened over the
// Research Card saves evidence, and the card under it shows that evidence at once instead of at its next
// opening. Listeners are called in the order they subscribed, synchronously, with the paper's id.
type EvidenceListener = (paperId: string) => void;

const listeners = new Set<EvidenceListener>();

export function announceEvidenceChange(paperId: string): void {
  for (const listener of [...listeners]) listener(paperId);
}

// Calls `listener` for every change announced until the returned function is called.
export function onEvidenceChange(listener: EvidenceListener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
