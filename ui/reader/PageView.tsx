// One mounted page of the stack, placed where the layout says. It exists only while it is near the view:
// it loads its page, reports the page's true size, and renders into a device-pixel-ratio canvas once asked
// to. Leaving the view unmounts it, which cancels its render and gives the canvas pixels back at once.
import { memo, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { flushSync } from "react-dom";
import { failureText } from "./failureText";
import { BASE_SCALE, type PageSize } from "./pageLayout";
import { joinPageTextWithRanges } from "./pageTextJoin";
import { markTextLayer, type DrawnPageText, type TextRange } from "./pageTextLayer";
import { startLayerDrag } from "./layerDrag";
import { drawTextLayer, isRenderCancellation, onDrawingFailure, type PdfDocument, type PdfPage } from "./pdfLibrary";

// What the page whose text the pane shows asks of its text layer: which stretches of the renderer's page
// text to mark, and who reads selections on it (told of the drawn layer, and of its going with null).
export interface TextLayerRequest {
  marks: (text: string) => TextRange[];
  // Which of the marks is the find's present match (-1 or absent: none).
  currentMark?: number;
  onLayer: (layer: DrawnPageText | null) => void;
}

interface PageViewProps {
  document: PdfDocument;
  pageNumber: number;
  top: number;
  // The frame's left edge from the stack's centre line.
  left: number;
  width: number;
  height: number;
  zoom: number;
  current: boolean;
  // Paint now (the page is in view, or the view has settled near it).
  paint: boolean;
  textLayer: TextLayerRequest | null;
  onSize: (pageNumber: number, size: PageSize) => void;
  // The page's drawing at `zoom` has ended: drawn (perhaps incompletely), or failed.
  onDrawn: (pageNumber: number, zoom: number) => void;
  onFailure: (pageNumber: number, detail: string) => void;
}

export const PageView = memo(function PageView({
  document,
  pageNumber,
  top,
  left,
  width,
  height,
  zoom,
  current,
  paint,
  textLayer,
  onSize,
  onDrawn,
  onFailure,
}: PageViewProps) {
  const layerRef = useRef<HTMLDivElement>(null);
  const layerText = useRef<DrawnPageText | null>(null);
  // Ends the drag in progress on the text layer, if any.
  const endDrag = useRef<(() => void) | null>(null);
  // The frame's canvas lives in a slot the page fills itself: each drawing goes to a canvas outside the
  // document, shown only once complete, so the browser never repaints a half-drawn page between the
  // library's drawing slices (on a large page that repaint cost more than the drawing), and the previous
  // drawing stays in view until the next one replaces it.
  const slotRef = useRef<HTMLDivElement>(null);
  const shownCanvas = useRef<HTMLCanvasElement | null>(null);
  const [page, setPage] = useState<PdfPage | null>(null);
  const [painted, setPainted] = useState<number | null>(null);

  useEffect(() => {
    if (!paint || page) return;
    let live = true;
    document.getPage(pageNumber).then(
      (loaded) => {
        if (!live) return;
        const size = loaded.getViewport({ scale: 1 });
        onSize(pageNumber, { width: size.width, height: size.height });
        setPage(loaded);
      },
      (error: unknown) => {
        if (!live) return;
        onFailure(pageNumber, failureText(error));
        onDrawn(pageNumber, zoom);
      },
    );
    return () => {
      live = false;
    };
  }, [paint, page, document, pageNumber, zoom, onSize, onDrawn, onFailure]);

  useEffect(() => {
    if (!page || !paint || painted === zoom) return;
    let cancelled = false;
    const viewport = page.getViewport({ scale: BASE_SCALE * zoom });
    const ratio = window.devicePixelRatio || 1;
    const canvas = window.document.createElement("canvas");
    canvas.className = "reader-canvas";
    canvas.width = Math.floor(viewport.width * ratio);
    canvas.height = Math.floor(viewport.height * ratio);
    canvas.style.width = `${Math.floor(viewport.width)}px`;
    canvas.style.height = `${Math.floor(viewport.height)}px`;
    const task = page.render({
      canvas,
      viewport,
      ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}),
    });
    // What the worker skipped while this page rendered: the page is shown, and the notice says so.
    const skipped: string[] = [];
    const stopListening = onDrawingFailure((detail) => skipped.push(detail));
    task.promise
      .then(() => {
        const slot = slotRef.current;
        if (cancelled || !slot) return releaseCanvas(canvas);
        const before = shownCanvas.current;
        slot.replaceChildren(canvas);
        shownCanvas.current = canvas;
        if (before) releaseCanvas(before);
        // The frame says it is drawn in the same task that shows the canvas, not after the next frame.
        flushSync(() => setPainted(zoom));
        if (skipped.length > 0) onFailure(pageNumber, skipped[0]!);
        onDrawn(pageNumber, zoom);
      })
      .catch((error: unknown) => {
        releaseCanvas(canvas);
        if (cancelled || isRenderCancellation(error)) return;
        onFailure(pageNumber, failureText(error));
        onDrawn(pageNumber, zoom);
      })
      .finally(stopListening);
    return () => {
      cancelled = true;
      task.cancel();
    };
  }, [page, paint, painted, zoom, pageNumber, onDrawn, onFailure]);

  // The text layer exists on the page whose text the pane shows, once the page is painted at this zoom.
  const layerWanted = textLayer !== null && page !== null && painted === zoom;
  useEffect(() => {
    const container = layerRef.current;
    if (!layerWanted || !container || !page || !textLayer) return;
    let cancelled = false;
    let drawn: { cancel(): void } | null = null;
    (async () => {
      const content = await page.getTextContent();
      if (cancelled) return;
      const { text, ranges } = joinPageTextWithRanges(content.items);
      container.replaceChildren();
      const layer = await drawTextLayer(content, container, page.getViewport({ scale: BASE_SCALE * zoom }));
      drawn = layer;
      if (cancelled) return layer.cancel();
      markTextLayer(layer.textDivs, ranges, textLayer.marks(text), textLayer.currentMark ?? -1);
      layerText.current = { element: container, divs: layer.textDivs, ranges, text };
      textLayer.onLayer(layerText.current);
    })().catch((error: unknown) => !cancelled && onFailure(pageNumber, failureText(error)));
    return () => {
      cancelled = true;
      drawn?.cancel();
      endDrag.current?.();
      if (layerText.current) textLayer.onLayer(null);
      layerText.current = null;
      container.replaceChildren();
    };
  }, [layerWanted, page, zoom, textLayer, pageNumber, onFailure]);

  // A press on the text layer starts the reader's own drag (see layerDrag.ts); one drag at a time.
  const startDrag = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (!layerText.current) return;
    const stop = startLayerDrag(event.nativeEvent, layerText.current);
    if (!stop) return;
    endDrag.current?.();
    endDrag.current = () => {
      stop();
      endDrag.current = null;
    };
  };

  // Unmounting releases the pixels now rather than whenever the canvas is collected, and lets the worker
  // drop the page's parsed content.
  useEffect(
    () => () => {
      if (shownCanvas.current) releaseCanvas(shownCanvas.current);
      shownCanvas.current = null;
    },
    [],
  );
  useEffect(() => () => void page?.cleanup(), [page]);

  return (
    <div
      className={current ? "reader-page current" : "reader-page"}
      style={{ top: `${top}px`, width: `${width}px`, height: `${height}px`, marginLeft: `${left}px` }}
      data-page-number={pageNumber}
      data-side={left >= 0 ? "right" : undefined}
      data-rendered={painted === zoom ? "true" : "false"}
    >
      <span className="reader-page-number">{pageNumber}</span>
      <div ref={slotRef} className="reader-canvas-slot" />
      {textLayer !== null && <div ref={layerRef} className="textLayer" onMouseDown={startDrag} />}
    </div>
  );
});

// A canvas's pixels are freed when its size is zero, without waiting for it to be collected.
function releaseCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}
