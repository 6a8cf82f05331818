// The full-window PDF reader: pages one under the other, only those near the view mounted, the current
// page's text beside them, and selections of that text saved as evidence. It reads the file only through
// the verified read, so a PDF that changed since import is refused and never drawn; every failure ends in
// one notice.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke } from "../bridge";
import { useLanguage } from "../i18n/LanguageContext";
import { EvidencePane, type TextSource } from "./EvidencePane";
import { failureText } from "./failureText";
import {
  BASE_SCALE,
  fitZoom,
  layoutPages,
  offsetOf,
  pageAt,
  pagesIn,
  placeAt,
  rowStart,
  topOf,
  type PagePlace,
  type PageSize,
} from "./pageLayout";
import { FindBar } from "./FindBar";
import { findAcrossPages, findPattern, findRanges, firstMatchFrom, matchPlace, stepMatch, totalMatches, type FindProgress, type PageText } from "./findInPaper";
import { buildOutline, destinationTop, type OutlineEntry, type RawOutlineNode } from "./outline";
import { ReaderSidebar, releaseThumbnails, type SidebarTab } from "./ReaderSidebar";
import { clampPage, startPage, stepZoom, typedPage } from "./pageNumbers";
import { joinPageText } from "./pageTextJoin";
import { evidenceRange, highlightedRanges, highlightStretches } from "./highlight";
import { PageView, type TextLayerRequest } from "./PageView";
import { selectionInShownText, selectionInTextLayer, type DrawnPageText } from "./pageTextLayer";
import { PasswordPrompt, type PasswordRequest } from "./PasswordPrompt";
import {
  isPasswordRefusal,
  loadPdfLibrary,
  openPdfDocument,
  type PdfDocument,
  type PdfLoadingTask,
} from "./pdfLibrary";
import {
  listPageEvidence,
  loadReaderPaper,
  markPaperOpened,
  readPageText,
  readPageTexts,
  readPdfBytes,
  saveManualEvidence,
  storeCapturedPageText,
  consentToPaperText,
  revokePaperTextConsent,
  type PageEvidence,
  type ReaderPaper,
} from "./readerCalls";
import type { EvidenceSource, ReaderTarget } from "./readerTarget";
import { selectionIn, type PageSelection } from "./selectionOffsets";
import { isUsableText } from "./textWriteBack";
import { ProtectedTextPanel, StoredTextQuestion, type IndexingProgress, type StoredTextRequest } from "./ProtectedText";
import {
  asksToKeepStoredText,
  choosePageTextFor,
  protectionOf,
  textMayShow,
  UNPROTECTED,
  type TextProtection,
} from "./protectedText";
import "./reader.css";
import { useLayer } from "../shell/useModal";
import { announceEvidenceChange } from "../shell/evidenceChanges";

// A navigated page's frame sits this far below the top of the stage.
const FRAME_SCROLL_MARGIN = 18;
// Frames within this distance of the view are mounted; they paint once scrolling pauses.
const NEAR_MARGIN_PX = 900;
// Scrolling counts as paused, and a page as staying current, after these quiet spells.
const SCROLL_SETTLE_MS = 150;
const CURRENT_SETTLE_MS = 200;
// The page field goes to a typed number once typing pauses this long (or at once on Enter).
const FIELD_PAUSE_MS = 700;
// Until the first page is loaded every page is assumed to be A4.
const DEFAULT_SIZE: PageSize = { width: 595, height: 842 };

interface Notice {
  text: string;
  // The file is not where the Library recorded it: the notice offers to relink it.
  missingFile?: boolean;
  // The file cannot be read as a PDF: one state of its own, with the library's reason in a disclosure.
  unreadable?: string;
}

// The file could not be opened as a PDF (the library's own words in `message`).
class UnreadableDocument extends Error {}

// How pages are fitted to the stage: its width, the whole page, the 100 % zoom, or a zoom of one's own.
type FitMode = "width" | "page" | "actual" | "custom";

// The view chosen last in this session, which the next opening takes up.
const sessionView: { fit: FitMode; zoom: number; spread: boolean; sidebar: boolean; tab: SidebarTab } = {
  fit: "actual",
  zoom: 1,
  spread: false,
  sidebar: false,
  tab: "outline",
};

// A typed phrase is looked for once typing pauses this long.
const FIND_PAUSE_MS = 250;
const NO_FIND: FindProgress = { pages: [], searched: 0, done: false };

interface Band {
  first: number;
  last: number;
}

const sameBand = (a: Band, b: Band) => a.first === b.first && a.last === b.last;

interface DrawnAtZoom {
  zoom: number;
  pages: ReadonlySet<number>;
}

async function fileIsMissing(path: string): Promise<boolean> {
  try {
    const [state] = await invoke<{ path: string; state: string }[]>("inspect_file_states", { paths: [path] });
    return state?.state === "missing";
  } catch {
    return false;
  }
}

interface PdfReaderProps {
  target: ReaderTarget;
  onClose: () => void;
  // The Library's relink (file dialog, fingerprint check, notice); the reader opens again afterwards.
  onRelink: (paperId: string) => Promise<void>;
}

// A toolbar button that leaves the focus on the stage, so the page keys keep working after a click.
function ReaderTool(props: {
  label: string;
  title?: string;
  pressed?: boolean;
  disabled?: boolean;
  className?: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={props.className ?? "reader-tool"}
      aria-pressed={props.pressed}
      aria-label={props.label}
      title={props.title}
      disabled={props.disabled}
      onMouseDown={(event) => event.preventDefault()}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function PdfReader({ target, onClose, onRelink }: PdfReaderProps) {
  const { t } = useLanguage();
  const [paper, setPaper] = useState<ReaderPaper | null>(null);
  const [pdf, setPdf] = useState<PdfDocument | null>(null);
  const [defaultSize, setDefaultSize] = useState<PageSize>(DEFAULT_SIZE);
  const [sizes, setSizes] = useState<ReadonlyMap<number, PageSize>>(new Map());
  const [currentPage, setCurrentPage] = useState(() => Math.max(1, target.pageNumber || 1));
  const [textPage, setTextPage] = useState(currentPage);
  // The page whose text may be read now: it has been drawn and stayed current a moment (0: none yet).
  const [textDue, setTextDue] = useState(0);
  const [fieldText, setFieldText] = useState(String(currentPage));
  const [pageText, setPageText] = useState("");
  const [textSource, setTextSource] = useState<TextSource>("none");
  const [textKnown, setTextKnown] = useState(false);
  const [zoom, setZoom] = useState(sessionView.fit === "custom" ? sessionView.zoom : 1);
  const [fit, setFit] = useState<FitMode>(sessionView.fit);
  const [spread, setSpread] = useState(sessionView.spread);
  const [sidebarOpen, setSidebarOpen] = useState(sessionView.sidebar);
  const [sidebarTab, setSidebarTab] = useState<SidebarTab>(sessionView.tab);
  const [room, setRoom] = useState<PageSize | null>(null);
  const [outline, setOutline] = useState<OutlineEntry[] | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [findQuery, setFindQuery] = useState("");
  const [findProgress, setFindProgress] = useState<FindProgress>(NO_FIND);
  const [findIndex, setFindIndex] = useState(-1);
  // A saved item of the pane's list marked on its page.
  const [shownEvidence, setShownEvidence] = useState<{ page: number; source: EvidenceSource } | null>(null);
  const [loading, setLoading] = useState(true);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [password, setPassword] = useState<PasswordRequest | null>(null);
  // What may be done with the text of a PDF that needs a password; null until the reader data is known.
  const [protection, setProtection] = useState<TextProtection | null>(null);
  const [storedText, setStoredText] = useState<StoredTextRequest | null>(null);
  const [indexing, setIndexing] = useState<IndexingProgress | null>(null);
  const [consentBusy, setConsentBusy] = useState(false);
  const [pageEvidence, setPageEvidence] = useState<PageEvidence[]>([]);
  const [selection, setSelection] = useState<PageSelection | null>(null);
  const [saving, setSaving] = useState(false);
  const [mounted, setMounted] = useState<Band>({ first: 1, last: 0 });
  const [visible, setVisible] = useState<Band>({ first: 1, last: 0 });
  const [settled, setSettled] = useState(true);
  // Drawing ahead waits for a quiet moment after the view is drawn, so a jump made right after a page
  // appears finds the worker free.
  const [aheadQuiet, setAheadQuiet] = useState(false);
  // Pages whose drawing has ended (drawn, or failed) in this opening, and those drawn at the present zoom.
  // Neighbours are drawn ahead, and the page's text is read, only once the pages in view are drawn: the
  // rendering library's worker does one thing at a time, and the page the researcher waits for goes first.
  const [drawnOnce, setDrawnOnce] = useState<ReadonlySet<number>>(new Set());
  const [drawnAtZoom, setDrawnAtZoom] = useState<DrawnAtZoom>({ zoom: 1, pages: new Set() });
  const [openings, setOpenings] = useState(0);

  const stageRef = useRef<HTMLDivElement | null>(null);
  const stackRef = useRef<HTMLDivElement | null>(null);
  const onCloseRef = useRef(onClose);
  // The layers under the reader (the Research Card) leave its keys to it.
  useLayer();
  onCloseRef.current = onClose;
  const currentRef = useRef(currentPage);
  currentRef.current = currentPage;

  const report = useCallback((text: string) => setNotice({ text }), []);
  const reportPage = useCallback(
    (pageNumber: number, detail: string) => setNotice({ text: t("reader.incompletePage", { page: pageNumber, detail }) }),
    [t],
  );

  // Opening: whenever the target's paper or page changes, and again after a relink.
  useEffect(() => {
    let live = true;
    let task: PdfLoadingTask | null = null;
    let declined = false;
    setLoading(true);
    setNotice(null);
    setPdf(null);
    setSizes(new Map());
    setDrawnOnce(new Set());
    setDrawnAtZoom({ zoom: 1, pages: new Set() });
    setPassword(null);
    setOutline(null);
    setShownEvidence(null);
    setProtection(null);
    setStoredText(null);
    setIndexing(null);
    const requested = Math.max(1, target.pageNumber || 1);
    setCurrentPage(requested);
    setTextPage(requested);
    setTextDue(0);
    const library = loadPdfLibrary();
    library.catch(() => undefined); // its failure is reported where it is awaited
    const askPassword = (wrongBefore: boolean) =>
      new Promise<string | null>((resolve) => {
        if (!live) return resolve(null);
        setLoading(false);
        setProtection((known) => ({ ...(known ?? UNPROTECTED), passwordProtected: true }));
        setPassword({
          wrongBefore,
          answer: (given) => {
            setPassword(null);
            if (given === null) declined = true;
            else setLoading(true);
            resolve(given);
          },
        });
      });
    (async () => {
      const reader = await loadReaderPaper(target.paperId);
      if (!live) return;
      setPaper(reader);
      let protection = protectionOf(reader);
      if (asksToKeepStoredText(reader)) {
        // Text an earlier version stored without asking: kept only if the researcher says so, else deleted.
        setProtection(protection);
        const keep = await new Promise<boolean>((resolve) => {
          setLoading(false);
          setStoredText({
            pages: reader.storedPageCount ?? 0,
            answer: (choice) => {
              setStoredText(null);
              setLoading(true);
              resolve(choice);
            },
          });
        });
        if (!live) return;
        if (keep) await consentToPaperText(reader.paperId);
        else await revokePaperTextConsent(reader.paperId);
        if (!live) return;
        protection = { passwordProtected: true, consented: keep };
      }
      setProtection(protection);
      let bytes: ArrayBuffer;
      try {
        bytes = await readPdfBytes(reader.path, reader.sha256);
      } catch (error) {
        if (live && (await fileIsMissing(reader.path))) {
          if (live) setNotice({ text: t("reader.missingFile", { path: reader.path }), missingFile: true });
          return;
        }
        throw error;
      }
      const pdfjs = await library;
      if (!live) return;
      task = openPdfDocument(pdfjs, bytes, askPassword);
      let opened: PdfDocument;
      try {
        opened = await task.promise;
      } catch (error) {
        if (!live) return;
        if (declined || isPasswordRefusal(error)) throw new Error(t("reader.passwordDeclined"));
        throw new UnreadableDocument(failureText(error));
      }
      // A document of no pages opens but has nothing to show: it is as unreadable as a broken file.
      if (opened.numPages === 0) throw new UnreadableDocument("");
      // Every page is placed at the first page's size until it loads, so the first size is worth a wait.
      const first = (await opened.getPage(1)).getViewport({ scale: 1 });
      if (!live) return;
      const start = startPage(target.pageNumber, opened.numPages);
      pendingStart.current = start;
      setDefaultSize({ width: first.width, height: first.height });
      setPdf(opened);
      setCurrentPage(start);
      setTextPage(start);
      await markPaperOpened(target.paperId);
    })()
      .catch((error: unknown) => {
        if (!live) return;
        if (error instanceof UnreadableDocument) setNotice({ text: t("reader.unreadableBody"), unreadable: error.message });
        else setNotice({ text: failureText(error) });
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
      // Destroying the loading task also destroys its document and stops the worker's parsing.
      void task?.destroy();
    };
    // `t` is left out on purpose: a language change must not reopen the document.
  }, [target.paperId, target.pageNumber, openings]);

  const pageCount = pdf?.numPages ?? 0;
  const layout = useMemo(
    () => layoutPages(pageCount, defaultSize, sizes, zoom, spread),
    [pageCount, defaultSize, sizes, zoom, spread],
  );
  const layoutRef = useRef(layout);

  const onDrawn = useCallback((pageNumber: number, drawnZoom: number) => {
    setDrawnOnce((pages) => (pages.has(pageNumber) ? pages : new Set(pages).add(pageNumber)));
    setDrawnAtZoom((drawn) => {
      if (drawn.zoom !== drawnZoom) return { zoom: drawnZoom, pages: new Set([pageNumber]) };
      return drawn.pages.has(pageNumber) ? drawn : { zoom: drawnZoom, pages: new Set(drawn.pages).add(pageNumber) };
    });
  }, []);

  const onSize = useCallback(
    (pageNumber: number, size: PageSize) => {
      const differs = Math.abs(size.width - defaultSize.width) > 0.5 || Math.abs(size.height - defaultSize.height) > 0.5;
      setSizes((known) => {
        const had = known.get(pageNumber);
        if (!differs && had === undefined) return known;
        if (had && had.width === size.width && had.height === size.height) return known;
        const next = new Map(known);
        next.set(pageNumber, size);
        return next;
      });
    },
    [defaultSize],
  );

  // Where the view is. `hold` keeps a navigated (or zoomed) page current until the researcher scrolls: the
  // scroll events our own positioning causes land exactly where we put the stage and do not release it.
  const hold = useRef<{ page: number; scrollTop: number } | null>(null);
  const [readingPlace, setReadingPlace] = useState<PagePlace>({ page: 1, fraction: 0 });
  const trackReading = useRef(false);
  const place = useRef<PagePlace>({ page: 1, fraction: 0 });
  const pendingStart = useRef<number | null>(null);
  const settleTimer = useRef<number | null>(null);

  const follow = useCallback(() => {
    const stage = stageRef.current;
    const stack = stackRef.current;
    const current = layoutRef.current;
    if (!stage || !stack || current.count === 0) return;
    const top = stage.scrollTop;
    if (hold.current && Math.abs(top - hold.current.scrollTop) > 1) hold.current = null;
    const y0 = top - stack.offsetTop;
    const y1 = y0 + stage.clientHeight;
    place.current = placeAt(current, y0 + FRAME_SCROLL_MARGIN);
    // Hundredths of a page (8 points of a Letter page) are fine enough for the outline's current section.
    // Followed only while the outline shows it.
    const step = Math.round(place.current.fraction * 100) / 100;
    if (trackReading.current) setReadingPlace((was) => (was.page === place.current.page && was.fraction === step ? was : { page: place.current.page, fraction: step }));
    const near = pagesIn(current, y0 - NEAR_MARGIN_PX, y1 + NEAR_MARGIN_PX);
    const inView = pagesIn(current, y0, y1);
    setMounted((band) => (sameBand(band, near) ? band : near));
    setVisible((band) => (sameBand(band, inView) ? band : inView));
    let page: number;
    if (hold.current) page = hold.current.page;
    else if (top > 0 && top >= stage.scrollHeight - stage.clientHeight - 1) page = current.count;
    else page = pageAt(current, y0 + FRAME_SCROLL_MARGIN + stage.clientHeight / 3);
    setCurrentPage(page);
  }, []);

  const onScroll = useCallback(() => {
    follow();
    setSettled(false);
    if (settleTimer.current !== null) window.clearTimeout(settleTimer.current);
    settleTimer.current = window.setTimeout(() => setSettled(true), SCROLL_SETTLE_MS);
  }, [follow]);
  useEffect(() => () => {
    if (settleTimer.current !== null) window.clearTimeout(settleTimer.current);
  }, []);

  // Puts the stage at a stack offset at once (never smoothly: a smooth scroll passes other pages, which
  // would take the current page's place and paint on the way) and holds `page` current.
  const positionStage = useCallback(
    (offset: number, page: number) => {
      const stage = stageRef.current;
      const stack = stackRef.current;
      if (!stage || !stack) return;
      stage.scrollTop = Math.max(0, stack.offsetTop + offset - FRAME_SCROLL_MARGIN);
      hold.current = { page, scrollTop: stage.scrollTop };
      follow();
    },
    [follow],
  );

  // A new layout (zoom, a page of its own size) keeps the place in view and the current page current. The
  // stack has its new height here, before the browser paints or fires any scroll event.
  useLayoutEffect(() => {
    const before = layoutRef.current;
    layoutRef.current = layout;
    if (layout.count === 0) return;
    if (pendingStart.current !== null) {
      const start = pendingStart.current;
      pendingStart.current = null;
      positionStage(topOf(layout, start), start);
      stageRef.current?.focus({ preventScroll: true });
      return;
    }
    if (before === layout) return;
    const keep = hold.current?.page ?? currentRef.current;
    positionStage(offsetOf(layout, place.current), keep);
  }, [layout, positionStage]);

  const editingField = useRef(false);
  const fieldTimer = useRef<number | null>(null);
  const stopFieldTimer = () => {
    if (fieldTimer.current !== null) window.clearTimeout(fieldTimer.current);
    fieldTimer.current = null;
  };
  useEffect(() => stopFieldTimer, []);
  useEffect(() => {
    if (!editingField.current) setFieldText(String(currentPage));
  }, [currentPage]);

  // Every navigation ends with the focus on the stage, so the page keys work at once; the find bar keeps
  // it while its Enter steps through the matches. `within` is a height in CSS pixels below the page's top.
  const goToPage = useCallback(
    (requested: number, options: { keepFocus?: boolean; within?: number } = {}) => {
      const current = layoutRef.current;
      if (current.count === 0) return;
      const page = clampPage(requested, current.count);
      editingField.current = false;
      setFieldText(String(page));
      const within = Math.min(Math.max(0, options.within ?? 0), current.heights[page - 1] ?? 0);
      positionStage(topOf(current, page) + within, page);
      if (!options.keepFocus) stageRef.current?.focus({ preventScroll: true });
    },
    [positionStage],
  );

  // Pages are fitted to the room the stage leaves them: its inner size less the margins the stack keeps.
  useEffect(() => {
    const stage = stageRef.current;
    if (!stage) return;
    const measure = () => {
      const style = window.getComputedStyle(stage);
      const across = stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 64;
      const down = stage.clientHeight - 2 * FRAME_SCROLL_MARGIN;
      setRoom((before) =>
        before && Math.abs(before.width - across) < 1 && Math.abs(before.height - down) < 1
          ? before
          : { width: across, height: down },
      );
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(stage);
    return () => observer.disconnect();
  }, []);
  // Fitted to the first page's size: the zoom stays put while pages of other sizes pass by.
  const fittedSize = defaultSize;
  useEffect(() => {
    if (fit === "actual") setZoom(1);
    else if ((fit === "width" || fit === "page") && room && room.width > 0 && room.height > 0) {
      setZoom(fitZoom(fittedSize, room, fit, spread));
    }
  }, [fit, room, fittedSize.width, fittedSize.height, spread]);
  useEffect(() => {
    sessionView.fit = fit;
    sessionView.zoom = zoom;
    sessionView.spread = spread;
    sessionView.sidebar = sidebarOpen;
    sessionView.tab = sidebarTab;
  }, [fit, zoom, spread, sidebarOpen, sidebarTab]);
  const zoomBy = (direction: 1 | -1) => {
    setFit("custom");
    setZoom((z) => stepZoom(z, direction));
  };

  // The bookmarks, read once the document is open; a paper without any shows that it has none.
  useEffect(() => {
    if (!pdf) return;
    let live = true;
    const document = pdf;
    (async () => {
      const nodes = ((await document.getOutline()) ?? []) as RawOutlineNode[];
      const tree = await buildOutline(nodes, async (dest) => {
        const explicit = typeof dest === "string" ? await document.getDestination(dest) : dest;
        if (!explicit || explicit.length === 0) return null;
        const target = explicit[0];
        const pageIndex =
          typeof target === "number"
            ? target
            : typeof target === "object" && target !== null && "num" in target
              ? await document.getPageIndex(target as { num: number; gen: number })
              : null;
        return pageIndex === null ? null : { pageIndex, top: destinationTop(explicit) };
      });
      if (live) setOutline(tree);
    })().catch(() => {
      if (live) setOutline([]);
    });
    return () => {
      live = false;
      releaseThumbnails(document);
    };
  }, [pdf]);

  const sizesRef = useRef(sizes);
  sizesRef.current = sizes;
  const defaultSizeRef = useRef(defaultSize);
  defaultSizeRef.current = defaultSize;
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  const jumpToEntry = useCallback(
    (entry: OutlineEntry) => {
      if (entry.page === null) return;
      const size = sizesRef.current.get(entry.page) ?? defaultSizeRef.current;
      // A bookmark's top counts up from the page's bottom, in points; a little room is left above it.
      const within = entry.top === null ? 0 : (size.height - entry.top) * BASE_SCALE * zoomRef.current - 12;
      goToPage(entry.page, { within });
    },
    [goToPage],
  );

  // Find in the paper: the stored text of every page, read in runs; pages the Library holds no text for
  // are read from the open document (when its text may be shown).
  const pattern = useMemo(() => (findOpen ? findPattern(findQuery) : null), [findOpen, findQuery]);
  const protectionRef = useRef(protection);
  protectionRef.current = protection;
  useEffect(() => {
    setFindProgress(NO_FIND);
    setFindIndex(-1);
    if (!pattern || !pdf) return;
    let live = true;
    const document = pdf;
    const paperId = target.paperId;
    const readPages = async (first: number, last: number): Promise<PageText[]> => {
      const stored = await readPageTexts(paperId, first, last);
      const known = protectionRef.current;
      if (!known || !textMayShow(known, true)) return stored;
      const have = new Set(stored.map((page) => page.pageNumber));
      const pages = [...stored];
      for (let page = first; page <= last && live; page++) {
        if (have.has(page)) continue;
        const content = await (await document.getPage(page)).getTextContent();
        pages.push({ pageNumber: page, text: joinPageText(content.items) });
      }
      return pages;
    };
    const timer = window.setTimeout(() => {
      findAcrossPages(pattern, document.numPages, readPages, (progress) => live && setFindProgress(progress), () => live).catch(
        (error: unknown) => live && report(failureText(error)),
      );
    }, FIND_PAUSE_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [pattern, pdf, target.paperId, report]);
  const findTotal = totalMatches(findProgress.pages);
  const findPlace = findIndex >= 0 ? matchPlace(findProgress.pages, findIndex) : null;
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const textPageRef = useRef(textPage);
  textPageRef.current = textPage;
  const findProgressRef = useRef(findProgress);
  findProgressRef.current = findProgress;
  const showMatch = useCallback(
    (index: number) => {
      const place = matchPlace(findProgressRef.current.pages, index);
      setFindIndex(index);
      // A match on a page in view is scrolled to where its mark is drawn; another page is gone to first.
      const view = visibleRef.current;
      if (place && (place.page < view.first || place.page > view.last || place.page !== textPageRef.current)) {
        goToPage(place.page, { keepFocus: true });
      }
    },
    [goToPage],
  );
  // The first match shown is the first on or after the page in view, once the search has reached it.
  useEffect(() => {
    if (findIndex >= 0 || findTotal === 0) return;
    const from = currentRef.current;
    const after = findProgress.pages.some((entry) => entry.page >= from);
    if (after || findProgress.done) showMatch(firstMatchFrom(findProgress.pages, from));
  }, [findProgress, findIndex, findTotal, showMatch]);
  const stepFind = (direction: 1 | -1) => {
    const next = stepMatch(findIndex, findTotal, direction);
    if (next >= 0) showMatch(next);
  };
  const findInputRef = useRef<HTMLInputElement | null>(null);
  // Ctrl+F again while the bar is open selects its phrase for a new one.
  const [findAsked, setFindAsked] = useState(0);
  const openFind = useCallback(() => {
    setFindOpen(true);
    setFindAsked((count) => count + 1);
  }, []);
  // Focused as soon as it exists, before the keys typed next arrive.
  useLayoutEffect(() => {
    if (findAsked === 0) return;
    findInputRef.current?.focus();
    findInputRef.current?.select();
  }, [findAsked]);
  const closeFind = useCallback(() => {
    setFindOpen(false);
    stageRef.current?.focus({ preventScroll: true });
  }, []);

  // The text and the core calls follow a page that stays current a moment once it is drawn, not every page
  // scrolled or stepped past (reading page after page, the next page is asked for as soon as one appears).
  // The opening page waits the same moment, so a jump made as soon as it appears finds the worker free.
  const currentDrawn = pdf === null || drawnOnce.has(currentPage);
  useEffect(() => {
    if (currentPage === textDue || !currentDrawn) return;
    const timer = window.setTimeout(() => {
      setTextPage(currentPage);
      setTextDue(currentPage);
    }, CURRENT_SETTLE_MS);
    return () => window.clearTimeout(timer);
  }, [currentPage, textDue, currentDrawn]);

  const openFindRef = useRef(openFind);
  openFindRef.current = openFind;
  // Keys: Ctrl+F opens the find bar, Escape closes from anywhere (the find bar first); the page keys turn pages only while the stage has the focus, and
  // never with a modifier (Shift+arrows extend a selection).
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "f") {
        event.preventDefault();
        openFindRef.current();
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        onCloseRef.current();
        return;
      }
      if (event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
      const stage = stageRef.current;
      if (!stage || !(event.target instanceof Node) || !stage.contains(event.target)) return;
      const step =
        event.key === "ArrowLeft" || event.key === "PageUp"
          ? -1
          : event.key === "ArrowRight" || event.key === "PageDown"
            ? 1
            : 0;
      if (step === 0) return;
      event.preventDefault();
      const current = layoutRef.current;
      goToPage(current.spread ? rowStart(current, currentRef.current) + 2 * step : currentRef.current + step);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [goToPage]);

  // Page text of the page that stays current, read once that page is drawn.
  const textReady = textDue === textPage && (pdf === null || drawnOnce.has(textPage));
  useEffect(() => {
    let live = true;
    const paperId = target.paperId;
    const pageNumber = textPage;
    setSelection(null);
    setPageText("");
    setTextSource("none");
    setTextKnown(false);
    if (!textReady || protection === null || !textMayShow(protection, pdf !== null)) return;
    const rendered = pdf
      ? pdf
          .getPage(pageNumber)
          .then((page) => page.getTextContent())
          .then((content) => joinPageText(content.items))
      : Promise.resolve("");
    Promise.all([readPageText(paperId, pageNumber), listPageEvidence(paperId, pageNumber), rendered])
      .then(async ([indexed, evidence, rendererText]) => {
        if (!live) return;
        const choice = choosePageTextFor(protection, indexed, rendererText);
        setPageText(choice.shown);
        setTextSource(choice.source);
        setTextKnown(pdf !== null);
        setPageEvidence(evidence);
        if (choice.writeBack === null) return;
        // The write-back re-anchors the page's evidence: a card showing it reads the new offsets.
        await storeCapturedPageText(paperId, pageNumber, choice.writeBack);
        announceEvidenceChange(paperId);
      })
      .catch((error: unknown) => {
        if (live) report(failureText(error));
      });
    return () => {
      live = false;
    };
  }, [pdf, textPage, textReady, target.paperId, report, protection]);

  // The selection bar follows the live selection, whatever ends it (a drag released anywhere, keys, a
  // double click, a click that collapses it): read on every change, from the page's text layer or from the
  // pane's text, and nothing for a selection anywhere else.
  const pageTextRef = useRef(pageText);
  pageTextRef.current = pageText;
  const drawnLayer = useRef<DrawnPageText | null>(null);
  const paneTextRef = useRef<HTMLDivElement | null>(null);
  const readSelection = useCallback(() => {
    const live = window.getSelection();
    const layer = drawnLayer.current;
    const pane = paneTextRef.current;
    if (layer && live && live.rangeCount > 0 && layer.element.contains(live.getRangeAt(0).commonAncestorContainer)) {
      const range = selectionInTextLayer(layer.element, layer.divs, layer.ranges, layer.text, live);
      setSelection(range ? selectionInShownText(pageTextRef.current, layer.text, range) : null);
    } else {
      setSelection(pane ? selectionIn(pane, live) : null);
    }
  }, []);
  useEffect(() => {
    document.addEventListener("selectionchange", readSelection);
    document.addEventListener("pointerup", readSelection);
    return () => {
      document.removeEventListener("selectionchange", readSelection);
      document.removeEventListener("pointerup", readSelection);
    };
  }, [readSelection]);
  useEffect(readSelection, [pageText, readSelection]);

  // The text layer on the page whose text the pane shows: the same marks, and its selections read as
  // selections of the pane's text.
  const { highlightQuery, pageNumber: targetPage } = target;
  // The evidence marked on the page: one the pane's list shows on this page, else the one the reader was
  // opened to check, on its own page.
  const evidenceSource =
    shownEvidence && shownEvidence.page === textPage
      ? shownEvidence.source
      : textPage === targetPage
        ? target.evidenceSource
        : undefined;
  // Whether the drawn page's own text holds the evidence quote being viewed (its layer marks it then).
  const [layerHoldsQuote, setLayerHoldsQuote] = useState(false);
  // Evidence opened to be checked whose quote the page does not hold: said so, never a silent page.
  const quoteMissing =
    evidenceSource !== undefined &&
    (evidenceSource.quoteStatus === "not_found" ||
      (pageText !== "" && evidenceRange(pageText, evidenceSource) === null && !layerHoldsQuote));
  const currentMark = findPlace && findPlace.page === textPage ? findPlace.onPage : -1;
  const textLayer = useMemo<TextLayerRequest>(
    () => ({
      currentMark,
      marks: (text) => {
        if (pattern) return findRanges(text, pattern);
        if (evidenceSource) {
          const range = evidenceRange(text, evidenceSource);
          return range ? [range] : [];
        }
        return highlightedRanges(highlightStretches(text, highlightQuery));
      },
      onLayer: (layer) => {
        drawnLayer.current = layer;
        readSelection();
        if (layer) setLayerHoldsQuote(evidenceSource !== undefined && evidenceRange(layer.text, evidenceSource) !== null);
        // The find's present match is brought into the view.
        const mark = layer?.element.querySelector("mark.current");
        const stage = stageRef.current;
        if (mark && stage) {
          const box = mark.getBoundingClientRect();
          const view = stage.getBoundingClientRect();
          if (box.top < view.top + 40 || box.bottom > view.bottom - 40) {
            stage.scrollTop += box.top - view.top - stage.clientHeight / 3;
          }
          if (box.left < view.left || box.right > view.right) stage.scrollLeft += box.left - view.left - 40;
        }
      },
    }),
    [highlightQuery, evidenceSource, readSelection, pattern, currentMark],
  );

  const saveSelection = async () => {
    if (!selection) return;
    // Evidence keeps its quote: of a protected PDF only once the researcher chose to store its text.
    if (protection?.passwordProtected && !protection.consented) {
      report(t("reader.evidenceNeedsIndex"));
      return;
    }
    setSaving(true);
    try {
      await saveManualEvidence(target.paperId, textPage, selection.snippet, selection.startOffset, selection.endOffset);
      announceEvidenceChange(target.paperId);
      setPageEvidence(await listPageEvidence(target.paperId, textPage));
      setSelection(null);
      window.getSelection()?.removeAllRanges();
    } catch (error) {
      report(failureText(error));
    } finally {
      setSaving(false);
    }
  };

  // "Index this paper's text on this computer": the consent first, then every page's drawn text, stored
  // while this document stays open (pages left over are stored as they are read later).
  const pdfRef = useRef(pdf);
  pdfRef.current = pdf;
  const indexProtectedText = async () => {
    const document = pdfRef.current;
    if (!document) return;
    setConsentBusy(true);
    try {
      await consentToPaperText(target.paperId);
      setProtection({ passwordProtected: true, consented: true });
      for (let page = 1; page <= document.numPages && pdfRef.current === document; page++) {
        setIndexing({ page, count: document.numPages });
        const text = joinPageText((await (await document.getPage(page)).getTextContent()).items);
        if (isUsableText(text)) await storeCapturedPageText(target.paperId, page, text);
      }
    } catch (error) {
      if (pdfRef.current === document) report(failureText(error));
    } finally {
      setIndexing(null);
      setConsentBusy(false);
    }
  };
  const removeProtectedText = async () => {
    setConsentBusy(true);
    try {
      await revokePaperTextConsent(target.paperId);
      setProtection({ passwordProtected: true, consented: false });
    } catch (error) {
      report(failureText(error));
    } finally {
      setConsentBusy(false);
    }
  };

  const relink = async () => {
    await onRelink(target.paperId);
    setOpenings((count) => count + 1);
  };

  // A stored count of 0 is no count: the page field never reads "of 0".
  const shownCount = pdf?.numPages ?? (paper?.pageCount || null);
  trackReading.current = sidebarOpen && sidebarTab === "outline";
  // Where the top of the view reads on the current page, in PDF points from its bottom (as bookmarks count).
  const readingSize = sizes.get(readingPlace.page) ?? defaultSize;
  const readingTop = readingPlace.page === currentPage ? readingSize.height * (1 - readingPlace.fraction) : null;
  // Navigation exists while a document opens or is open; a file that failed shows its state alone.
  const navigable = pdf !== null || (loading && notice === null);
  // The opening ended without a document and asks nothing more: its notice is all there is.
  const failedOpening = !navigable && password === null && storedText === null;
  const title = paper?.title ?? t("reader.viewer");

  const frames: ReactNode[] = [];
  let viewDrawn = drawnAtZoom.zoom === zoom;
  for (let page = visible.first; viewDrawn && page <= Math.min(visible.last, layout.count); page++) {
    viewDrawn = drawnAtZoom.pages.has(page);
  }
  const drawAhead = settled && viewDrawn;
  // The current page is drawn before the other pages in view: the worker does one page at a time, and a
  // jump's target would otherwise share it with the page peeking in below.
  const currentFirst = drawnAtZoom.zoom === zoom && drawnAtZoom.pages.has(currentPage);
  useEffect(() => {
    setAheadQuiet(false);
    if (!drawAhead) return;
    const timer = window.setTimeout(() => setAheadQuiet(true), CURRENT_SETTLE_MS);
    return () => window.clearTimeout(timer);
  }, [drawAhead, visible]);
  if (pdf) {
    for (let page = mounted.first; page <= Math.min(mounted.last, layout.count); page++) {
      const inView = page >= visible.first && page <= visible.last;
      frames.push(
        <PageView
          key={page}
          document={pdf}
          pageNumber={page}
          top={layout.tops[page - 1]!}
          left={layout.lefts[page - 1]!}
          width={layout.widths[page - 1]!}
          height={layout.heights[page - 1]!}
          zoom={zoom}
          current={page === currentPage}
          paint={page === currentPage || (inView && currentFirst) || (drawAhead && aheadQuiet)}
          textLayer={page === textPage && textReady ? textLayer : null}
          onSize={onSize}
          onDrawn={onDrawn}
          onFailure={reportPage}
        />,
      );
    }
  }

  return (
    <div className="pdf-reader" role="dialog" aria-modal="true" aria-label={title}>
      <header className="reader-toolbar">
        <div className="reader-identity">
          <span className="reader-badge">PDF</span>
          <div className="reader-names">
            <strong className="reader-title">{paper ? paper.title : t("reader.opening")}</strong>
            {paper && <span className="reader-filename">{paper.filename}</span>}
          </div>
        </div>
        <div className="reader-controls">
          {navigable && (
            <>
          <ReaderTool
            className="reader-tool reader-sidebar-toggle"
            label={t("reader.sidebarToggle")}
            title={t("reader.sidebarToggle")}
            pressed={sidebarOpen}
            onClick={() => setSidebarOpen((open) => !open)}
          >
            ☰
          </ReaderTool>
          <ReaderTool
            label={t("reader.previousPage")}
            disabled={currentPage <= 1}
            onClick={() => goToPage(currentPage - 1)}
          >
            ←
          </ReaderTool>
          <label className="reader-page-field">
            {t("reader.page")}
            <input
              type="number"
              min={1}
              max={shownCount ?? undefined}
              value={fieldText}
              aria-label={t("reader.pageNumber")}
              onChange={(event) => {
                const value = event.target.value;
                editingField.current = true;
                setFieldText(value);
                stopFieldTimer();
                const page = typedPage(value);
                if (value.trim() !== "" && page !== null) {
                  fieldTimer.current = window.setTimeout(() => goToPage(page, { keepFocus: true }), FIELD_PAUSE_MS);
                }
              }}
              onKeyDown={(event) => {
                // Page Up / Page Down turn pages from the field too (from the typed page when it is still
                // to be reached), and leave the field for the stage.
                const step = event.key === "PageDown" ? 1 : event.key === "PageUp" ? -1 : 0;
                if (event.key !== "Enter" && step === 0) return;
                event.preventDefault();
                const pending = fieldTimer.current !== null;
                stopFieldTimer();
                const typed = typedPage(fieldText) ?? currentRef.current;
                goToPage(step === 0 ? typed : (pending ? typed : currentRef.current) + step);
              }}
              onBlur={() => {
                if (fieldTimer.current !== null) return;
                editingField.current = false;
                setFieldText(String(currentRef.current));
              }}
            />
          </label>
          <span className="reader-page-count">{t("reader.of", { count: shownCount ?? "—" })}</span>
          <ReaderTool
            label={t("reader.nextPage")}
            disabled={!pdf || currentPage >= pdf.numPages}
            onClick={() => goToPage(currentPage + 1)}
          >
            →
          </ReaderTool>
          <span className="reader-divider" aria-hidden="true" />
          <ReaderTool label={t("reader.zoomOut")} onClick={() => zoomBy(-1)}>
            −
          </ReaderTool>
          <span className="reader-zoom" data-testid="zoom">
            {Math.round(zoom * 100)}%
          </span>
          <ReaderTool label={t("reader.zoomIn")} onClick={() => zoomBy(1)}>
            ＋
          </ReaderTool>
          <span className="reader-divider" aria-hidden="true" />
          <div className="reader-fit" role="group" aria-label={t("reader.fitGroup")}>
            {(
              [
                ["width", "reader.fitWidth", "↔"],
                ["page", "reader.fitPage", "⤢"],
                ["actual", "reader.actualSize", "1:1"],
              ] as const
            ).map(([mode, label, glyph]) => (
              <ReaderTool
                key={mode}
                label={t(label)}
                title={t(label)}
                pressed={fit === mode}
                onClick={() => setFit(mode)}
              >
                {glyph}
              </ReaderTool>
            ))}
            <ReaderTool
              label={t("reader.spread")}
              title={t("reader.spread")}
              pressed={spread}
              onClick={() => setSpread((on) => !on)}
            >
              ▯▯
            </ReaderTool>
          </div>
          <button
            type="button"
            className="reader-tool"
            aria-pressed={findOpen}
            aria-label={t("reader.find")}
            title={t("reader.findShortcut")}
            onClick={() => (findOpen ? closeFind() : openFind())}
          >
            ⌕
          </button>
            </>
          )}
          <button type="button" className="reader-close" onClick={onClose}>
            {t("reader.close")}
          </button>
        </div>
      </header>
      <div className={failedOpening ? "reader-content failed" : sidebarOpen && pdf ? "reader-content with-sidebar" : "reader-content"}>
        {sidebarOpen && pdf && (
          <ReaderSidebar
            tab={sidebarTab}
            onTab={setSidebarTab}
            document={pdf}
            outline={outline}
            currentPage={currentPage}
            readingTop={readingTop}
            pageSize={defaultSize}
            idle={drawAhead}
            stagePages={mounted}
            onOutline={jumpToEntry}
            onPage={goToPage}
          />
        )}
        <div className="reader-stage-frame">
        {findOpen && pdf && (
          <FindBar
            query={findQuery}
            index={findIndex}
            total={findTotal}
            done={findProgress.done}
            inputRef={findInputRef}
            onQuery={setFindQuery}
            onStep={stepFind}
            onClose={closeFind}
          />
        )}
        {quoteMissing && (
          <p className="reader-quote-missing" role="status">
            {t("reader.quoteNotFound")}
          </p>
        )}
        <div className="reader-stage" ref={stageRef} tabIndex={0} onScroll={onScroll}>
          {loading && (
            <div className="reader-centre">
              <div className="spinner" />
              <p>{t("reader.loading")}</p>
            </div>
          )}
          {password && <PasswordPrompt request={password} />}
          {storedText && <StoredTextQuestion request={storedText} />}
          {notice !== null && (
            <div className={pdf ? "reader-notice over-pages" : "reader-notice"} role="alert">
              <strong>{t(notice.unreadable !== undefined ? "reader.unreadableTitle" : "reader.notice")}</strong>
              <p>{notice.text}</p>
              {notice.unreadable !== undefined && notice.unreadable !== "" && (
                <details className="reader-notice-detail">
                  <summary>{t("reader.failureDetail")}</summary>
                  <p>{notice.unreadable}</p>
                </details>
              )}
              {notice.missingFile && (
                <button type="button" className="reader-relink" onClick={() => void relink()}>
                  {t("reader.relink")}
                </button>
              )}
            </div>
          )}
          {pdf && (
            <div
              className="reader-stack"
              ref={stackRef}
              style={{ height: `${layout.totalHeight}px`, minWidth: `${layout.maxWidth + 64}px` }}
            >
              {frames}
            </div>
          )}
        </div>
        </div>
        {/* A document that failed to open has no page text or evidence to show: its notice stands alone. */}
        {!failedOpening && (
        <EvidencePane
          pageNumber={textPage}
          pageText={pageText}
          textSource={textSource}
          textKnown={textKnown}
          highlightQuery={target.highlightQuery}
          evidenceSource={evidenceSource}
          shownEvidence={shownEvidence?.page === textPage ? shownEvidence.source : null}
          onShowEvidence={(source) => setShownEvidence(source ? { page: textPage, source } : null)}
          findPattern={pattern}
          findCurrent={currentMark}
          selection={selection}
          evidence={pageEvidence}
          saving={saving}
          textNotice={
            protection?.passwordProtected ? (
              <ProtectedTextPanel
                consented={protection.consented}
                documentOpen={pdf !== null}
                indexing={indexing}
                busy={consentBusy}
                onIndex={() => void indexProtectedText()}
                onRemove={() => void removeProtectedText()}
              />
            ) : null
          }
          textRef={paneTextRef}
          onSave={() => void saveSelection()}
        />
        )}
      </div>
    </div>
  );
}
