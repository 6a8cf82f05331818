// The rendering library's worker as the reader starts it: the warning relay first, then the library.
import "./workerWarnings";
import "pdfjs-dist/build/pdf.worker.min.mjs";
