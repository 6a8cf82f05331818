// Finding one's way in a long paper, measured in the reader inside the headless shell: a generated paper of
// 2,415 pages with nested bookmarks (or the PDF given as the first argument), imported, then opened from
// the Library. Printed side by side, never asserted:
//   page render    from the click on the Library row until page 1 is painted, and from Enter in the page
//                  field until a page in the middle is painted (the reader's own page drawing);
//   outline        from the sidebar's opening until the outline's rows are shown;
//   thumbnails     from the Pages tab until the first 20 thumbnails are drawn (the strip scrolled down a
//                  view each time the thumbnails in view are drawn), the thumbnails held and their pixel
//                  bytes, and the same after the strip was taken to the end of the paper (the cache bound);
//   find           from the last typed key until the first match is shown and until the full count, for a
//                  phrase on every page and for one on a single late page.
// JS heap figures come from Chromium's performance.memory (rounded by the browser).
//
// Usage: QUORVEL_HEADLESS=build/shell/headless/quorvel-headless node bench/reader/navigation_bench.mjs [file.pdf]
// ROUNDS (default 3) rounds; each figure is the median over them.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { openBrowser, openPage, startShell } from "../../e2e/support/shell.mjs";
import { longPdf, writePdfBytes } from "../../e2e/support/paperPdfs.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const PAGES = 2415;
const VIEW = { width: 1400, height: 900 };

function outlineFor(pages) {
  const chapters = [];
  for (let first = 1; first <= pages; first += 100) {
    const sections = [];
    for (let page = first; page < Math.min(pages, first + 100); page += 10) sections.push({ title: `Section ${Math.ceil(page / 10)}`, page });
    chapters.push({ title: `Chapter ${Math.ceil(first / 100)}`, page: first, children: sections });
  }
  return chapters;
}

const folder = mkdtempSync(join(tmpdir(), "quorvel-bench-navigation-"));
const given = process.argv[2];
const file = given ? resolve(given) : writePdfBytes(join(folder, "Long-navigation.pdf"), longPdf(PAGES, { outline: outlineFor(PAGES) }));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const shell = await startShell();
const browser = await openBrowser();
try {
  const importStart = performance.now();
  const imported = await shell.call("import_pdf_files", { paths: [file] });
  if (imported.status !== 200) throw new Error(JSON.stringify(imported.body));
  const importMs = performance.now() - importStart;
  const listed = (await shell.call("list_library_papers", { limit: 10 })).body;
  const paper = listed[0];
  const pageCount = paper.pageCount;

  const figures = {};
  const note = (name, value) => (figures[name] ??= []).push(value);
  for (let round = 0; round < ROUNDS; round++) {
    const { page } = await openPage(browser, shell.inShellUrl(), VIEW);
    await page.locator(".library-card").waitFor();
    await page.locator(".loading-state").waitFor({ state: "detached" });
    const painted = (number) => `.reader-page[data-page-number="${number}"][data-rendered="true"]`;

    // Page render: opening, then a jump into the middle.
    const row = page.locator(".paper-row").first();
    let start = performance.now();
    await row.locator(".paper-summary").click();
    await page.locator(painted(1)).waitFor();
    note("page render: open to page 1", performance.now() - start);
    await page.waitForTimeout(800);
    const middle = String(Math.round(pageCount / 2));
    await page.getByRole("spinbutton", { name: "Page number" }).fill(middle);
    start = performance.now();
    await page.getByRole("spinbutton", { name: "Page number" }).press("Enter");
    await page.locator(painted(middle)).waitFor();
    note("page render: jump to the middle", performance.now() - start);
    await page.getByRole("spinbutton", { name: "Page number" }).fill("1");
    await page.getByRole("spinbutton", { name: "Page number" }).press("Enter");
    await page.locator(painted(1)).waitFor();
    await page.waitForTimeout(500);

    // Outline.
    const heapBefore = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
    start = performance.now();
    await page.getByRole("button", { name: "Show or hide the outline and pages" }).click();
    await page.locator(".reader-outline li").first().waitFor();
    note("outline: rows shown", performance.now() - start);

    // Thumbnails: the first 20, scrolling a view down each time the ones in view are drawn.
    start = performance.now();
    await page.getByRole("tab", { name: "Pages" }).click();
    const firstTwenty = await page.evaluate(
      () =>
        new Promise((done) => {
          const began = performance.now();
          const step = () => {
            const strip = document.querySelector(".reader-thumbs");
            const drawn = Number(strip?.dataset.drawn ?? 0);
            if (drawn >= 20) return done(performance.now() - began);
            const waiting = strip?.querySelectorAll('.reader-thumb canvas[data-drawn="false"]') ?? [];
            const inView = [...waiting].some((canvas) => {
              const box = canvas.getBoundingClientRect();
              const view = strip.getBoundingClientRect();
              return box.bottom > view.top && box.top < view.bottom;
            });
            if (strip && !inView) strip.scrollTop += strip.clientHeight;
            requestAnimationFrame(step);
          };
          step();
        }),
    );
    note("thumbnails: first 20 drawn", performance.now() - start);
    note("thumbnails: first 20 drawn, in the page", firstTwenty);
    const held = async () =>
      page.evaluate(() => {
        const strip = document.querySelector(".reader-thumbs");
        const canvases = [...document.querySelectorAll(".reader-thumb canvas")];
        return {
          cached: Number(strip.dataset.drawn),
          inDom: canvases.length,
          domBytes: canvases.reduce((sum, canvas) => sum + canvas.width * canvas.height * 4, 0),
          heap: performance.memory?.usedJSHeapSize ?? 0,
        };
      });
    const afterTwenty = await held();
    note("thumbnails: held after 20", afterTwenty.cached);
    note("thumbnails: in the DOM", afterTwenty.inDom);
    note("thumbnails: heap growth MB", (afterTwenty.heap - heapBefore) / 1e6);
    // Through the whole strip to its end: the cache keeps its bound.
    await page.evaluate(
      () =>
        new Promise((done) => {
          const strip = document.querySelector(".reader-thumbs");
          const step = () => {
            if (strip.scrollTop + strip.clientHeight >= strip.scrollHeight - 1) return setTimeout(done, 1500);
            strip.scrollTop += strip.clientHeight * 8;
            setTimeout(step, 60);
          };
          step();
        }),
    );
    const atEnd = await held();
    note("thumbnails: held after the whole strip", atEnd.cached);
    note("thumbnails: bytes of drawn thumbnails held (est.) MB", (atEnd.cached * 96 * 124 * 4) / 1e6);

    // Find: a phrase on every page, then one on a single late page.
    await page.locator(".reader-stage").focus();
    await page.keyboard.press("Control+f");
    const find = page.getByRole("searchbox", { name: "Find in the paper" });
    for (const [label, query] of [
      ["every page", "synthetic paper"],
      ["one late page", `measurements of wave ${pageCount - 3}.`],
    ]) {
      await find.fill("");
      const timing = page.evaluate(
        () =>
          new Promise((done) => {
            const began = performance.now();
            let first = null;
            const step = () => {
              const text = document.querySelector('[data-testid="find-count"]')?.textContent ?? "";
              if (first === null && /^1 of/.test(text)) first = performance.now() - began;
              if (/^\d+ of \d+ match(es)?$/.test(text)) return done({ first: first ?? performance.now() - began, all: performance.now() - began, text });
              requestAnimationFrame(step);
            };
            step();
          }),
      );
      await find.fill(query);
      const found = await timing;
      note(`find (${label}): first match`, found.first);
      note(`find (${label}): full count`, found.all);
      if (round === 0) console.log(`find (${label}) "${query}": ${found.text}`);
    }
    await page.close();
  }

  console.log(`\n${basename(file)}: ${pageCount} pages (the import call answered in ${(importMs / 1000).toFixed(1)} s); medians of ${ROUNDS} rounds`);
  console.log("(times include the find bar's 250 ms pause after typing)\n");
  const width = Math.max(...Object.keys(figures).map((name) => name.length));
  for (const [name, values] of Object.entries(figures)) {
    const value = median(values);
    const unit = / MB$|held|DOM/.test(name) ? "" : " ms";
    console.log(`${name.padEnd(width)}  ${Number.isInteger(value) ? value : value.toFixed(1)}${unit}`);
  }
} finally {
  await browser.close();
  await shell.stop();
  rmSync(folder, { recursive: true, force: true });
}
