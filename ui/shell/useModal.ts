// Layers over the screen (the drawer, the Research Card, the reader) are modal: the focus moves into the
// newest layer when it opens, Tab and Shift+Tab stay inside it, Escape closes it, and the focus goes back to
// the control that opened it. Only the topmost layer answers keys, so Escape closes one layer at a time.
import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const layers: object[] = [];

function focusables(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.getClientRects().length > 0,
  );
}

// `onEscape` null: the layer takes part in the order (keys behind it are not answered) but handles its own
// keys, as the reader does.
export function useModal(container: RefObject<HTMLElement | null>, onEscape: (() => void) | null): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const layer = {};
    layers.push(layer);
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = container.current;
    if (root && escape.current !== null && !root.contains(document.activeElement)) {
      (focusables(root)[0] ?? root).focus({ preventScroll: true });
    }
    const onKey = (event: KeyboardEvent) => {
      const box = container.current;
      if (layers.at(-1) !== layer || !box || escape.current === null) return;
      if (event.key === "Escape" && !event.defaultPrevented) {
        event.preventDefault();
        escape.current();
        return;
      }
      if (event.key !== "Tab") return;
      const inside = focusables(box);
      const first = inside[0];
      const last = inside.at(-1);
      if (!first || !last) {
        event.preventDefault();
        return;
      }
      const active = document.activeElement;
      if (!(active instanceof Node) || !box.contains(active)) {
        event.preventDefault();
        first.focus();
      } else if (event.shiftKey && active === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && active === last) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      layers.splice(layers.indexOf(layer), 1);
      if (opener?.isConnected && escape.current !== null) opener.focus({ preventScroll: true });
    };
  }, [container]);
}

const NO_CONTAINER: RefObject<HTMLElement | null> = { current: null };

// A layer that answers its own keys (the reader): the layers behind it stay quiet while it is open.
export function useLayer(): void {
  useModal(NO_CONTAINER, null);
}
