// Loads the PDF rendering library on first use and points it at its worker, which is one of the
// interface's own embedded assets (the content policy's worker-src 'self' covers it).
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

export type PdfLibrary = typeof import("pdfjs-dist");
export type PdfDocument = import("pdfjs-dist").PDFDocumentProxy;
export type PdfPage = import("pdfjs-dist").PDFPageProxy;
export type PdfLoadingTask = import("pdfjs-dist").PDFDocumentLoadingTask;
type PdfWorker = import("pdfjs-dist").PDFWorker;

let library: Promise<PdfLibrary> | null = null;
// One worker for every document of the session: starting it means parsing a large script, which each
// opening would otherwise pay again. Documents are destroyed on their own; the worker stays.
let worker: PdfWorker | null = null;

function sharedWorker(pdfjs: PdfLibrary): PdfWorker {
  if (!worker || worker.destroyed) worker = new pdfjs.PDFWorker();
  return worker;
}

// Starts loading the library and its worker; the reader calls it as soon as it opens, while it still
// reads the file, so both waits overlap.
export function loadPdfLibrary(): Promise<PdfLibrary> {
  library ??= import("pdfjs-dist").then(
    (pdfjs) => {
      pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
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

// Opens a document from bytes. This version of the library never compiles PDF functions with eval (the
// old isEvalSupported switch is gone), so nothing here needs 'unsafe-eval'. Scripts, XFA forms and
// outside fetches stay off: the reader only paints pages and reads their text.
export function openPdfDocument(pdfjs: PdfLibrary, bytes: ArrayBuffer): PdfLoadingTask {
  return pdfjs.getDocument({
    data: new Uint8Array(bytes),
    worker: sharedWorker(pdfjs),
    enableXfa: false,
    stopAtErrors: false,
  });
}

// A cancelled render rejects with this library's cancellation, which is not a failure.
export function isRenderCancellation(error: unknown): boolean {
  return error instanceof Error && error.name === "RenderingCancelledException";
}
