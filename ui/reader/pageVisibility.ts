// Three shared intersection observers over the page stage, one watch per page frame:
// - near: the frame came within 900 px above or below the visible area (load and render it);
// - mostly visible: at least 45 % of the frame is visible (it becomes the current page);
// - far: the frame left a zone of three times that margin (release its canvas so memory stays bounded
//   while scrolling through long documents).

export interface PageWatch {
  onNear(): void;
  onMostlyVisible(): void;
  onFar(): void;
}

export const NEAR_MARGIN_PX = 900;
const RELEASE_MARGIN_PX = NEAR_MARGIN_PX * 3;
const CURRENT_THRESHOLDS = [0.45, 0.7];
// Reported ratios can land a hair below the threshold that fired them.
const CURRENT_RATIO = 0.45 - 1e-3;

export class PageVisibility {
  private readonly watches = new Map<Element, PageWatch>();
  private readonly near: IntersectionObserver;
  private readonly current: IntersectionObserver;
  private readonly release: IntersectionObserver;

  constructor(root: HTMLElement) {
    const each = (handle: (entry: IntersectionObserverEntry, watch: PageWatch) => void) =>
      (entries: IntersectionObserverEntry[]) => {
        for (const entry of entries) {
          const watch = this.watches.get(entry.target);
          if (watch) handle(entry, watch);
        }
      };
    this.near = new IntersectionObserver(
      each((entry, watch) => entry.isIntersecting && watch.onNear()),
      { root, rootMargin: `${NEAR_MARGIN_PX}px 0px ${NEAR_MARGIN_PX}px 0px`, threshold: 0 },
    );
    this.current = new IntersectionObserver(
      each((entry, watch) => entry.isIntersecting && entry.intersectionRatio >= CURRENT_RATIO && watch.onMostlyVisible()),
      { root, threshold: CURRENT_THRESHOLDS },
    );
    this.release = new IntersectionObserver(
      each((entry, watch) => !entry.isIntersecting && watch.onFar()),
      { root, rootMargin: `${RELEASE_MARGIN_PX}px 0px ${RELEASE_MARGIN_PX}px 0px`, threshold: 0 },
    );
  }

  watch(element: Element, watch: PageWatch): () => void {
    this.watches.set(element, watch);
    this.near.observe(element);
    this.current.observe(element);
    this.release.observe(element);
    return () => {
      this.watches.delete(element);
      this.near.unobserve(element);
      this.current.unobserve(element);
      this.release.unobserve(element);
    };
  }

  disconnect(): void {
    this.near.disconnect();
    this.current.disconnect();
    this.release.disconnect();
    this.watches.clear();
  }
}
