// The paper's bookmarks as the outline panel shows them: a tree whose entries know their page (and the
// height on it, in PDF points from the page's bottom, when the bookmark gives one), flattened to the rows
// that are open, with the section the current page lies in.

export interface OutlineEntry {
  id: string;
  title: string;
  // 1-based; null when the bookmark leads nowhere in the paper (a web link, a broken destination).
  page: number | null;
  top: number | null;
  children: OutlineEntry[];
}

export interface OutlineRow {
  entry: OutlineEntry;
  depth: number;
}

// The rows shown: every top-level entry, and the children of the entries in `open`.
export function visibleRows(entries: readonly OutlineEntry[], open: ReadonlySet<string>): OutlineRow[] {
  const rows: OutlineRow[] = [];
  const walk = (list: readonly OutlineEntry[], depth: number) => {
    for (const entry of list) {
      rows.push({ entry, depth });
      if (entry.children.length > 0 && open.has(entry.id)) walk(entry.children, depth + 1);
    }
  };
  walk(entries, 0);
  return rows;
}

// The path of entries (outermost first) to the section the reader is in: at each level the last entry that
// starts on or before the page, following it down while a child still does. With `top` (the height the view
// reads at on the page, in PDF points from its bottom), a section starting lower on that page has not begun
// yet. Empty before the first section.
export function sectionPath(entries: readonly OutlineEntry[], page: number, top: number | null = null): OutlineEntry[] {
  const path: OutlineEntry[] = [];
  let level = entries;
  for (;;) {
    let found: OutlineEntry | null = null;
    for (const entry of level) {
      const start = firstStart(entry);
      if (start === null || start.page > page) continue;
      // A little room: a bookmark's top is often a line above the heading the view was put at.
      if (start.page === page && top !== null && start.top !== null && start.top < top - 24) continue;
      found = entry;
    }
    if (found === null) return path;
    path.push(found);
    level = found.children;
  }
}

// Where an entry's section starts: its own place, else its first child's with one.
function firstStart(entry: OutlineEntry): { page: number; top: number | null } | null {
  if (entry.page !== null) return { page: entry.page, top: entry.top };
  for (const child of entry.children) {
    const start = firstStart(child);
    if (start !== null) return start;
  }
  return null;
}

// What the rendering library answers for the outline, reduced to what the panel reads.
export interface RawOutlineNode {
  title: string;
  dest: string | unknown[] | null;
  items: RawOutlineNode[];
}

// Builds the tree, resolving each destination with `resolve` (a named destination to its array, an array
// to the 0-based page index and the top), all at once: the library answers them in one round each.
export async function buildOutline(
  nodes: readonly RawOutlineNode[],
  resolve: (dest: string | unknown[]) => Promise<{ pageIndex: number; top: number | null } | null>,
): Promise<OutlineEntry[]> {
  let next = 0;
  const build = (list: readonly RawOutlineNode[]): Promise<OutlineEntry[]> =>
    Promise.all(
      list.map(async (node) => {
        const id = `o${next++}`;
        const [target, children] = await Promise.all([
          node.dest === null ? Promise.resolve(null) : resolve(node.dest).catch(() => null),
          build(node.items),
        ]);
        return {
          id,
          title: cleanTitle(node.title),
          page: target ? target.pageIndex + 1 : null,
          top: target?.top ?? null,
          children,
        };
      }),
    );
  return build(nodes);
}

// Bookmark titles carry line breaks and control characters now and then; the panel shows one line.
function cleanTitle(title: string): string {
  return title.replace(/[\p{Cc}\s]+/gu, " ").trim();
}

// The top given by a destination array [page, /XYZ left top zoom] or [page, /FitH top] / [page, /FitBH top].
export function destinationTop(dest: readonly unknown[]): number | null {
  const kind = dest[1];
  const name = typeof kind === "object" && kind !== null && "name" in kind ? String(kind.name) : null;
  const value = name === "XYZ" ? dest[3] : name === "FitH" || name === "FitBH" ? dest[2] : null;
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}
