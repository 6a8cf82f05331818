// Runs first in the rendering library's worker: the library reports content it skipped (an image it
// could not decode, a font it could not load, an operator it dropped) only as console warnings, and the
// reader must not pass such a page for fully drawn. Those warnings are also posted to the page.
const DRAWING_FAILURE =
  /Unable to decode image|getOperatorList - ignoring|loadFont - .*failed|Failed to compile font|is not available/;

const warn = console.warn.bind(console);
console.warn = (...args: unknown[]) => {
  const text = args.map(String).join(" ");
  if (DRAWING_FAILURE.test(text)) self.postMessage({ quorvelDrawingFailure: text.replace(/^Warning: /, "") });
  warn(...args);
};
