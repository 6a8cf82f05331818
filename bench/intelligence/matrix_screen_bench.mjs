// Times the literature matrix screen with 1,000 papers and all 20 columns, in Debian's Chromium against a
// real quorvel-headless (QUORVEL_HEADLESS names it): the bridge's load_literature_matrix, the first paint
// of the matrix's rows after its tab is opened, frame times while the matrix scrolls from top to bottom,
// and the DOM nodes the matrix holds before and after. Prints figures only; nothing here passes or fails
// on a time.
// Usage: QUORVEL_HEADLESS=build/quorvel-headless node bench/intelligence/matrix_screen_bench.mjs
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openBrowser, openPage, startShell } from "../../e2e/support/shell.mjs";

const PAPERS = 1000;
const EVIDENCE_PER_PAPER = 3;
const BRIDGE_RUNS = 5;
// Pixels per frame: a brisk wheel scroll, so the whole matrix passes in a few seconds.
const SCROLL_STEP = 120;

const CARD_FIELDS = [
  "researchPurpose",
  "researchQuestions",
  "hypotheses",
  "theories",
  "variables",
  "existingModel",
  "methodology",
  "sample",
  "context",
  "measurement",
  "analysisMethods",
  "keyFindings",
  "nonSignificantFindings",
  "limitations",
  "futureResearch",
  "contributions",
];
const COLUMNS = ["title", "authors", "year", "venue", ...CARD_FIELDS];

const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;

// One transaction of plain rows: papers, their current cards with every field filled, and a few evidence
// items each on fields the matrix shows. Written while no shell holds the database.
function fillLibrary(databaseFile) {
  const ids = [];
  const lines = ["BEGIN;"];
  for (let i = 1; i <= PAPERS; i++) {
    const paperId = randomUUID();
    const cardId = randomUUID();
    ids.push(paperId);
    const number = String(i).padStart(4, "0");
    const authors = JSON.stringify([`Author ${number}`, `Second ${i % 97}`, `Third ${i % 13}`]);
    lines.push(
      `INSERT INTO papers (id, title, authors_json, year, venue) VALUES (${quote(paperId)}, ` +
        `${quote(`Study ${number} on trust and adoption of decision aids`)}, ${quote(authors)}, ` +
        `${1990 + (i % 35)}, ${quote(`Journal ${i % 40}`)});`,
    );
    const content = Object.fromEntries(
      CARD_FIELDS.map((field, index) => [
        field,
        `${field} of study ${number}: line one about trust and adoption.\n- a second line ${index}\n- a third line`,
      ]),
    );
    lines.push(
      `INSERT INTO research_cards (id, paper_id, extraction_status, content_json) VALUES (${quote(cardId)}, ` +
        `${quote(paperId)}, 'ready', ${quote(JSON.stringify(content))});`,
    );
    for (let e = 0; e < EVIDENCE_PER_PAPER; e++) {
      const field = CARD_FIELDS[(i + e * 5) % CARD_FIELDS.length];
      const source = e === 0 ? "user" : "ai";
      const status = e === 1 ? "verified" : "unverified";
      lines.push(
        "INSERT INTO evidence_items (id, paper_id, research_card_id, field_key, claim, page_number, snippet, " +
          `extraction_source, verification_status) VALUES (${quote(randomUUID())}, ${quote(paperId)}, ` +
          `${quote(cardId)}, ${quote(field)}, ${quote(`Claim ${e} of study ${number}`)}, ${e + 1}, ` +
          `${quote(`quoted text ${e} from study ${number}`)}, ${quote(source)}, ${quote(status)});`,
      );
    }
  }
  lines.push("COMMIT;");
  execFileSync("sqlite3", [databaseFile], { input: lines.join("\n"), stdio: ["pipe", "inherit", "inherit"] });
  return ids;
}

const median = (values) => quantile(values, 0.5);
function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const position = (sorted.length - 1) * q;
  const low = Math.floor(position);
  const high = Math.ceil(position);
  return sorted[low] + (sorted[high] - sorted[low]) * (position - low);
}

async function call(shell, name, args) {
  const answer = await shell.call(name, args);
  if (answer.status !== 200) throw new Error(`${name}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

const configDir = mkdtempSync(join(tmpdir(), "quorvel-matrix-bench-"));
let shell;
let browser;
try {
  // A first start lays out the configuration folder and its database; the rows go in while it is stopped.
  shell = await startShell({ configDir });
  await shell.stop();
  shell = undefined;
  const seedStart = performance.now();
  const paperIds = fillLibrary(join(configDir, "com.quorvel.desktop", "quorvel.db"));
  const seedMs = performance.now() - seedStart;

  shell = await startShell({ configDir });
  const project = await call(shell, "create_project", { title: "Matrix bench", researchQuestion: "How fast is the matrix?" });
  const projectId = typeof project === "string" ? project : project.id;
  await call(shell, "set_project_papers", { projectId, add: paperIds });
  await call(shell, "save_matrix_layout", { projectId, layout: { columns: COLUMNS.map((key) => ({ key })) } });
  await call(shell, "write_setting", { key: "ui_language", value: "en" });
  const check = await call(shell, "load_literature_matrix", { projectId });
  if (check.rows.length !== PAPERS || check.columns.length !== COLUMNS.length) {
    throw new Error(`the matrix holds ${check.rows.length} rows × ${check.columns.length} columns`);
  }

  browser = await openBrowser();
  const { page, problems } = await openPage(browser, shell.inShellUrl(), { width: 1440, height: 900 });
  await page.evaluate(() => localStorage.removeItem("quorvel.uiLanguage"));
  await page.reload();
  await page.locator("html[lang='en']").waitFor();

  // The bridge alone, from the same page the screen runs in: the first call and the median of the rest.
  const bridgeMs = await page.evaluate(
    async ({ token, projectId, runs }) => {
      const times = [];
      for (let run = 0; run < runs; run++) {
        const start = performance.now();
        const response = await fetch("/ipc/load_literature_matrix", {
          method: "POST",
          headers: { "X-Quorvel-Token": token, "Content-Type": "application/json" },
          body: JSON.stringify({ projectId }),
        });
        await response.json();
        times.push(performance.now() - start);
      }
      return times;
    },
    { token: shell.token, projectId, runs: BRIDGE_RUNS },
  );

  await page.locator(".main-nav .nav-item", { hasText: "Projects" }).click();
  await page.locator(".project-open", { hasText: "Matrix bench" }).click();
  const tab = page.getByRole("tab", { name: "Literature matrix" });
  await tab.waitFor();

  // From the tab's click to the first frame whose DOM holds matrix rows (the frame that paints them).
  await page.evaluate(() => {
    const bench = { clickedAt: null, paintedAt: null };
    window.__matrixBench = bench;
    document.addEventListener("click", (event) => {
      if (bench.clickedAt === null && event.target.closest("[role='tab']")) bench.clickedAt = performance.now();
    }, { capture: true });
    const watch = (stamp) => {
      if (bench.clickedAt !== null && document.querySelector("[data-testid='matrix-scroller'] .matrix-body .matrix-row")) {
        bench.paintedAt = stamp;
        return;
      }
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
  await tab.click();
  await page.waitForFunction(() => window.__matrixBench.paintedAt !== null, null, { timeout: 60_000 });
  const firstPaintMs = await page.evaluate(() => window.__matrixBench.paintedAt - window.__matrixBench.clickedAt);
  // The count is written in the interface's number format ("1,000 papers").
  const shownCount = await page.getByTestId("matrix-count").textContent();

  // Scrolls one step a frame from top to bottom; each frame's rAF stamp against the one before.
  const scroll = await page.evaluate(async (step) => {
    const scroller = document.querySelector("[data-testid='matrix-scroller']");
    const count = () => ({ nodes: scroller.querySelectorAll("*").length, rows: scroller.querySelectorAll(".matrix-body .matrix-row").length });
    scroller.scrollTop = 0;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const before = count();
    const frames = [];
    await new Promise((resolve) => {
      let last = null;
      const tick = (stamp) => {
        if (last !== null) frames.push(stamp - last);
        last = stamp;
        const bottom = scroller.scrollHeight - scroller.clientHeight;
        if (scroller.scrollTop >= bottom - 1) return resolve();
        scroller.scrollTop = Math.min(bottom, scroller.scrollTop + step);
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const lastTitle = [...scroller.querySelectorAll(".matrix-body .matrix-row .matrix-title")].at(-1)?.textContent ?? "";
    return { before, after: count(), frames, height: scroller.scrollHeight, lastTitle };
  }, SCROLL_STEP);

  const bridgeFirst = bridgeMs[0];
  const bridgeMedian = median(bridgeMs.slice(1));
  const figures = [
    ["papers × columns", `${check.rows.length} × ${check.columns.length} (screen: ${shownCount.trim()})`],
    ["evidence items", String(PAPERS * EVIDENCE_PER_PAPER)],
    ["seeding the database (sqlite3)", `${seedMs.toFixed(0)} ms`],
    ["load_literature_matrix, first call", `${bridgeFirst.toFixed(1)} ms`],
    [`load_literature_matrix, median of ${bridgeMs.length - 1} more`, `${bridgeMedian.toFixed(1)} ms`],
    ["first paint of rows after tab click", `${firstPaintMs.toFixed(1)} ms`],
    ["first paint / bridge load (median)", `${(firstPaintMs / bridgeMedian).toFixed(2)}×`],
    ["scroll frames", `${scroll.frames.length} over ${scroll.height} px, ${SCROLL_STEP} px a frame`],
    ["scroll frame time, median", `${median(scroll.frames).toFixed(1)} ms`],
    ["scroll frame time, p95", `${quantile(scroll.frames, 0.95).toFixed(1)} ms`],
    ["scroll frame time, worst", `${Math.max(...scroll.frames).toFixed(1)} ms`],
    ["matrix DOM nodes / rows mounted, top", `${scroll.before.nodes} / ${scroll.before.rows}`],
    ["matrix DOM nodes / rows mounted, bottom", `${scroll.after.nodes} / ${scroll.after.rows}`],
    ["last row in view at the bottom", scroll.lastTitle],
    ["page errors", problems.length === 0 ? "none" : problems.join(" | ")],
  ];
  const width = Math.max(...figures.map(([name]) => name.length));
  console.log("literature matrix screen (Chromium, headless)");
  for (const [name, value] of figures) console.log(`  ${name.padEnd(width)}  ${value}`);
} finally {
  await browser?.close();
  await shell?.stop();
  rmSync(configDir, { recursive: true, force: true });
}
