// Where a pointer on the rendered page lands in its text layer. The browser's own answer is the layer's
// bare container whenever the pointer is off the text (a margin, the gap between columns, outside the page),
// which its selection then reads as the end of the page; here such a pointer lands instead at the nearest
// text on the pointer's own line, so a drag ends where the pointer ends.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// A place beside or inside one text element: before its first character, after its last, or somewhere
// inside it (the character is found by measuring, see `pointInLayer`).
export interface TextTarget {
  index: number;
  edge: "start" | "end" | "inside";
}

const overlapsLine = (box: Box, y: number) => box.top <= y && y <= box.bottom;
const verticalGap = (box: Box, y: number) => Math.max(box.top - y, y - box.bottom, 0);
const horizontalGap = (box: Box, x: number) => Math.max(box.left - x, x - box.right, 0);

// The text element a pointer at (x, y) lands on. `boxes[i]` is element i's box, or null for an element
// that shows nothing. The pointer's line is made of the elements its height crosses; a pointer between
// lines, above or below all text takes the nearest line. On that line the pointer lands inside an element
// it is over; beside the text it lands at the near end of the nearest element, and between two elements
// (the gap between columns) at the one on the side of `textX`, the last place where the pointer was over
// text, so a drag along one column never jumps into the other. Null only when nothing shows text.
export function textTargetAt(boxes: readonly (Box | null)[], x: number, y: number, textX: number): TextTarget | null {
  const shown = boxes.flatMap((box, index) =>
    box !== null && box.right > box.left && box.bottom > box.top ? [{ box, index }] : [],
  );
  if (shown.length === 0) return null;
  let lineY = y;
  if (!shown.some(({ box }) => overlapsLine(box, y))) {
    let nearest = shown[0]!;
    for (const entry of shown) if (verticalGap(entry.box, y) < verticalGap(nearest.box, y)) nearest = entry;
    lineY = (nearest.box.top + nearest.box.bottom) / 2;
  }
  const line = shown.filter(({ box }) => overlapsLine(box, lineY));
  const over = line.find(({ box }) => box.left <= x && x <= box.right);
  if (over) return { index: over.index, edge: "inside" };
  let before: (typeof line)[number] | null = null;
  let after: (typeof line)[number] | null = null;
  for (const entry of line) {
    if (entry.box.right < x && (!before || entry.box.right > before.box.right)) before = entry;
    if (entry.box.left > x && (!after || entry.box.left < after.box.left)) after = entry;
  }
  if (before && after) {
    const beforeGap = horizontalGap(before.box, textX);
    const afterGap = horizontalGap(after.box, textX);
    const towardsBefore =
      beforeGap === afterGap ? horizontalGap(before.box, x) <= horizontalGap(after.box, x) : beforeGap < afterGap;
    return towardsBefore ? { index: before.index, edge: "end" } : { index: after.index, edge: "start" };
  }
  if (before) return { index: before.index, edge: "end" };
  return { index: after!.index, edge: "start" };
}

// A position in the layer's DOM, as a Selection takes it.
export interface DomPoint {
  node: Node;
  offset: number;
}

function textNodesOf(element: HTMLElement): Text[] {
  const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
  return nodes;
}

// The boundary between characters of `element` nearest to x: before the first character whose middle lies
// right of x, else after the last. Marks split an element's text into several nodes; all are measured.
function boundaryNear(element: HTMLElement, x: number): DomPoint | null {
  const nodes = textNodesOf(element);
  if (nodes.length === 0) return null;
  const range = element.ownerDocument.createRange();
  for (const node of nodes) {
    for (let at = 0; at < node.data.length; at++) {
      range.setStart(node, at);
      range.setEnd(node, at + 1);
      const box = range.getBoundingClientRect();
      if (box.width > 0 && (box.left + box.right) / 2 > x) return { node, offset: at };
    }
  }
  const last = nodes[nodes.length - 1]!;
  return { node: last, offset: last.data.length };
}

function edgeOf(element: HTMLElement, edge: "start" | "end"): DomPoint | null {
  const nodes = textNodesOf(element);
  if (nodes.length === 0) return null;
  if (edge === "start") return { node: nodes[0]!, offset: 0 };
  const last = nodes[nodes.length - 1]!;
  return { node: last, offset: last.data.length };
}

// The DOM position a pointer at (x, y) stands for among the layer's text elements (see `textTargetAt`),
// and whether the pointer is over text itself rather than beside it.
export function pointInLayer(
  divs: readonly HTMLElement[],
  x: number,
  y: number,
  textX: number,
): { point: DomPoint; overText: boolean } | null {
  const boxes = divs.map((div) => (div.isConnected && div.textContent ? div.getBoundingClientRect() : null));
  const target = textTargetAt(boxes, x, y, textX);
  if (!target) return null;
  const element = divs[target.index]!;
  const point = target.edge === "inside" ? boundaryNear(element, x) : edgeOf(element, target.edge);
  const box = boxes[target.index]!;
  return point && { point, overText: target.edge === "inside" && box.top <= y && y <= box.bottom };
}
