// One page of the stack: a frame sized from the page's aspect ratio until the page is loaded, rendered
// into a device-pixel-ratio canvas while it is near the view or current, and released when it goes far.
import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import { failureText } from "./failureText";
import { isRenderCancellation, type PdfDocument, type PdfPage } from "./pdfLibrary";
import type { PageVisibility } from "./pageVisibility";

const DEFAULT_ASPECT = 1.414;
// CSS pixels per PDF point at zoom 1.
const BASE_SCALE = 1.2;
const PLACEHOLDER_WIDTH = 680;

interface PageViewProps {
  document: PdfDocument;
  pageNumber: number;
  zoom: number;
  current: boolean;
  visibility: PageVisibility | null;
  registerFrame: (pageNumber: number, frame: HTMLElement | null) => void;
  onMostlyVisible: (pageNumber: number) => void;
  onFailure: (text: string) => void;
}

export const PageView = memo(function PageView({
  document,
  pageNumber,
  zoom,
  current,
  visibility,
  registerFrame,
  onMostlyVisible,
  onFailure,
}: PageViewProps) {
  const frameRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  // Renders of one canvas run one after the other: the library refuses a canvas that is still in use.
  const lastRender = useRef<Promise<void>>(Promise.resolve());
  const [near, setNear] = useState(pageNumber <= 2);
  const [page, setPage] = useState<PdfPage | null>(null);
  const [rendering, setRendering] = useState(false);
  const [painted, setPainted] = useState(false);
  const [aspect, setAspect] = useState(DEFAULT_ASPECT);
  const active = near || current;

  // A canvas starts with a 300 × 150 backing store; pages that never come near need none.
  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (canvas) {
      canvas.width = 0;
      canvas.height = 0;
    }
  }, []);

  useEffect(() => {
    const frame = frameRef.current;
    registerFrame(pageNumber, frame);
    if (!frame || !visibility) return () => registerFrame(pageNumber, null);
    const stop = visibility.watch(frame, {
      onNear: () => setNear(true),
      onMostlyVisible: () => onMostlyVisible(pageNumber),
      onFar: () => setNear(false),
    });
    return () => {
      stop();
      registerFrame(pageNumber, null);
    };
  }, [pageNumber, visibility, registerFrame, onMostlyVisible]);

  useEffect(() => {
    if (!active || page) return;
    let live = true;
    document.getPage(pageNumber).then(
      (loaded) => {
        if (!live) return;
        const size = loaded.getViewport({ scale: 1 });
        setAspect(size.height / size.width);
        setPage(loaded);
      },
      (error: unknown) => live && onFailure(failureText(error)),
    );
    return () => {
      live = false;
    };
  }, [active, page, document, pageNumber, onFailure]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!page || !canvas) return;
    if (!active) {
      // Far from the view: give the pixels back, keep the displayed size so the layout does not move.
      canvas.width = 0;
      canvas.height = 0;
      setPainted(false);
      page.cleanup();
      return;
    }
    let cancelled = false;
    let task: ReturnType<PdfPage["render"]> | null = null;
    const viewport = page.getViewport({ scale: BASE_SCALE * zoom });
    const ratio = window.devicePixelRatio || 1;
    const run = lastRender.current.then(async () => {
      if (cancelled) return;
      canvas.width = Math.floor(viewport.width * ratio);
      canvas.height = Math.floor(viewport.height * ratio);
      canvas.style.width = `${Math.floor(viewport.width)}px`;
      canvas.style.height = `${Math.floor(viewport.height)}px`;
      setRendering(true);
      setPainted(false);
      task = page.render({
        canvas,
        viewport,
        ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}),
      });
      try {
        await task.promise;
        if (!cancelled) setPainted(true);
      } catch (error) {
        if (!isRenderCancellation(error)) onFailure(failureText(error));
      } finally {
        if (!cancelled) setRendering(false);
      }
    });
    lastRender.current = run.catch(() => undefined);
    return () => {
      cancelled = true;
      task?.cancel();
      setRendering(false);
    };
  }, [page, active, zoom, onFailure]);

  const minHeight = Math.round(PLACEHOLDER_WIDTH * aspect * zoom);
  return (
    <div
      ref={frameRef}
      className={current ? "reader-page current" : "reader-page"}
      style={{ minHeight: `${minHeight}px` }}
      data-page-number={pageNumber}
      data-rendered={painted ? "true" : "false"}
    >
      <span className="reader-page-number">{pageNumber}</span>
      <canvas ref={canvasRef} className={rendering ? "reader-canvas rendering" : "reader-canvas"} />
    </div>
  );
});
