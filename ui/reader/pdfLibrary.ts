// Loads the PDF rendering library on first use and starts its worker, which is one of the interface's own
// embedded assets (the content policy's worker-src 'self' covers it).

export type PdfLibrary = typeof import("pdfjs-dist");
export type PdfDocument = import("pdfjs-dist").PDFDocumentProxy;
export type PdfPage = import("pdfjs-dist").PDFPageProxy;
export type PdfLoadingTask = import("pdfjs-dist").PDFDocumentLoadingTask;
type PdfWorker = import("pdfjs-dist").PDFWorker;

let library: Promise<PdfLibrary> | null = null;
// One worker for every document of the session: starting it means parsing a large script, which each
// opening would otherwise pay again. Documents are destroyed on their own; the worker stays.
let worker: PdfWorker | null = null;

// Listeners of the worker's reports of content it could not draw (see workerWarnings.ts).
const drawingFailureListeners = new Set<(detail: string) => void>();

function sharedWorker(pdfjs: PdfLibrary): PdfWorker {
  if (!worker || worker.destroyed) {
    const port = new Worker(new URL("./pdfWorker.ts", import.meta.url), { type: "module" });
    port.addEventListener("message", (event: MessageEvent<unknown>) => {
      const data = event.data;
      if (typeof data === "object" && data !== null && "quorvelDrawingFailure" in data) {
        const detail = String(data.quorvelDrawingFailure);
        for (const listener of drawingFailureListeners) listener(detail);
      }
    });
    worker = pdfjs.PDFWorker.create({ port });
  }
  return worker;
}

// Calls `listener` with each report, until the returned function is called. Reports are not tied to a
// page: a listener that is active while its page renders takes them as that page's.
export function onDrawingFailure(listener: (detail: string) => void): () => void {
  drawingFailureListeners.add(listener);
  return () => drawingFailureListeners.delete(listener);
}

// Starts loading the library and its worker; the reader calls it as soon as it opens, while it still
// reads the file, so both waits overlap.
export function loadPdfLibrary(): Promise<PdfLibrary> {
  library ??= import("pdfjs-dist").then(
    (pdfjs) => {
      sharedWorker(pdfjs);
      return pdfjs;
    },
    (error: unknown) => {
      library = null; // a later opening may try again
      throw error;
    },
  );
  return library;
}

// Where the library finds the data files the build copies next to the interface (see vite.config.ts): all
// same-origin, fetched only when a document needs them, so any PDF draws offline.
function dataUrl(folder: string): string {
  return new URL(`/pdfjs/${folder}/`, window.location.href).href;
}

// Opens a document from bytes. This version of the library never compiles PDF functions with eval (the
// old isEvalSupported switch is gone), so nothing here needs 'unsafe-eval'. Scripts and XFA forms stay
// off: the reader only paints pages and reads their text. `askPassword` is called for an encrypted file
// (again after a wrong password) and answers the password, or null to give up; the password goes to this
// opening only.
export function openPdfDocument(
  pdfjs: PdfLibrary,
  bytes: ArrayBuffer,
  askPassword: (wrongBefore: boolean) => Promise<string | null>,
): PdfLoadingTask {
  const task = pdfjs.getDocument({
    data: new Uint8Array(bytes),
    worker: sharedWorker(pdfjs),
    enableXfa: false,
    stopAtErrors: false,
    cMapUrl: dataUrl("cmaps"),
    cMapPacked: true,
    standardFontDataUrl: dataUrl("standard_fonts"),
    wasmUrl: dataUrl("wasm"),
    iccUrl: dataUrl("iccs"),
  });
  task.onPassword = (answer: (password: string) => void, reason: number) => {
    askPassword(reason === pdfjs.PasswordResponses.INCORRECT_PASSWORD).then(
      (password) => (password === null ? void task.destroy() : answer(password)),
      () => void task.destroy(),
    );
  };
  return task;
}

// The library's refusal of an encrypted file opened without its password.
export function isPasswordRefusal(error: unknown): boolean {
  return error instanceof Error && error.name === "PasswordException";
}

// A cancelled render rejects with this library's cancellation, which is not a failure.
export function isRenderCancellation(error: unknown): boolean {
  return error instanceof Error && error.name === "RenderingCancelledException";
}

export type PdfViewport = ReturnType<PdfPage["getViewport"]>;

export interface DrawnTextLayer {
  // One element per text item that carries text (marked-content items have none), in item order.
  textDivs: HTMLElement[];
  cancel(): void;
}

// Lays the page's text items over the canvas as transparent, selectable text, positioned by the library.
export async function drawTextLayer(
  items: Awaited<ReturnType<PdfPage["getTextContent"]>>,
  container: HTMLElement,
  viewport: PdfViewport,
): Promise<DrawnTextLayer> {
  const pdfjs = await loadPdfLibrary();
  container.style.setProperty("--total-scale-factor", String(viewport.scale));
  const layer = new pdfjs.TextLayer({ textContentSource: items, container, viewport });
  await layer.render();
  return { textDivs: layer.textDivs, cancel: () => layer.cancel() };
}
