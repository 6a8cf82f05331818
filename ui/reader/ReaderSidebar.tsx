// The reader's left side: the paper's outline (its bookmarks) or a strip of page thumbnails. The strip
// holds elements only for the thumbnails in view; each is drawn small, on demand, once the pages in the
// stage are drawn (the rendering worker does one thing at a time), and a bounded cache keeps the latest.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import { sectionPath, visibleRows, type OutlineEntry } from "./outline";
import type { PageSize } from "./pageLayout";
import type { PdfDocument } from "./pdfLibrary";

export type SidebarTab = "outline" | "pages";

// CSS pixels across a thumbnail, and the thumbnails kept drawn at most (about 50 kB each).
const THUMB_WIDTH = 96;
export const THUMB_CACHE_LIMIT = 120;
const THUMB_LABEL = 18;
const THUMB_GAP = 12;
const THUMB_OVERSCAN = 3;

interface ReaderSidebarProps {
  tab: SidebarTab;
  onTab: (tab: SidebarTab) => void;
  document: PdfDocument;
  // null while the bookmarks are read.
  outline: OutlineEntry[] | null;
  currentPage: number;
  // Where the view's top reads on the current page (PDF points from its bottom), when known.
  readingTop: number | null;
  pageSize: PageSize;
  // The pages in the stage are drawn: thumbnails may use the worker.
  idle: boolean;
  // Pages the stage holds; their parsed content is theirs to release.
  stagePages: { first: number; last: number };
  onOutline: (entry: OutlineEntry) => void;
  onPage: (page: number) => void;
}

export function ReaderSidebar(props: ReaderSidebarProps) {
  const { t } = useLanguage();
  const { tab, onTab } = props;
  return (
    <nav className="reader-sidebar" aria-label={t("reader.sidebar")}>
      <div className="reader-sidebar-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "outline"} onClick={() => onTab("outline")}>
          {t("reader.outline")}
        </button>
        <button type="button" role="tab" aria-selected={tab === "pages"} onClick={() => onTab("pages")}>
          {t("reader.thumbnails")}
        </button>
      </div>
      {tab === "outline" ? (
        <OutlinePanel
          outline={props.outline}
          currentPage={props.currentPage}
          readingTop={props.readingTop}
          onJump={props.onOutline}
        />
      ) : (
        <ThumbnailStrip
          document={props.document}
          currentPage={props.currentPage}
          pageSize={props.pageSize}
          idle={props.idle}
          stagePages={props.stagePages}
          onPage={props.onPage}
        />
      )}
    </nav>
  );
}

function OutlinePanel(props: {
  outline: OutlineEntry[] | null;
  currentPage: number;
  readingTop: number | null;
  onJump: (entry: OutlineEntry) => void;
}) {
  const { t } = useLanguage();
  const { outline, currentPage, readingTop, onJump } = props;
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const rows = useMemo(() => visibleRows(outline ?? [], open), [outline, open]);
  // The current section is the deepest entry of its path that is shown (a closed parent stands for it).
  const current = useMemo(() => {
    const shown = new Set(rows.map((row) => row.entry.id));
    const path = sectionPath(outline ?? [], currentPage, readingTop).filter((entry) => shown.has(entry.id));
    return path[path.length - 1]?.id ?? null;
  }, [outline, rows, currentPage, readingTop]);
  const toggle = (id: string) =>
    setOpen((before) => {
      const next = new Set(before);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  if (outline === null) return <p className="reader-sidebar-note">{t("reader.outlineLoading")}</p>;
  if (outline.length === 0) return <p className="reader-sidebar-note">{t("reader.outlineNone")}</p>;
  return (
    <ul className="reader-outline" role="tree" aria-label={t("reader.outline")}>
      {rows.map(({ entry, depth }) => {
        const parent = entry.children.length > 0;
        const expanded = open.has(entry.id);
        return (
          <li
            key={entry.id}
            role="treeitem"
            aria-level={depth + 1}
            aria-expanded={parent ? expanded : undefined}
            aria-current={entry.id === current ? "location" : undefined}
            className={entry.id === current ? "current" : undefined}
            style={{ paddingLeft: `${depth * 14}px` }}
          >
            {parent ? (
              <button
                type="button"
                className="reader-outline-toggle"
                aria-label={t(expanded ? "reader.outlineCollapse" : "reader.outlineExpand", { title: entry.title })}
                onClick={() => toggle(entry.id)}
              >
                {expanded ? "▾" : "▸"}
              </button>
            ) : (
              <span className="reader-outline-toggle" aria-hidden="true" />
            )}
            <button
              type="button"
              className="reader-outline-title"
              disabled={entry.page === null}
              title={entry.title}
              onClick={() => onJump(entry)}
            >
              <span>{entry.title}</span>
              {entry.page !== null && (
                <span className="reader-outline-page" aria-hidden="true">
                  {entry.page}
                </span>
              )}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

// A least-recently-used cache of drawn thumbnails that closes what it drops.
class ThumbnailCache {
  private readonly drawn = new Map<number, ImageBitmap>();
  get(page: number): ImageBitmap | undefined {
    const found = this.drawn.get(page);
    if (found) {
      this.drawn.delete(page);
      this.drawn.set(page, found);
    }
    return found;
  }
  has(page: number): boolean {
    return this.drawn.has(page);
  }
  put(page: number, bitmap: ImageBitmap): void {
    this.drawn.get(page)?.close();
    this.drawn.delete(page);
    this.drawn.set(page, bitmap);
    while (this.drawn.size > THUMB_CACHE_LIMIT) {
      const [oldest, old] = this.drawn.entries().next().value as [number, ImageBitmap];
      old.close();
      this.drawn.delete(oldest);
    }
  }
  clear(): void {
    for (const bitmap of this.drawn.values()) bitmap.close();
    this.drawn.clear();
  }
  get size(): number {
    return this.drawn.size;
  }
}

// One cache per document, so switching tabs keeps the drawn thumbnails.
const caches = new WeakMap<PdfDocument, ThumbnailCache>();
function cacheFor(document: PdfDocument): ThumbnailCache {
  let cache = caches.get(document);
  if (!cache) {
    cache = new ThumbnailCache();
    caches.set(document, cache);
  }
  return cache;
}

export function releaseThumbnails(document: PdfDocument): void {
  caches.get(document)?.clear();
  caches.delete(document);
}

interface ThumbnailStripProps {
  document: PdfDocument;
  currentPage: number;
  pageSize: PageSize;
  idle: boolean;
  stagePages: { first: number; last: number };
  onPage: (page: number) => void;
}

function ThumbnailStrip({ document, currentPage, pageSize, idle, stagePages, onPage }: ThumbnailStripProps) {
  const { t } = useLanguage();
  const count = document.numPages;
  const cache = cacheFor(document);
  const listRef = useRef<HTMLDivElement>(null);
  const thumbHeight = Math.round((THUMB_WIDTH * pageSize.height) / pageSize.width);
  const rowHeight = thumbHeight + THUMB_LABEL + THUMB_GAP;
  const [view, setView] = useState({ top: 0, height: 600 });
  const [drawnCount, setDrawnCount] = useState(0);

  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const measure = () => setView({ top: list.scrollTop, height: list.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(list);
    return () => observer.disconnect();
  }, []);

  // The current page's thumbnail comes into view when the page changes elsewhere.
  useEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const top = (currentPage - 1) * rowHeight;
    if (top < list.scrollTop || top + rowHeight > list.scrollTop + list.clientHeight) {
      list.scrollTop = Math.max(0, top - list.clientHeight / 2 + rowHeight / 2);
    }
  }, [currentPage, rowHeight]);

  const first = Math.max(1, Math.floor(view.top / rowHeight) + 1 - THUMB_OVERSCAN);
  const last = Math.min(count, Math.ceil((view.top + view.height) / rowHeight) + THUMB_OVERSCAN);

  // Draws the first thumbnail in view that is not drawn yet, one at a time, then the next.
  const stageRef = useRef(stagePages);
  stageRef.current = stagePages;
  useEffect(() => {
    if (!idle) return;
    let wanted = 0;
    for (let page = first; page <= last; page++) {
      if (!cache.has(page)) {
        wanted = page;
        break;
      }
    }
    if (wanted === 0) return;
    let live = true;
    let task: { cancel(): void } | null = null;
    (async () => {
      const page = await document.getPage(wanted);
      if (!live) return;
      const natural = page.getViewport({ scale: 1 });
      const viewport = page.getViewport({ scale: THUMB_WIDTH / natural.width });
      const ratio = window.devicePixelRatio || 1;
      const canvas = window.document.createElement("canvas");
      canvas.width = Math.ceil(viewport.width * ratio);
      canvas.height = Math.ceil(viewport.height * ratio);
      const render = page.render({ canvas, viewport, ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}) });
      task = render;
      try {
        await render.promise;
        cache.put(wanted, await createImageBitmap(canvas));
      } finally {
        canvas.width = 0;
        canvas.height = 0;
        const stage = stageRef.current;
        if (wanted < stage.first || wanted > stage.last) page.cleanup();
      }
      if (live) setDrawnCount((drawn) => drawn + 1);
    })().catch(() => {
      // A page that cannot be drawn small keeps its empty frame; the stage reports its faults.
      if (live) {
        cache.put(wanted, emptyBitmap());
        setDrawnCount((drawn) => drawn + 1);
      }
    });
    return () => {
      live = false;
      task?.cancel();
    };
  }, [idle, first, last, document, cache, drawnCount]);

  const items = [];
  for (let page = first; page <= last; page++) {
    items.push(
      <button
        key={page}
        type="button"
        className={page === currentPage ? "reader-thumb current" : "reader-thumb"}
        style={{ top: `${(page - 1) * rowHeight}px` }}
        aria-label={t("reader.thumbnailPage", { page })}
        aria-current={page === currentPage ? "page" : undefined}
        data-thumb-page={page}
        onClick={() => onPage(page)}
      >
        <Thumbnail bitmap={cache.get(page) ?? null} width={THUMB_WIDTH} height={thumbHeight} />
        <span className="reader-thumb-number">{page}</span>
      </button>,
    );
  }
  return (
    <div
      ref={listRef}
      className="reader-thumbs"
      data-drawn={cache.size}
      onScroll={(event) => {
        const list = event.currentTarget;
        setView({ top: list.scrollTop, height: list.clientHeight });
      }}
    >
      <div className="reader-thumbs-track" style={{ height: `${count * rowHeight}px` }}>
        {items}
      </div>
    </div>
  );
}

function emptyBitmap(): ImageBitmap {
  const canvas = new OffscreenCanvas(1, 1);
  return canvas.transferToImageBitmap();
}

const Thumbnail = memo(function Thumbnail(props: { bitmap: ImageBitmap | null; width: number; height: number }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const { bitmap, width, height } = props;
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !bitmap) return;
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
    return () => {
      canvas.width = 0;
      canvas.height = 0;
    };
  }, [bitmap]);
  return (
    <canvas
      ref={ref}
      className="reader-thumb-canvas"
      data-drawn={bitmap ? "true" : "false"}
      style={{ width: `${width}px`, height: `${height}px` }}
    />
  );
});
