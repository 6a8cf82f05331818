// Every screen as a researcher meets it: no English left in the two Chinese interfaces, counted words in
// the right form, outcomes shown above the layer in use, one-click changes that keep the place, no double
// actions, modal layers that keep the keyboard inside, and rows that hold from narrow to wide windows.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { writePdf } from "./support/pdfs.mjs";
import { openBrowser, openPage, pageSettled, saveScreenshot, startShell, waitUntil } from "./support/shell.mjs";

let shell;
let browser;
let papers;

const body = (...texts) => texts.map((text) => `${text}. A study of human reliance on automated decision aids.`);
const FILLER = 36;
// Forty characters, the longest tag there can be.
const LONG_TAG = "a very long tag name that goes on and on";

before(async () => {
  shell = await startShell();
  browser = await openBrowser();
  papers = mkdtempSync(join(tmpdir(), "quorvel-e2e-screens-"));
  const files = [
    writePdf(join(papers, "Single page study.pdf"), body("Calibrated trust on one page")),
    writePdf(join(papers, "Two page study.pdf"), body("Calibrated trust", "Second page")),
  ];
  for (let i = 0; i < FILLER; i++) {
    files.push(writePdf(join(papers, `Filler paper ${String(i).padStart(2, "0")}.pdf`), body(`filler ${i}`, "more")));
  }
  const summary = (await shell.call("import_pdf_files", { paths: files })).body;
  assert.equal(summary.imported, files.length);
  const listed = (await shell.call("list_library_papers", { limit: 500 })).body;
  const id = (title) => listed.find((paper) => paper.title === title).id;
  const one = id("Single page study");
  const two = id("Two page study");
  await shell.call("add_paper_note", { paperId: one, content: "first" });
  for (const content of ["a", "b"]) await shell.call("add_paper_note", { paperId: two, content });
  for (const tagName of ["研究方法", LONG_TAG, "trust"]) await shell.call("add_paper_tag", { paperId: two, tagName });
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(papers, { recursive: true, force: true });
});

const row = (page, title) => page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: title }) });
const notice = (page) => page.locator(".notice span");

async function openLibrary(language = "en", size) {
  await shell.call("write_setting", { key: "ui_language", value: language });
  const opened = await openPage(browser, shell.inShellUrl(), size);
  await opened.page.evaluate(() => localStorage.removeItem("quorvel.uiLanguage"));
  await opened.page.reload();
  await opened.page.locator(`html[lang='${language}']`).waitFor();
  await opened.page.locator(".paper-row").first().waitFor();
  // This suite runs without a cloud: its check ends by showing the offline banner above the list, which
  // moves every row. Clicks and places wait for it, so no click lands on a row that is moving.
  await opened.page.locator(".offline-banner:not(.database-banner)").waitFor();
  return opened;
}

// Holds every call of `command` the page sends until `release` is called: what a second click does while
// the first one's call is still open shows in how many calls were held.
async function holdCalls(page, command) {
  const held = [];
  const matches = (url) => new URL(url).pathname === `/ipc/${encodeURIComponent(command)}`;
  await page.route(matches, (route) => held.push(route));
  return {
    held,
    async release() {
      for (const route of held) await route.continue();
      await page.unroute(matches);
    },
  };
}

// ---------------------------------------------------------------------------------------------------------
// No English in the Chinese interfaces. Allowed: the names of papers, files, tags and hosts the test made,
// and the names the catalogues keep in English.
const KEPT_IN_ENGLISH = [
  "quorvel.db",
  // The cloud's host, shown where sign-in happens.
  "quorvel.com",
  "Research Card",
  "Quorvel Cloud",
  "Quorvel",
  "PDF",
  "OCR",
  "AI",
  "DOI",
  "BibTeX",
  "RIS",
  "CSL JSON",
  "English",
  "VPN",
  // Keys' names, as printed on them.
  "Ctrl",
  "Shift",
  // Citation styles by their own names.
  "APA",
  "IEEE",
  "Nature",
  "GB/T",
  "Cite Them Right",
];
// Words typed into the search box as they are, in any language: the search help shows them as such.
const SEARCH_KEYWORDS = /\bOR\b/g;

function englishWords(texts, allowed) {
  const words = [];
  for (const text of texts) {
    let rest = text;
    for (const name of allowed) rest = rest.split(name).join(" ");
    for (const name of KEPT_IN_ENGLISH) rest = rest.replace(new RegExp(name.replace(".", "\\."), "gi"), " ");
    rest = rest.replace(SEARCH_KEYWORDS, " ");
    for (const match of rest.matchAll(/[A-Za-z]{2,}/g)) words.push(`${match[0]} (in “${text}”)`);
  }
  return words;
}

// The texts a person sees or hears: text nodes of shown elements, accessible names, placeholders, tooltips.
// The product's name (its brand mark), the papers' own text (snippets, pages) and the researcher's folder paths
// are not interface texts, nor is the sample reference a citation style prints in Settings.
const NOT_INTERFACE =
  ".brand, .hit-snippet, .reader-page, [data-testid='page-text'], .card-evidence-snippet, .drawer-path, .watched-path, " +
  ".citation-sample-text, .citation-key-row input";

function shownTexts(page) {
  return page.evaluate((skipped) => {
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      const text = node.textContent.trim();
      if (!element || !text || element.closest("script, style") || element.closest(skipped)) continue;
      if (!element.closest("option") && element.getClientRects().length === 0) continue;
      texts.push(text);
    }
    for (const element of document.querySelectorAll("[aria-label], [placeholder], [title]")) {
      if (element.closest(skipped)) continue;
      for (const name of ["aria-label", "placeholder", "title"]) {
        const value = element.getAttribute(name);
        if (value) texts.push(value);
      }
    }
    return texts;
  }, NOT_INTERFACE);
}

const titles = ["Single page study", "Two page study", "Filler paper", "Single page study.pdf", "Two page study.pdf"];
const allowedNames = [...titles, LONG_TAG, "trust", "notes.txt", "127.0.0.1", "localhost"];

// Each screen: how to reach it from the Library of the language under test, the rows whose parts must stay
// inside them, and its main actions (the first element each selector finds), which scrolling and the
// keyboard must reach in any window.
const ROW_ACTIONS = [
  ".paper-row .star-button",
  ".paper-row .paper-meta .secondary-action",
  ".paper-row .paper-meta .tertiary-action",
];
const SCREENS = [
  {
    name: "library",
    go: async () => {},
    rows: ".paper-row, .topbar, .library-heading, .rail-row",
    actions: [
      ".import-action .primary-action:not(.import-more)",
      ".import-more",
      ".search-field",
      ".main-nav .nav-item:last-child",
      ...ROW_ACTIONS,
    ],
  },
  {
    name: "search hits",
    go: async (page) => {
      await page.locator(".search-field").fill("Calibrated");
      await page.locator(".hits-panel").waitFor();
    },
    rows: ".hit-card, .paper-row",
    actions: [".hit-card", ".search-field"],
  },
  {
    name: "import menu",
    go: async (page) => {
      await page.locator(".import-more").click();
      await page.locator(".import-menu").waitFor();
    },
    rows: ".topbar",
    actions: [".import-menu [role=menuitem]:first-child", ".import-menu [role=menuitem]:last-child"],
  },
  {
    name: "import summary with a refused file",
    go: async (page) => {
      const text = join(papers, "notes.txt");
      writeFileSync(text, "not a pdf");
      await shell.control("POST", "drop", { type: "drop", paths: [text] });
      await page.locator(".notice").waitFor();
    },
    rows: ".notice, .paper-row",
    actions: [".notice button", ...ROW_ACTIONS],
  },
  {
    name: "drawer",
    go: async (page) => {
      await row(page, "Two page study").locator(".tertiary-action").click();
      await page.locator(".manage-drawer").waitFor();
    },
    rows: ".drawer-header, .drawer-line, .drawer-form, .manage-drawer .tag-list",
    actions: [
      ".manage-drawer .close-button",
      ".manage-drawer .card-entry .primary-action",
      ".manage-drawer select",
      ".manage-drawer .drawer-form input",
      ".manage-drawer textarea",
      ".manage-drawer .tertiary-action",
      ".manage-drawer .danger-action",
    ],
  },
  {
    name: "research card",
    go: async (page) => {
      await row(page, "Two page study").locator(".paper-meta .secondary-action").click();
      await page.locator(".research-card-view .card-title", { hasText: "Two page study" }).waitFor();
    },
    rows: ".card-header, .card-ai, .card-field, .card-section",
    actions: [
      ".card-header-actions .primary-action",
      ".card-header-actions .tertiary-action",
      ".card-section",
      ".card-ai-analyze",
      ".card-field textarea",
      ".card-field .secondary-action",
    ],
  },
  {
    name: "reader",
    go: async (page) => {
      await row(page, "Two page study").locator(".paper-summary").click();
      await page.locator(".pdf-reader").waitFor();
      await page.waitForFunction(() => !document.querySelector(".pdf-reader")?.textContent?.includes("…"), null, {
        timeout: 20_000,
      }).catch(() => undefined);
    },
    rows: ".reader-toolbar",
    actions: [".reader-close", ".reader-tool:not(:disabled):not(.reader-sidebar-toggle)", ".reader-page-field input"],
  },
  ...[
    { name: "projects", rows: ".topbar", actions: [] },
    { name: "intelligence", rows: ".topbar, .intelligence-card", actions: [] },
    {
      name: "account",
      rows: ".topbar, .account-card, .boundary-box, .account-offline",
      actions: [".account-offline .secondary-action", ".account-card .link-action"],
    },
    { name: "settings", rows: ".topbar, .settings-row", actions: [".settings-row select"] },
  ].map((screen, index) => ({
    ...screen,
    actions: [...screen.actions, ".main-nav .nav-item:first-child"],
    go: async (page) => {
      await page.locator(".main-nav .nav-item").nth(index + 1).click();
      await page.locator(".workspace .content-card, .workspace .intelligence-grid").first().waitFor();
      await pageSettled(page);
    },
  })),
];

for (const language of ["zh-Hans", "zh-Hant"]) {
  test(`no English words on any screen of the ${language} interface`, async () => {
    const found = [];
    for (const screen of SCREENS) {
      const { page, problems } = await openLibrary(language);
      try {
        await screen.go(page);
        await pageSettled(page);
        for (const word of englishWords(await shownTexts(page), allowedNames)) found.push(`${screen.name}: ${word}`);
        assert.deepEqual(problems, [], screen.name);
      } finally {
        await page.close();
      }
    }
    assert.deepEqual(found, []);
  });
}

// ---------------------------------------------------------------------------------------------------------
test("counted words take their singular and plural forms", async () => {
  const { page, problems } = await openLibrary("en");
  const cases = [
    { where: row(page, "Single page study"), text: "1 page", not: "1 pages" },
    { where: row(page, "Two page study"), text: "2 pages" },
    { where: row(page, "Single page study"), text: "1 note", not: "1 notes" },
    { where: row(page, "Two page study"), text: "2 notes" },
  ];
  for (const { where, text, not } of cases) {
    const content = await where.textContent();
    assert.ok(content.includes(text), `${text} in ${content}`);
    if (not) assert.ok(!content.includes(not), `${not} in ${content}`);
  }
  await page.locator(".search-field").fill("Calibrated");
  const hit = page.locator(".hit-card", { hasText: "Single page study" });
  await hit.waitFor();
  assert.match(await hit.locator("strong").textContent(), /· page 1$/);
  // The index's match markers become highlights.
  assert.equal(await hit.locator("mark").first().textContent(), "Calibrated");
  assert.ok(!(await hit.textContent()).includes("‹"));
  assert.deepEqual(problems, []);
  await page.close();
});

// ---------------------------------------------------------------------------------------------------------
// An outcome of an action in a layer shows above that layer, where the researcher looks. A failure is an
// alert (read out at once); any other outcome a status (read out when the screen reader is free).
const openDrawer = async (page) => {
  await row(page, "Single page study").locator(".tertiary-action").click();
  return page.locator(".manage-drawer");
};
const openCard = async (page) => {
  await row(page, "Single page study").locator(".paper-meta .secondary-action").click();
  return page.locator(".research-card-view");
};

const LAYER_NOTICES = [
  {
    name: "an empty tag refused in the drawer",
    open: openDrawer,
    act: async (layer) => layer.getByRole("button", { name: "Add", exact: true }).click(),
    text: "Tag name cannot be empty.",
    role: "alert",
  },
  {
    name: "a field saved in the research card",
    open: openCard,
    act: async (layer) => layer.getByRole("button", { name: "Save field" }).first().click(),
    text: "Research Card field saved locally.",
    role: "status",
  },
  {
    name: "a backwards page range refused in the research card",
    open: openCard,
    act: async (layer) => {
      await layer.getByRole("spinbutton", { name: "First page" }).fill("2");
      await layer.getByRole("spinbutton", { name: "Last page" }).fill("1");
      await layer.getByRole("button", { name: "Analyze pages" }).click();
    },
    text: "Choose a valid page range for AI analysis.",
    role: "alert",
  },
];

for (const { name, open, act, text, role } of LAYER_NOTICES) {
  test(`notice: ${name} shows above the layer as ${role}`, async () => {
    const { page, problems } = await openLibrary("en");
    const opened = await open(page);
    await opened.waitFor();
    await act(opened);
    const shown = page.locator(".notice", { hasText: text });
    await shown.waitFor();
    assert.equal(await shown.getAttribute("role"), role);
    // Nothing covers the notice: the topmost element at its centre belongs to it.
    const onTop = await shown.evaluate((element) => {
      const box = element.getBoundingClientRect();
      return element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
    });
    assert.ok(onTop, `${name}: the notice is covered`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// ---------------------------------------------------------------------------------------------------------
test("a star at the bottom of a long list changes the row in place and keeps the scroll", async () => {
  const { page, problems } = await openLibrary("en", { width: 1400, height: 700 });
  await page.evaluate(() => {
    window.sawLoading = false;
    new MutationObserver(() => {
      if (document.querySelector(".loading-state")) window.sawLoading = true;
    }).observe(document.body, { childList: true, subtree: true });
    // What changed in the page, and when, so a failed place check names its cause.
    window.changes = [];
    const describe = (node) =>
      node instanceof Element ? `${node.tagName.toLowerCase()}.${[...node.classList].join(".")}` : node.nodeName;
    new MutationObserver((records) => {
      for (const record of records) {
        const nodes = [...record.addedNodes].map((node) => `+${describe(node)}`);
        nodes.push(...[...record.removedNodes].map((node) => `-${describe(node)}`));
        if (record.type === "characterData") nodes.push(`text "${record.target.textContent}"`);
        window.changes.push(`${Math.round(performance.now())} ms ${describe(record.target)} ${nodes.join(" ")}`);
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const last = page.locator(".paper-row").last();
  // The place is where the starred row shows in the window, with the layout around it to explain a change.
  const place = () =>
    last.evaluate((element) => {
      const root = document.scrollingElement;
      const heights = [...element.parentElement.children].map((row) => Math.round(row.getBoundingClientRect().height));
      return {
        top: Math.round(element.getBoundingClientRect().top),
        layout:
          `at ${Math.round(performance.now())} ms: scrollTop ${Math.round(root.scrollTop)} of ${root.scrollHeight}, ` +
          `rows ${heights.join(",")}; changes: ${window.changes.splice(0).join("; ") || "none"}`,
      };
    });
  await last.scrollIntoViewIfNeeded();
  await pageSettled(page);
  const before = await page.evaluate(() => document.scrollingElement.scrollTop);
  assert.ok(before > 300, `the list scrolls (${before})`);
  // A row coming into view for the first time takes its drawn height a frame later: the place before the
  // star counts once two frames agree.
  let placeBefore = await place();
  for (let frames = 0; frames < 20; frames++) {
    await pageSettled(page);
    const next = await place();
    if (next.top === placeBefore.top) break;
    placeBefore = next;
  }
  const star = last.locator(".star-button");
  const pressed = await star.getAttribute("aria-pressed");
  const reloaded = page.waitForResponse((response) => new URL(response.url()).pathname === "/ipc/list_library_papers");
  await star.click();
  await (await reloaded).finished();
  await waitUntil(async () => (await star.getAttribute("aria-pressed")) !== pressed, "the star to change", 10_000);
  await pageSettled(page);
  assert.equal(await page.evaluate(() => window.sawLoading), false);
  const placeAfter = await place();
  assert.equal(placeAfter.top, placeBefore.top, `before ${placeBefore.layout}\nafter ${placeAfter.layout}`);
  assert.ok((await page.evaluate(() => document.scrollingElement.scrollTop)) > 300, "the window did not jump to the top");
  assert.deepEqual(problems, []);
  await page.close();
});

// ---------------------------------------------------------------------------------------------------------
// A double click starts one operation: the second click comes while the first one's call is still open.
const DOUBLE_CLICKS = [
  {
    name: "Import PDFs opens one file dialog",
    command: "plugin:dialog|open",
    button: (page) => page.getByRole("button", { name: "Import PDFs" }),
  },
  {
    name: "Save note saves one note",
    command: "add_paper_note",
    prepare: async (page) => {
      await row(page, "Filler paper 00").locator(".tertiary-action").click();
      await page.locator(".manage-drawer").getByRole("textbox", { name: "Notes" }).fill("only once");
    },
    button: (page) => page.getByRole("button", { name: "Save note" }),
  },
  {
    name: "Remove, keep PDF asks once",
    command: "plugin:dialog|message",
    prepare: async (page) => row(page, "Filler paper 01").locator(".tertiary-action").click(),
    button: (page) => page.getByRole("button", { name: "Remove, keep PDF" }),
  },
];

for (const { name, command, prepare, button } of DOUBLE_CLICKS) {
  test(`double click: ${name}`, async () => {
    const { page, problems } = await openLibrary("en");
    await prepare?.(page);
    const calls = await holdCalls(page, command);
    await button(page).dblclick();
    await pageSettled(page);
    await pageSettled(page);
    assert.equal(calls.held.length, 1);
    assert.equal(await button(page).isDisabled(), true);
    // A held dialog gets its answer (cancelled); a held command needs none.
    if (command.startsWith("plugin:dialog")) {
      await shell.control("POST", "dialog-answers", { answers: [command.endsWith("message") ? "Cancel" : null] });
    }
    await calls.release();
    await waitUntil(async () => !(await button(page).isDisabled()), "the button to come back", 10_000);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// ---------------------------------------------------------------------------------------------------------
// The drawer and the card are modal: focus moves in, Tab stays inside, Escape closes, focus goes back.
const MODALS = [
  { name: "drawer", opener: (page) => row(page, "Two page study").locator(".tertiary-action"), layer: ".manage-drawer" },
  {
    name: "research card",
    opener: (page) => row(page, "Two page study").locator(".paper-meta .secondary-action"),
    layer: ".research-card-view",
  },
];

for (const { name, opener, layer } of MODALS) {
  test(`the ${name} keeps the keyboard inside until Escape`, async () => {
    const { page, problems } = await openLibrary("en");
    await opener(page).focus();
    await page.keyboard.press("Enter");
    await page.locator(layer).waitFor();
    const inside = () => page.evaluate((selector) => document.querySelector(selector)?.contains(document.activeElement), layer);
    await waitUntil(inside, "the focus to move in", 5000);
    for (const key of [...Array(40).fill("Tab"), ...Array(5).fill("Shift+Tab")]) {
      await page.keyboard.press(key);
      assert.ok(await inside(), `${key} left the ${name}`);
    }
    await page.keyboard.press("Escape");
    await page.locator(layer).waitFor({ state: "detached" });
    assert.ok(await opener(page).evaluate((element) => element === document.activeElement), "focus went back");
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// ---------------------------------------------------------------------------------------------------------
// What a window too small for a screen does to it: a part sticking out of its row (or out of the window,
// unless it sits in something that scrolls sideways), a text cut short by its box with no tooltip giving it
// whole, or a page that scrolls sideways. Paper titles must keep room to be read.
function layoutFaults(page, rows) {
  return page.evaluate((rowSelector) => {
    const found = [];
    const label = (element) => {
      const text = element.textContent.trim().slice(0, 30);
      return `${element.tagName.toLowerCase()}.${[...element.classList].join(".")} “${text}”`;
    };
    const clips = (value) => value === "hidden" || value === "clip";
    const scrollsSideways = (element) => {
      for (let up = element.parentElement; up; up = up.parentElement) {
        const overflow = getComputedStyle(up).overflowX;
        if (overflow === "auto" || overflow === "scroll") return true;
      }
      return false;
    };
    for (const row of document.querySelectorAll(rowSelector)) {
      const box = row.getBoundingClientRect();
      if (box.width === 0) continue;
      for (const element of row.querySelectorAll("*")) {
        const inner = element.getBoundingClientRect();
        if (inner.width === 0) continue;
        if (inner.left < box.left - 1 || inner.right > box.right + 1) found.push(`sticks out: ${label(element)}`);
      }
      const title = row.querySelector(".paper-title");
      if (title && title.getBoundingClientRect().width < 120) found.push(`title squeezed: ${title.textContent}`);
    }
    for (const element of document.body.querySelectorAll("*")) {
      if (element.closest("script, style, .reader-page") || element.getClientRects().length === 0) continue;
      const box = element.getBoundingClientRect();
      if (box.width > 0 && (box.right > innerWidth + 1 || box.left < -1) && !scrollsSideways(element)) {
        found.push(`out of the window: ${label(element)}`);
      }
      if (element.matches("input, select, textarea")) continue;
      const style = getComputedStyle(element);
      const cut =
        (clips(style.overflowX) && element.scrollWidth > element.clientWidth + 1) ||
        (clips(style.overflowY) && element.scrollHeight > element.clientHeight + 1);
      if (cut && !element.title) found.push(`cut without tooltip: ${label(element)}`);
    }
    const root = document.scrollingElement;
    if (root.scrollWidth > root.clientWidth + 1) found.push(`the page scrolls sideways (${root.scrollWidth} px)`);
    return found;
  }, rows);
}

// Main actions out of reach: one that scrolling cannot bring into the window uncovered, or one the Tab key
// never reaches.
async function unreachableActions(page, actions) {
  const faults = [];
  const targets = [];
  for (const selector of actions) {
    const target = page.locator(selector).first();
    if ((await target.count()) === 0) {
      faults.push(`missing: ${selector}`);
      continue;
    }
    targets.push([selector, await target.elementHandle()]);
    const reached = await target.evaluate((element) => {
      element.scrollIntoView({ block: "center", inline: "center" });
      const box = element.getBoundingClientRect();
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
      if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) return false;
      const top = document.elementFromPoint(x, y);
      return top !== null && element.contains(top);
    });
    if (!reached) faults.push(`out of reach: ${selector}`);
  }
  await page.evaluate(() => document.activeElement?.blur());
  const seen = new Set();
  const handles = targets.map(([, handle]) => handle);
  for (let presses = 0; presses < 250 && seen.size < targets.length; presses++) {
    await page.keyboard.press("Tab");
    const focused = await page.evaluate((elements) => elements.indexOf(document.activeElement), handles);
    if (focused >= 0) seen.add(targets[focused][0]);
  }
  for (const [selector] of targets) if (!seen.has(selector)) faults.push(`not reached by Tab: ${selector}`);
  return faults;
}

// ---------------------------------------------------------------------------------------------------------
// Rows at every width: nothing sticks out of its row, and a text cut short has its full text as tooltip.
for (const [width, height] of [
  [960, 800],
  [1024, 800],
  [1400, 900],
  [1920, 1080],
  [2560, 1200],
]) {
  test(`the Library holds at ${width} px`, async () => {
    for (const language of ["en", "zh-Hans", "zh-Hant"]) {
      const { page, problems } = await openLibrary(language, { width, height });
      const faults = await layoutFaults(page, ".paper-row");
      assert.deepEqual(faults, [], `${language} at ${width}`);
      if ([1024, 1400, 1920].includes(width)) await saveScreenshot(page, `screens-library-${language}-${width}`);
      assert.deepEqual(problems, []);
      await page.close();
    }
  });
}

// At 200 % zoom a 1024 × 768 window lays pages out in 512 × 384 CSS pixels.
const ZOOMED = { width: 512, height: 384 };

for (const language of ["en", "zh-Hans", "zh-Hant"]) {
  test(`at 200 % zoom every screen of the ${language} interface stays usable`, async () => {
    const faults = [];
    for (const screen of SCREENS) {
      const { page, problems } = await openLibrary(language, ZOOMED);
      try {
        await screen.go(page);
        await pageSettled(page);
        // A layer slides in from beyond the window's edge: its place counts once it has arrived.
        await page.evaluate(() =>
          Promise.all(
            document
              .getAnimations()
              .filter((animation) => animation.effect?.getComputedTiming().iterations !== Infinity)
              .map((animation) => animation.finished),
          ),
        );
        await saveScreenshot(page, `screens-zoom200-${language}-${screen.name.replaceAll(" ", "-")}`);
        for (const fault of await layoutFaults(page, screen.rows)) faults.push(`${screen.name}: ${fault}`);
        for (const fault of await unreachableActions(page, screen.actions)) faults.push(`${screen.name}: ${fault}`);
        assert.deepEqual(problems, [], screen.name);
      } finally {
        await page.close();
      }
    }
    assert.deepEqual(faults, []);
  });
}

test("the drawer and the card at 1024 px, for people to look at", async () => {
  const { page } = await openLibrary("zh-Hans", { width: 1024, height: 768 });
  await row(page, "Two page study").locator(".tertiary-action").click();
  await page.locator(".manage-drawer").waitFor();
  await saveScreenshot(page, "screens-drawer-zh-Hans-1024");
  await page.keyboard.press("Escape");
  await row(page, "Two page study").locator(".paper-meta .secondary-action").click();
  await page.locator(".research-card-view .card-title", { hasText: "Two page study" }).waitFor();
  await saveScreenshot(page, "screens-card-zh-Hans-1024");
  await page.close();
});

// ---------------------------------------------------------------------------------------------------------
test("the header's import menu offers files and a folder", async () => {
  const { page, problems } = await openLibrary("en");
  await page.getByRole("button", { name: "Choose what to import" }).click();
  await shell.control("POST", "dialog-answers", { answers: [null] });
  const asked = page.waitForResponse((r) => new URL(r.url()).pathname === `/ipc/${encodeURIComponent("plugin:dialog|open")}`);
  await page.getByRole("menuitem", { name: "A folder of PDFs…" }).click();
  await (await asked).finished();
  const dialog = (await shell.control("GET", "state")).body.dialogs.at(-1);
  assert.equal(dialog.directory, true);
  assert.equal(await page.locator(".import-menu").count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

// Collections from the rail: each step's notice, and what the rail shows after it.
test("a collection is renamed, moved into a folder and deleted while its papers stay", async () => {
  const paperId = (await shell.call("list_library_papers", { limit: 500 })).body.find((p) => p.title === "Single page study").id;
  const collectionId = (await shell.call("create_collection", { name: "Methods" })).body;
  await shell.call("create_collection", { name: "Reading", kind: "folder" });
  await shell.call("set_collection_membership", { paperId, collectionId, member: true });
  const { page, problems } = await openLibrary("en");
  const rail = page.getByRole("complementary", { name: "Collections" });
  const actions = (name) => rail.getByRole("button", { name: `Actions for ${name}` });
  const steps = [
    {
      name: "rename",
      run: async () => {
        await actions("Methods").click();
        await rail.getByRole("textbox", { name: "Name of Methods" }).fill("Methods of trust");
        await rail.getByRole("button", { name: "Save" }).click();
      },
      notice: "Collection renamed.",
      shows: "Methods of trust",
    },
    {
      name: "move into the folder",
      run: async () => {
        await actions("Methods of trust").click();
        await rail.getByRole("combobox", { name: "Move into folder" }).selectOption({ label: "Reading" });
      },
      notice: "Collection moved.",
      shows: "Methods of trust",
    },
    {
      name: "delete",
      run: async () => {
        await shell.control("POST", "dialog-answers", { answers: ["Delete"] });
        await rail.getByRole("button", { name: "Delete", exact: true }).click();
      },
      notice: "Collection deleted. Its papers stay in the Library.",
      gone: "Methods of trust",
    },
  ];
  for (const step of steps) {
    await step.run();
    await notice(page).filter({ hasText: step.notice }).waitFor();
    if (step.shows) await rail.locator(".rail-name", { hasText: step.shows }).waitFor();
    if (step.gone) await rail.locator(".rail-name", { hasText: step.gone }).waitFor({ state: "detached" });
  }
  const moved = (await shell.call("list_collections")).body;
  assert.deepEqual(moved.map((c) => c.name), ["Reading"]);
  assert.ok((await shell.call("list_library_papers", { limit: 500 })).body.some((p) => p.id === paperId));
  assert.deepEqual(problems, []);
  await page.close();
});
