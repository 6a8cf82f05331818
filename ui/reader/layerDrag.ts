// A drag on the page's text layer, done by the reader rather than the browser: the selection runs from
// where the drag started to the text nearest the pointer on the pointer's line, wherever the pointer goes
// (a margin, the gap between columns, outside the page, backwards). The browser's own drag reads a pointer
// off the text as the end of the page. Double and triple clicks keep the browser's word and line selection.
import type { DrawnPageText } from "./pageTextLayer";
import { pointInLayer, type DomPoint } from "./pointerText";

// Within this distance of the stage's top or bottom edge, or beyond it, a drag scrolls the stage, at most
// this many pixels a frame.
const EDGE_PX = 24;
const MAX_SCROLL_STEP_PX = 24;

// Starts a drag for a mouse press on the layer; Shift extends the present selection. Returns the function
// that ends the drag early (the layer goes away), or null when the press is left to the browser.
export function startLayerDrag(event: MouseEvent, layer: DrawnPageText): (() => void) | null {
  const document = layer.element.ownerDocument;
  const selection = document.getSelection();
  if (event.button !== 0 || event.detail > 1 || !selection) return null;
  event.preventDefault();
  // Pressing would have focused the stage: its page keys keep working after a drag.
  const stage = layer.element.closest<HTMLElement>("[tabindex]");
  stage?.focus({ preventScroll: true });
  let pointer = { x: event.clientX, y: event.clientY };
  // Where the pointer last was over text: between columns it decides which column the drag stays in.
  let textX = pointer.x;
  const held = selection.anchorNode;
  const anchor: DomPoint | null =
    event.shiftKey && held !== null && layer.element.contains(held)
      ? { node: held, offset: selection.anchorOffset }
      : (pointInLayer(layer.divs, pointer.x, pointer.y, textX)?.point ?? null);
  if (!anchor) return null;

  const follow = () => {
    const found = pointInLayer(layer.divs, pointer.x, pointer.y, textX);
    if (!found) return;
    if (found.overText) textX = pointer.x;
    selection.setBaseAndExtent(anchor.node, anchor.offset, found.point.node, found.point.offset);
  };
  let frame = 0;
  const scrollNearEdge = () => {
    frame = 0;
    if (!stage) return;
    const box = stage.getBoundingClientRect();
    const beyond =
      pointer.y < box.top + EDGE_PX
        ? pointer.y - box.top - EDGE_PX
        : pointer.y > box.bottom - EDGE_PX
          ? pointer.y - box.bottom + EDGE_PX
          : 0;
    const before = stage.scrollTop;
    stage.scrollTop += Math.max(-MAX_SCROLL_STEP_PX, Math.min(MAX_SCROLL_STEP_PX, beyond));
    if (stage.scrollTop === before) return;
    follow();
    frame = window.requestAnimationFrame(scrollNearEdge);
  };
  const move = (moved: MouseEvent) => {
    if ((moved.buttons & 1) === 0) return stop();
    pointer = { x: moved.clientX, y: moved.clientY };
    follow();
    if (frame === 0) frame = window.requestAnimationFrame(scrollNearEdge);
  };
  const stop = () => {
    window.removeEventListener("mousemove", move);
    window.removeEventListener("mouseup", stop);
    window.removeEventListener("blur", stop);
    if (frame !== 0) window.cancelAnimationFrame(frame);
    frame = 0;
  };

  if (event.shiftKey) follow();
  else selection.collapse(anchor.node, anchor.offset);
  window.addEventListener("mousemove", move);
  window.addEventListener("mouseup", stop);
  window.addEventListener("blur", stop);
  return stop;
}
