// Paging in the reader against the bare rendering library, side by side in one browser and one run: the
// same pdfjs-dist build the interface ships, loaded into an empty page served from loopback, renders the
// same pages at the same scale. For each paper it measures, in the page itself (performance.now, no
// round trip to the driver in the timings):
//   first page  from the click on the Library row (bare: from the start of its script's work, library
//               import and file read included) until page 1 is painted;
//   jump        from Enter in the page field (bare: from the call) until the target page is painted, for
//               five targets spread over the paper, each after a quiet second (the median of the five);
//   100 pages   a hundred next-page steps, each waiting for its page to be painted;
// and, after the hundred pages, the DOM nodes of the viewer, the canvases holding pixels and their bytes
// (and the most canvases held at any step). Prints medians over the rounds and the ratios reader / bare.
//
// Usage: node bench/reader/reader_bench.mjs <label=file.pdf>... (bench/reader/run-bench chooses the files).
// QUORVEL_HEADLESS names the shell binary; ROUNDS (default 3) the rounds, bare and reader alternating first;
// JUMP_PAUSE_MS (default 1000) the quiet time before each jump (0: each jump as soon as the last page is painted).
import { execFileSync } from "node:child_process";
import { readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { basename, dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser, openPage, startShell } from "../../e2e/support/shell.mjs";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const PDFJS = join(ROOT, "ui/node_modules/pdfjs-dist");
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const STEPS = 100;
// CSS pixels per PDF point at the reader's zoom 1; the bare page renders at the same scale.
const SCALE = 1.2;
const VIEW = { width: 1400, height: 900 };

const papers = process.argv.slice(2).map((arg) => {
  const at = arg.indexOf("=");
  if (at < 1) throw new Error(`expected label=file.pdf, got ${arg}`);
  const file = resolve(arg.slice(at + 1));
  const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [file], { encoding: "utf8" }))[1]);
  return { label: arg.slice(0, at), file, pages, bytes: statSync(file).size };
});
if (papers.length === 0) throw new Error("usage: reader_bench.mjs label=file.pdf ...");

// The pages each paper is measured on: page 1, jumps to five pages spread over it (the middle first), then
// the hundred pages after the middle (or from page 1 when the paper is too short for that).
const JUMP_PAUSE_MS = Number(process.env.JUMP_PAUSE_MS ?? 1000);
function plan(pages) {
  const jump = Math.max(2, Math.round(pages / 2));
  const targets = [...new Set([0.5, 0.25, 0.75, 0.35, 0.65].map((at) => Math.min(pages, Math.max(2, Math.round(pages * at)))))];
  const from = jump + STEPS <= pages ? jump : Math.max(1, pages - STEPS);
  return { jump, targets, from, steps: Math.min(STEPS, pages - from) };
}
const pause = () => new Promise((done) => setTimeout(done, JUMP_PAUSE_MS));

// ---- the bare page: pdfjs-dist alone, one canvas at a time, served from loopback with the PDFs.
const BARE_HTML = `<!doctype html><meta charset="utf-8"><title>bare</title>
<style>body{margin:0;background:#2b3342}canvas{display:block;margin:18px auto}</style>
<script type="module">
let pdfjs = null, doc = null, canvas = null;
async function paint(number) {
  const page = await doc.getPage(number);
  const viewport = page.getViewport({ scale: ${SCALE} });
  const ratio = window.devicePixelRatio || 1;
  const next = document.createElement("canvas");
  next.width = Math.floor(viewport.width * ratio);
  next.height = Math.floor(viewport.height * ratio);
  next.style.width = Math.floor(viewport.width) + "px";
  next.style.height = Math.floor(viewport.height) + "px";
  await page.render({ canvas: next, viewport, ...(ratio !== 1 ? { transform: [ratio, 0, 0, ratio, 0, 0] } : {}) }).promise;
  if (canvas) { canvas.width = 0; canvas.height = 0; canvas.remove(); }
  document.body.append(next);
  canvas = next;
}
window.bare = {
  async open(url) {
    const t0 = performance.now();
    pdfjs = await import("/pdfjs/build/pdf.min.mjs");
    pdfjs.GlobalWorkerOptions.workerSrc = "/pdfjs/build/pdf.worker.min.mjs";
    const data = new Uint8Array(await (await fetch(url)).arrayBuffer());
    const base = new URL("/pdfjs/", location.href).href;
    doc = await pdfjs.getDocument({ data, cMapUrl: base + "cmaps/", cMapPacked: true,
      standardFontDataUrl: base + "standard_fonts/", wasmUrl: base + "wasm/", iccUrl: base + "iccs/",
      enableXfa: false }).promise;
    await paint(1);
    return performance.now() - t0;
  },
  async jump(number) { const t0 = performance.now(); await paint(number); return performance.now() - t0; },
  async row(from, steps) {
    const t0 = performance.now();
    for (let n = from + 1; n <= from + steps; n++) await paint(n);
    return { ms: performance.now() - t0, peak: 1 };
  },
};
</script>`;

const TYPES = { ".mjs": "text/javascript", ".wasm": "application/wasm", ".html": "text/html", ".pdf": "application/pdf" };

function startBareServer() {
  const files = new Map(papers.map((paper, index) => [`/doc/${index}.pdf`, paper.file]));
  const server = createServer((request, response) => {
    const path = decodeURIComponent((request.url ?? "/").split("?")[0]);
    let file = null;
    if (path === "/") {
      response.writeHead(200, { "Content-Type": "text/html" });
      return response.end(BARE_HTML);
    }
    if (files.has(path)) file = files.get(path);
    else if (path.startsWith("/pdfjs/") && !path.includes("..")) file = join(PDFJS, path.slice("/pdfjs/".length));
    try {
      const body = readFileSync(file);
      response.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

// Helpers installed in each page through the driver (so the interface's content policy, which allows no
// eval, does not apply to them): what a viewer holds under a selector (elements, canvases with pixels and
// their bytes), and a promise of performance.now() at the moment page `n`'s frame says it is painted.
const INSTALL = () => {
  window.benchHeld = (root) => {
    const scope = document.querySelector(root) ?? document.body;
    const canvases = [...scope.querySelectorAll("canvas")].filter((c) => c.width > 0);
    return {
      nodes: scope.querySelectorAll("*").length + 1,
      canvases: canvases.length,
      bytes: canvases.reduce((sum, c) => sum + c.width * c.height * 4, 0),
    };
  };
  window.benchPainted = (n) =>
    new Promise((done) => {
      const check = () =>
        document.querySelector(`.reader-page[data-page-number="${n}"][data-rendered="true"]`) !== null;
      if (check()) return done(performance.now());
      const watcher = new MutationObserver(() => {
        if (!check()) return;
        watcher.disconnect();
        done(performance.now());
      });
      watcher.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-rendered"] });
    });
};

async function measureBare(browser, url, index, paper) {
  const { page } = await openPage(browser, url, VIEW);
  const { targets, from, steps } = plan(paper.pages);
  const first = await page.evaluate((doc) => window.bare.open(doc), `/doc/${index}.pdf`);
  const jumps = [];
  for (const target of targets) {
    await pause();
    jumps.push(await page.evaluate((n) => window.bare.jump(n), target));
  }
  await page.evaluate((n) => window.bare.jump(n), from);
  const row = await page.evaluate(([f, s]) => window.bare.row(f, s), [from, steps]);
  await page.evaluate(INSTALL);
  const held = await page.evaluate(() => window.benchHeld("body"));
  await page.close();
  return { first, jump: median(jumps), row: row.ms, peak: row.peak, ...held };
}

async function measureReader(browser, shell, paper) {
  const { page, problems } = await openPage(browser, shell.inShellUrl(), VIEW);
  await page.locator(".library-card").waitFor();
  await page.locator(".loading-state").waitFor({ state: "detached" });
  await page.evaluate(INSTALL);
  const { targets, from, steps } = plan(paper.pages);
  const title = paper.title;
  const first = await page.evaluate(
    async (wanted) => {
      const row = [...document.querySelectorAll(".paper-row")].find(
        (r) => r.querySelector(".paper-title")?.textContent === wanted,
      );
      if (!row) throw new Error(`no Library row titled ${wanted}`);
      const t0 = performance.now();
      const done = window.benchPainted(1);
      row.querySelector(".paper-summary").click();
      return (await done) - t0;
    },
    title,
  );
  // Enter in the page field: the value set as typing sets it, then the key.
  const goTo = (n) =>
    page.evaluate(
      async (number) => {
        const field = document.querySelector('.reader-page-field input');
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        const t0 = performance.now();
        const done = window.benchPainted(number);
        setValue.call(field, String(number));
        field.dispatchEvent(new Event("input", { bubbles: true }));
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
        const ms = (await done) - t0;
        document.querySelector(".reader-stage").focus({ preventScroll: true });
        return ms;
      },
      n,
    );
  const jumps = [];
  for (const target of targets) {
    await pause();
    jumps.push(await goTo(target));
  }
  await goTo(from);
  const row = await page.evaluate(
    async ([start, count]) => {
      const stage = document.querySelector(".reader-stage");
      let peak = 0;
      const t0 = performance.now();
      for (let n = start + 1; n <= start + count; n++) {
        const done = window.benchPainted(n);
        stage.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
        await done;
        peak = Math.max(peak, window.benchHeld(".pdf-reader").canvases);
      }
      return { ms: performance.now() - t0, peak };
    },
    [from, steps],
  );
  const field = await page.locator(".reader-page-field input").inputValue();
  if (field !== String(from + steps)) throw new Error(`${paper.label}: the page field shows ${field}, not ${from + steps}`);
  const held = await page.evaluate(() => window.benchHeld(".pdf-reader"));
  await page.keyboard.press("Escape");
  if (problems.length > 0) throw new Error(`${paper.label}: ${problems.join("; ")}`);
  await page.close();
  return { first, jump: median(jumps), row: row.ms, peak: row.peak, ...held };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function waitForImports(shell) {
  const deadline = Date.now() + 20 * 60_000;
  for (;;) {
    const listed = (await shell.call("list_library_papers", { limit: 100 })).body;
    const busy = listed.filter(
      (paper) => ["pending", "extracting"].includes(paper.extractionStatus) || paper.ocrStatus === "pending",
    );
    if (busy.length === 0) return listed;
    if (Date.now() > deadline) throw new Error(`still extracting: ${busy.map((paper) => paper.title).join(", ")}`);
    await new Promise((done) => setTimeout(done, 1000));
  }
}

const shell = await startShell();
const browser = await openBrowser();
const server = await startBareServer();
const bareUrl = `http://127.0.0.1:${server.address().port}/`;
try {
  const imported = await shell.call("import_pdf_files", { paths: papers.map((paper) => paper.file) });
  if (imported.status !== 200) throw new Error(`import: ${JSON.stringify(imported.body)}`);
  const listed = await waitForImports(shell);
  for (const paper of papers) {
    const stem = basename(paper.file, ".pdf");
    const found = listed.find((row) => row.filename === basename(paper.file));
    if (!found) throw new Error(`${stem} was not imported`);
    paper.title = found.title;
  }

  console.log(`reader paging vs bare pdfjs-dist, ${ROUNDS} rounds (medians), Chromium ${browser.context.browser()?.version() ?? ""}`);
  for (const [index, paper] of papers.entries()) {
    const { targets, from, steps } = plan(paper.pages);
    console.log(
      `\n${paper.label}: ${paper.file} (${paper.pages} pages, ${(paper.bytes / 2 ** 20).toFixed(1)} MiB); ` +
        `jumps to ${targets.join(", ")}; ${steps} pages ${from + 1}–${from + steps}`,
    );
    const runs = { bare: [], reader: [] };
    for (let round = 0; round < ROUNDS; round++) {
      const order = round % 2 === 0 ? ["bare", "reader"] : ["reader", "bare"];
      for (const side of order) {
        runs[side].push(
          side === "bare" ? await measureBare(browser, bareUrl, index, paper) : await measureReader(browser, shell, paper),
        );
      }
    }
    const of = (side, key) => median(runs[side].map((run) => run[key]));
    const timeRow = (name, key, goal) => {
      const bare = of("bare", key);
      const reader = of("reader", key);
      const ratio = reader / bare;
      console.log(
        `  ${name.padEnd(12)} reader ${reader.toFixed(0).padStart(7)} ms   bare ${bare.toFixed(0).padStart(7)} ms   ` +
          `${ratio.toFixed(2)}× (goal ≤ ${goal}×${ratio <= goal ? "" : ", MISSED"})`,
      );
    };
    timeRow("first page", "first", 1.3);
    timeRow("jump", "jump", 1.5);
    timeRow(`${steps} pages`, "row", 1.5);
    const heldRow = (side) =>
      `${of(side, "nodes").toFixed(0)} DOM nodes, ${of(side, "canvases").toFixed(0)} canvases ` +
      `(${(of(side, "bytes") / 2 ** 20).toFixed(1)} MiB), peak ${of(side, "peak").toFixed(0)}`;
    console.log(`  held after   reader ${heldRow("reader")}   bare ${heldRow("bare")}`);
  }
} finally {
  server.close();
  await browser.close();
  await shell.stop();
}
