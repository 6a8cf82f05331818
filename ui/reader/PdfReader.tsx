// The full-window PDF reader: pages rendered lazily one under the other, the current page's text beside
// them, and selections of that text saved as evidence. It reads the file only through the verified read,
// so a PDF that changed since import is refused and never drawn; every failure ends in one notice.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { EvidencePane, type TextSource } from "./EvidencePane";
import { failureText } from "./failureText";
import { joinPageText } from "./pageTextJoin";
import { clampPage, startPage, stepZoom, typedPage } from "./pageNumbers";
import { PageView } from "./PageView";
import { PageVisibility } from "./pageVisibility";
import { loadPdfLibrary, openPdfDocument, type PdfDocument, type PdfLoadingTask } from "./pdfLibrary";
import {
  listPageEvidence,
  loadReaderPaper,
  markPaperOpened,
  readPageText,
  readPdfBytes,
  saveManualEvidence,
  storeCapturedPageText,
  type PageEvidence,
  type ReaderPaper,
} from "./readerCalls";
import type { ReaderTarget } from "./readerTarget";
import type { PageSelection } from "./selectionOffsets";
import "./reader.css";

// Renderer text shorter than this is not trusted over the index.
const USABLE_TEXT_UNITS = 10;
const FRAME_SCROLL_MARGIN = 18;

export function PdfReader({ target, onClose }: { target: ReaderTarget; onClose: () => void }) {
  const [paper, setPaper] = useState<ReaderPaper | null>(null);
  const [pdf, setPdf] = useState<PdfDocument | null>(null);
  const [currentPage, setCurrentPage] = useState(() => Math.max(1, target.pageNumber || 1));
  const [pageText, setPageText] = useState("");
  const [textSource, setTextSource] = useState<TextSource>("none");
  const [zoom, setZoom] = useState(1);
  const [loading, setLoading] = useState(true);
  const [notice, setNotice] = useState<string | null>(null);
  const [pageEvidence, setPageEvidence] = useState<PageEvidence[]>([]);
  const [selection, setSelection] = useState<PageSelection | null>(null);
  const [saving, setSaving] = useState(false);
  const [visibility, setVisibility] = useState<PageVisibility | null>(null);

  const stageRef = useRef<HTMLDivElement | null>(null);
  const frames = useRef(new Map<number, HTMLElement>());
  const pendingScroll = useRef<number | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  const report = useCallback((text: string) => setNotice(text), []);

  // Opening: whenever the target's paper or page changes.
  useEffect(() => {
    let live = true;
    let task: PdfLoadingTask | null = null;
    setLoading(true);
    setNotice(null);
    setPdf(null);
    setCurrentPage(Math.max(1, target.pageNumber || 1));
    const library = loadPdfLibrary();
    library.catch(() => undefined); // its failure is reported where it is awaited
    (async () => {
      const reader = await loadReaderPaper(target.paperId);
      if (!live) return;
      setPaper(reader);
      const bytes = await readPdfBytes(reader.path, reader.sha256);
      const pdfjs = await library;
      if (!live) return;
      task = openPdfDocument(pdfjs, bytes);
      const opened = await task.promise;
      if (!live) return;
      const start = startPage(target.pageNumber, opened.numPages);
      pendingScroll.current = start;
      setPdf(opened);
      setCurrentPage(start);
      await markPaperOpened(target.paperId);
    })()
      .catch((error: unknown) => {
        if (live) setNotice(failureText(error));
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
      // Destroying the loading task also destroys its document and stops the worker's parsing.
      void task?.destroy();
    };
  }, [target.paperId, target.pageNumber]);

  // The stage's observers live as long as the stage element.
  const stageCallback = useCallback((element: HTMLDivElement | null) => {
    stageRef.current = element;
    setVisibility(element ? new PageVisibility(element) : null);
  }, []);
  useEffect(() => () => visibility?.disconnect(), [visibility]);

  const registerFrame = useCallback((pageNumber: number, frame: HTMLElement | null) => {
    if (frame) frames.current.set(pageNumber, frame);
    else frames.current.delete(pageNumber);
  }, []);

  const scrollToPage = useCallback((pageNumber: number, behavior: ScrollBehavior) => {
    const stage = stageRef.current;
    const frame = frames.current.get(pageNumber);
    if (!stage || !frame) return;
    stage.scrollTo({ top: Math.max(0, frame.offsetTop - FRAME_SCROLL_MARGIN), behavior });
  }, []);

  // Right after the page views exist, the start page goes to the top of the stage.
  useLayoutEffect(() => {
    if (!pdf || pendingScroll.current === null) return;
    scrollToPage(pendingScroll.current, "instant");
    pendingScroll.current = null;
  }, [pdf, scrollToPage]);

  // While navigation scrolls smoothly to its page, the pages it passes do not become current: a page on
  // its way out still reports 70 % visible and would otherwise take the place of the chosen one.
  const navigationHold = useRef<number | null>(null);
  const releaseNavigation = useCallback((delay: number) => {
    if (navigationHold.current !== null) window.clearTimeout(navigationHold.current);
    navigationHold.current = window.setTimeout(() => (navigationHold.current = null), delay);
  }, []);
  useEffect(() => {
    const stage = stageRef.current;
    if (!stage) return;
    const onScrollEnd = () => navigationHold.current !== null && releaseNavigation(150);
    stage.addEventListener("scrollend", onScrollEnd);
    return () => stage.removeEventListener("scrollend", onScrollEnd);
  }, [visibility, releaseNavigation]);
  useEffect(() => () => {
    if (navigationHold.current !== null) window.clearTimeout(navigationHold.current);
  }, []);

  const onMostlyVisible = useCallback((pageNumber: number) => {
    if (navigationHold.current === null) setCurrentPage(pageNumber);
  }, []);

  const goToPage = useCallback(
    (requested: number) => {
      if (!pdf) return;
      const page = clampPage(requested, pdf.numPages);
      setCurrentPage(page);
      releaseNavigation(1500);
      scrollToPage(page, "smooth");
    },
    [pdf, scrollToPage, releaseNavigation],
  );

  // Keys anywhere while the reader is open, the page number field included.
  const currentRef = useRef(currentPage);
  currentRef.current = currentPage;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onCloseRef.current();
      } else if (event.key === "ArrowLeft" || event.key === "PageUp") {
        event.preventDefault();
        goToPage(currentRef.current - 1);
      } else if (event.key === "ArrowRight" || event.key === "PageDown") {
        event.preventDefault();
        goToPage(currentRef.current + 1);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [goToPage]);

  // Page text: whenever the document, the current page or the paper changes.
  useEffect(() => {
    let live = true;
    const paperId = target.paperId;
    const pageNumber = currentPage;
    setSelection(null);
    setPageText("");
    setTextSource("none");
    const rendered = pdf
      ? pdf
          .getPage(pageNumber)
          .then((page) => page.getTextContent())
          .then((content) => joinPageText(content.items))
      : Promise.resolve("");
    Promise.all([readPageText(paperId, pageNumber), listPageEvidence(paperId, pageNumber), rendered])
      .then(async ([indexed, evidence, rendererText]) => {
        if (!live) return;
        const usable = rendererText.length >= USABLE_TEXT_UNITS;
        const shown = usable ? rendererText : indexed !== "" ? indexed : rendererText;
        setPageText(shown);
        setTextSource(shown === "" ? "none" : usable || indexed === "" ? "renderer" : "indexed");
        setPageEvidence(evidence);
        // Keep the index honest: usable renderer text replaces indexed text that differs from it.
        if (usable && rendererText !== indexed) await storeCapturedPageText(paperId, pageNumber, rendererText);
      })
      .catch((error: unknown) => {
        if (live) setNotice(failureText(error));
      });
    return () => {
      live = false;
    };
  }, [pdf, currentPage, target.paperId]);

  const saveSelection = async () => {
    if (!selection) return;
    setSaving(true);
    try {
      await saveManualEvidence(
        target.paperId,
        currentPage,
        selection.snippet,
        selection.startOffset,
        selection.endOffset,
      );
      setPageEvidence(await listPageEvidence(target.paperId, currentPage));
      setSelection(null);
      window.getSelection()?.removeAllRanges();
    } catch (error) {
      setNotice(failureText(error));
    } finally {
      setSaving(false);
    }
  };

  const pageCount = pdf?.numPages ?? paper?.pageCount ?? null;
  const title = paper?.title ?? "PDF Viewer";

  return (
    <div className="pdf-reader" role="dialog" aria-modal="true" aria-label={title}>
      <header className="reader-toolbar">
        <div className="reader-identity">
          <span className="reader-badge">PDF</span>
          <div className="reader-names">
            <strong className="reader-title">{paper ? paper.title : "Opening local PDF…"}</strong>
            {paper && <span className="reader-filename">{paper.filename}</span>}
          </div>
        </div>
        <div className="reader-controls">
          <button
            type="button"
            className="reader-tool"
            aria-label="Previous page"
            disabled={currentPage <= 1}
            onClick={() => goToPage(currentPage - 1)}
          >
            ←
          </button>
          <label className="reader-page-field">
            Page
            <input
              type="number"
              min={1}
              max={pageCount ?? undefined}
              value={currentPage}
              aria-label="Page number"
              onChange={(event) => {
                const page = typedPage(event.target.value);
                if (page !== null) goToPage(page);
              }}
            />
          </label>
          <span className="reader-page-count">of {pageCount ?? "—"}</span>
          <button
            type="button"
            className="reader-tool"
            aria-label="Next page"
            disabled={!pdf || currentPage >= pdf.numPages}
            onClick={() => goToPage(currentPage + 1)}
          >
            →
          </button>
          <span className="reader-divider" aria-hidden="true" />
          <button type="button" className="reader-tool" aria-label="Zoom out" onClick={() => setZoom((z) => stepZoom(z, -1))}>
            −
          </button>
          <span className="reader-zoom" data-testid="zoom">
            {Math.round(zoom * 100)}%
          </span>
          <button type="button" className="reader-tool" aria-label="Zoom in" onClick={() => setZoom((z) => stepZoom(z, 1))}>
            ＋
          </button>
          <button type="button" className="reader-close" onClick={onClose}>
            Close
          </button>
        </div>
      </header>
      <div className="reader-content">
        <div className="reader-stage" ref={stageCallback}>
          {loading && (
            <div className="reader-centre">
              <div className="spinner" />
              <p>Loading local PDF…</p>
            </div>
          )}
          {notice !== null && (
            <div className={pdf ? "reader-notice over-pages" : "reader-notice"} role="alert">
              <strong>PDF Viewer notice</strong>
              <p>{notice}</p>
            </div>
          )}
          {pdf && (
            <div className="reader-stack">
              {Array.from({ length: pdf.numPages }, (_, index) => (
                <PageView
                  key={index + 1}
                  document={pdf}
                  pageNumber={index + 1}
                  zoom={zoom}
                  current={index + 1 === currentPage}
                  visibility={visibility}
                  registerFrame={registerFrame}
                  onMostlyVisible={onMostlyVisible}
                  onFailure={report}
                />
              ))}
            </div>
          )}
        </div>
        <EvidencePane
          pageNumber={currentPage}
          pageText={pageText}
          textSource={textSource}
          highlightQuery={target.highlightQuery}
          selection={selection}
          evidence={pageEvidence}
          saving={saving}
          onSelection={setSelection}
          onSave={() => void saveSelection()}
        />
      </div>
    </div>
  );
}
