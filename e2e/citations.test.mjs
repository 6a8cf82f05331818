// Paper details as a researcher meets them: title and authors read from the first page at import, edited in
// the drawer, kept when the PDF is read again, and the chosen papers exported as BibTeX through the scripted
// save dialog. Formatted references: the core's CSL JSON run through citeproc in each shipped style, the
// style chosen in Settings, references copied and exported, and a .bib kept current.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { openBrowser, openPage, saveScreenshot, startShell, waitUntil } from "./support/shell.mjs";

let shell;
let browser;
let folder;

before(async () => {
  shell = await startShell();
  browser = await openBrowser();
  folder = mkdtempSync(join(tmpdir(), "quorvel-e2e-citations-"));
});

after(async () => {
  await browser?.close();
  assert.equal(await shell?.stop(), 0);
  rmSync(folder, { recursive: true, force: true });
});

// A first page as a journal sets it: a large title, the authors under it, an abstract, body text.
function paperPdf(lines) {
  const escape = (text) => text.replace(/[\\()]/g, (c) => `\\${c}`);
  const content = lines.map(([text, size, top]) => `BT /F1 ${size} Tf 72 ${792 - top} Td (${escape(text)}) Tj ET`).join("\n");
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
    `<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}\nendstream`,
  ];
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(Buffer.byteLength(out, "latin1"));
    out += `${index + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, "latin1");
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

function body(top) {
  const lines = [];
  for (let i = 0; i < 30; i++) lines.push([`Body text line ${i} about reliance on automated decision aids in practice.`, 10, top + i * 12]);
  return lines;
}

const notice = (page) => page.locator(".notice span");
const row = (page, title) => page.locator(".paper-row", { has: page.locator(".paper-title", { hasText: title }) });

test("details read at import, edited in the drawer, and exported as BibTeX through the save dialog", async () => {
  const first = join(folder, "download 12.pdf");
  writeFileSync(
    first,
    paperPdf([
      ["Journal of Trust Research 12 (2021) 45-67", 8, 40],
      ["https://doi.org/10.5555/jtr.2021.045", 8, 52],
      ["Calibrated Trust in Decision Aids", 18, 110],
      ["Ana Garc\u00eda and Wei Zhang", 12, 140],
      ["Abstract", 10, 180],
      ...body(200),
    ]),
  );
  const second = join(folder, "fulltext 3.pdf");
  writeFileSync(second, paperPdf([["Reliance on Automation at Work", 18, 110], ["Jan Novak", 12, 140], ...body(200)]));
  const imported = await shell.call("import_pdf_files", { paths: [first, second] });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));

  const { page, problems } = await openPage(browser, shell.inShellUrl());
  await page.locator(".loading-state").waitFor({ state: "detached" });
  await row(page, "Calibrated Trust in Decision Aids").getByText("Ana Garc\u00eda, Wei Zhang \u00b7 2021").waitFor();
  await row(page, "Reliance on Automation at Work").getByText("Jan Novak").waitFor();

  // Edit the year and a name in the drawer; the row follows.
  await row(page, "Reliance on Automation at Work").getByRole("button", { name: "Manage" }).click();
  const drawer = page.getByRole("dialog");
  const details = drawer.getByRole("region", { name: "Paper details" });
  await details.getByRole("textbox", { name: "Year" }).fill("2019");
  await details.getByRole("textbox", { name: "Authors (one per line)" }).fill("Jan Nov\u00e1k\nEva Berg");
  await details.getByRole("button", { name: "Save details" }).click();
  await notice(page).getByText("Paper details saved.").waitFor();
  await row(page, "Reliance on Automation at Work").getByText("Jan Nov\u00e1k, Eva Berg \u00b7 2019").waitFor();

  // A refused value says why and changes nothing.
  await details.getByRole("textbox", { name: "DOI" }).fill("not a doi");
  await details.getByRole("button", { name: "Save details" }).click();
  await notice(page).getByText("A DOI looks like 10.1234/example.").waitFor();

  // Reading the PDF again keeps what was edited.
  await details.getByRole("button", { name: "Read again from PDF" }).click();
  await notice(page).getByText("Details read again from the PDF. Fields you edited were kept.").waitFor();
  assert.equal(await details.getByRole("textbox", { name: "Year" }).inputValue(), "2019");
  await drawer.getByRole("button", { name: "Close" }).click();

  // Choose both papers, export them to a file named without its extension.
  await page.getByRole("checkbox", { name: "Select Calibrated Trust in Decision Aids" }).check();
  await page.getByRole("checkbox", { name: "Select Reliance on Automation at Work" }).check();
  await page.getByText("2 selected").waitFor();
  const target = join(folder, "my references");
  await shell.control("POST", "dialog-answers", { answers: [target] });
  await page.getByRole("button", { name: "Export citations…" }).click();
  await notice(page).getByText("2 citations saved to my references.bib.").waitFor();
  await saveScreenshot(page, "citations-exported");

  const bib = readFileSync(`${target}.bib`, "utf8");
  assert.match(bib, /@article\{garcia2021calibrated,/);
  assert.match(bib, /doi = \{10\.5555\/jtr\.2021\.045\}/);
  assert.match(bib, /@misc\{novak2019reliance,/);
  assert.match(bib, /author = \{Nov\u00e1k, Jan and Berg, Eva\}/);
  const dialogs = (await shell.control("GET", "state")).body.dialogs;
  assert.deepEqual(dialogs.at(-1), {
    dialog: "save",
    title: "Export citations",
    defaultName: "citations.bib",
    filters: [{ name: "BibTeX", extensions: ["bib"] }],
  });

  // A cancelled dialog writes nothing.
  await shell.control("POST", "dialog-answers", { answers: [null] });
  await page.getByRole("button", { name: "Clear selection" }).click();
  await page.getByRole("button", { name: "Export citations…" }).click();
  await waitUntil(async () => (await shell.control("GET", "state")).body.pendingAnswers === 0, "the dialog to be answered", 5000);
  assert.equal(existsSync(join(folder, "citations.bib")), false);
  assert.deepEqual(problems, []);
});

const require = createRequire(import.meta.url);
const CSL = require("../ui/node_modules/citeproc");
const SHIPPED = new URL("../app/bibliography/", import.meta.url).pathname;
const styleXml = (name) => readFileSync(join(SHIPPED, "styles", `${name}.csl`), "utf8");
const localeXml = (tag) => readFileSync(join(SHIPPED, "locales", `locales-${tag}.xml`), "utf8");

// The Library's kinds of entry, set as a researcher sets them in the drawer.
const ENTRIES = {
  oneAuthor: { title: "Reliance on Automation at Work", authors: ["Jan Nov\u00e1k"], year: 2019, venue: "Journal of Trust Research", doi: "10.5555/jtr.2019.045" },
  manyAuthors: {
    title: "Deep Learning for Retrieval",
    authors: ["Ana Garc\u00eda", "Wei Zhang", "Eva Berg", "Maria Rossi", "Chidi Okafor"],
    year: 2021,
    venue: "Proceedings of the Conference on Retrieval",
  },
  corporate: { title: "CTeX FAQ", authors: ["CTEX.ORG"], year: 2018 },
  noAuthor: { title: "xeCJK \u5b8f\u5305", authors: [], year: 2020 },
  chineseNames: { title: "\u57fa\u4e8e\u6df1\u5ea6\u5b66\u4e60\u7684\u68c0\u7d22", authors: ["\u5f20\u4f1f", "\u674e\u5a1c", "\u738b\u82b3", "\u5218\u6d0b"], year: 2022, venue: "\u8ba1\u7b97\u673a\u5b66\u62a5" },
  noYear: { title: "Attention in BERT", authors: ["Maria Rossi"], venue: "Journal of AI" },
};

function formatted(items, style, lang = "en-US") {
  const byId = new Map(items.map((item) => [item.id, item]));
  const known = new Set(["en-US", "zh-CN", "zh-TW"]);
  const engine = new CSL.Engine(
    { retrieveLocale: (tag) => localeXml(known.has(tag) ? tag : "en-US"), retrieveItem: (id) => byId.get(id) },
    styleXml(style),
    lang,
  );
  engine.updateItems(items.map((item) => item.id));
  engine.setOutputFormat("text");
  return engine.makeBibliography()[1];
}

test("the core's CSL JSON gives APA, IEEE and GB/T 7714 everything each kind of entry needs", async () => {
  const ids = {};
  for (const [kind, fields] of Object.entries(ENTRIES)) {
    const file = join(folder, `entry ${kind}.pdf`);
    writeFileSync(file, paperPdf([[`Draft of ${kind}`, 18, 110], ...body(200)]));
    const known = new Set((await papers()).map((one) => one.id));
    const imported = await shell.call("import_pdf_files", { paths: [file] });
    assert.equal(imported.status, 200, JSON.stringify(imported.body));
    const paper = (await papers()).find((one) => !known.has(one.id));
    assert.ok(paper, `imported ${kind}`);
    ids[kind] = paper.id;
    const updated = await shell.call("update_paper_metadata", { paperId: paper.id, fields });
    assert.equal(updated.status, 200, JSON.stringify(updated.body));
  }
  const exported = await shell.call("export_citations", { paperIds: Object.values(ids), format: "csl-json" });
  assert.equal(exported.status, 200, JSON.stringify(exported.body));
  const items = JSON.parse(exported.body);
  for (const style of ["apa", "ieee", "china-national-standard-gb-t-7714-2015-numeric"]) {
    const entries = formatted(items, style);
    assert.equal(entries.length, items.length, style);
    for (const [kind, fields] of Object.entries(ENTRIES)) {
      const entry = entries.find((text) => text.toLowerCase().includes(fields.title.toLowerCase()));
      assert.ok(entry, `${style}: the ${kind} entry has its title\n${entries.join("")}`);
      const wanted = [fields.authors[0]?.split(" ").at(-1), fields.year && String(fields.year), fields.venue].filter(Boolean);
      for (const part of wanted) assert.ok(entry.toLowerCase().includes(part.toLowerCase()), `${style}, ${kind}: ${part} in ${entry}`);
    }
  }
  // GB/T 7714 writes the Chinese entry by its own rules.
  const gbt = formatted(items, "china-national-standard-gb-t-7714-2015-numeric").join("");
  assert.match(gbt, /\u5f20\u4f1f, \u674e\u5a1c, \u738b\u82b3, \u7b49\. \u57fa\u4e8e\u6df1\u5ea6\u5b66\u4e60\u7684\u68c0\u7d22\[J\]/);
  // The keys given in this export are the papers' from now on.
  const again = JSON.parse((await shell.call("export_citations", { paperIds: Object.values(ids).reverse(), format: "csl-json" })).body);
  assert.deepEqual(again.map((item) => item.id).sort(), items.map((item) => item.id).sort());
  const keys = await shell.call("assign_citation_keys", { paperIds: [ids.corporate] });
  assert.deepEqual(keys.body, [items.find((item) => item.title === "CTeX FAQ").id]);
});

test("a chosen style formats copied and exported references, and a .bib stays current", async () => {
  const { page, problems } = await openPage(browser, shell.inShellUrl());
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.locator(".loading-state").waitFor({ state: "detached" });

  // Settings: GB/T 7714 numeric, with a sample in it.
  await page.locator(".main-nav").getByRole("button", { name: "Settings" }).click();
  const style = page.locator("#setting-citation-style");
  await style.waitFor();
  assert.deepEqual(await style.locator("option").allTextContents(), [
    "APA 7th edition",
    "Chicago (author-date)",
    "IEEE",
    "Nature",
    "Harvard (Cite Them Right)",
    "GB/T 7714-2015 (numeric)",
    "GB/T 7714-2015 (author-date)",
  ]);
  await style.selectOption("china-national-standard-gb-t-7714-2015-numeric");
  await page.getByTestId("citation-sample").getByText(/\[J\/OL\]/).waitFor();
  await page.getByRole("region", { name: "Citation style" }).scrollIntoViewIfNeeded();
  await saveScreenshot(page, "citations-settings-en");
  await page.locator("#setting-uiLanguage").selectOption("zh-Hans");
  await page.getByRole("heading", { name: "\u5f15\u6587\u6837\u5f0f" }).scrollIntoViewIfNeeded();
  await saveScreenshot(page, "citations-settings-zh-Hans");
  await page.locator("#setting-uiLanguage").selectOption("zh-Hant");
  await page.getByRole("heading", { name: "\u5f15\u6587\u6a23\u5f0f" }).scrollIntoViewIfNeeded();
  await saveScreenshot(page, "citations-settings-zh-Hant");
  await page.locator("#setting-uiLanguage").selectOption("en");
  await until(async () => (await shell.call("read_citation_settings")).body.style === "china-national-standard-gb-t-7714-2015-numeric", "the style to be saved");

  // Copy the Chinese paper's reference and key from its drawer.
  await page.locator(".main-nav").getByRole("button", { name: "Library" }).click();
  const chinese = ENTRIES.chineseNames.title;
  await row(page, chinese).getByRole("button", { name: "Manage" }).click();
  const drawer = page.getByRole("dialog");
  await drawer.getByRole("button", { name: "Copy citation", exact: true }).click();
  await notice(page).getByText("Citation copied.").waitFor();
  const copied = await page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    return { html: await (await item.getType("text/html")).text(), text: await (await item.getType("text/plain")).text() };
  });
  assert.match(copied.text, /^\[1\] \u5f20\u4f1f, \u674e\u5a1c, \u738b\u82b3, \u7b49\. .*\[J\]\. \u8ba1\u7b97\u673a\u5b66\u62a5, 2022\.$/);
  assert.match(copied.html, /csl-entry/);
  await drawer.getByRole("button", { name: "Copy citation key" }).click();
  const key = (await shell.call("assign_citation_keys", { paperIds: [await paperId(chinese)] })).body[0];
  await notice(page).getByText(`Citation key ${key} copied.`).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), key);
  // The researcher's own key; one bibtex could not read is refused with the reason.
  const keyField = drawer.getByRole("textbox", { name: "Citation key" });
  await waitUntil(async () => (await keyField.inputValue()) === key, "the given key in the drawer", 5000);
  await keyField.fill("two words");
  await drawer.getByRole("button", { name: "Save key" }).click();
  await notice(page).getByText(/^A citation key is 1 to 100 characters without spaces/).waitFor();
  await keyField.fill("zhang2022retrieval");
  await drawer.getByRole("button", { name: "Save key" }).click();
  await notice(page).getByText("Citation key set to zhang2022retrieval.").waitFor();
  await drawer.getByRole("button", { name: "Copy citation key" }).scrollIntoViewIfNeeded();
  await saveScreenshot(page, "citations-drawer-en");
  await drawer.getByRole("button", { name: "Close" }).click();

  // Export the whole view as a formatted bibliography.
  await shell.control("POST", "dialog-answers", { answers: [join(folder, "bibliography.rtf")] });
  await page.getByRole("button", { name: "Export bibliography\u2026" }).click();
  await notice(page).getByText(/references saved to bibliography\.rtf\./).waitFor();
  const rtf = readFileSync(join(folder, "bibliography.rtf"), "utf8");
  assert.match(rtf, /^\{\\rtf1/);
  assert.match(rtf, /CTeX FAQ/);
  await shell.control("POST", "dialog-answers", { answers: [join(folder, "bibliography")] });
  await page.getByRole("button", { name: "Export bibliography\u2026" }).click();
  await notice(page).getByText(/references saved to bibliography\.html\./).waitFor();
  const html = readFileSync(join(folder, "bibliography.html"), "utf8");
  assert.match(html, /<meta charset="utf-8">/);
  assert.match(html, /\u57fa\u4e8e\u6df1\u5ea6\u5b66\u4e60\u7684\u68c0\u7d22\[J\]/);

  // Keep the Library in a .bib; a corrected title reaches it within seconds with the same keys.
  const bib = join(folder, "library.bib");
  await shell.control("POST", "dialog-answers", { answers: [bib] });
  await page.getByRole("button", { name: "Keep a .bib current\u2026" }).click();
  await notice(page).getByText("library.bib is kept current.").waitFor();
  await page.getByRole("status").getByText(/^Kept in library\.bib \u00b7 written /).waitFor();
  const before = readFileSync(bib, "utf8");
  const keysOf = (text) => [...text.matchAll(/^@\w+\{([^,]+),$/gm)].map((match) => match[1]).sort();
  assert.match(before, /title = \{\{CTeX FAQ\}\}/);
  assert.match(before, /author = \{\{CTEX\.ORG\}\}/);
  assert.match(before, /^@article\{zhang2022retrieval,$/m);
  await shell.call("update_paper_metadata", { paperId: await paperId("CTeX FAQ"), fields: { title: "CTeX FAQ, second edition" } });
  await waitUntil(async () => readFileSync(bib, "utf8") !== before, "the bound file to be rewritten", 5000);
  const after = readFileSync(bib, "utf8");
  assert.match(after, /title = \{\{CTeX FAQ, second edition\}\}/);
  assert.deepEqual(keysOf(after), keysOf(before));
  await page.locator(".citation-tools").scrollIntoViewIfNeeded();
  await saveScreenshot(page, "citations-toolbar-en");
  await page.setViewportSize({ width: 1024, height: 768 });
  await saveScreenshot(page, "citations-toolbar-en-1024");
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.locator(".main-nav").getByRole("button", { name: "Settings" }).click();
  await page.locator("#setting-uiLanguage").selectOption("zh-Hans");
  await page.locator(".main-nav").getByRole("button", { name: "\u6587\u732e\u5e93" }).click();
  await page.getByRole("status").getByText(/^\u540c\u6b65\u5230 library\.bib/).waitFor();
  await saveScreenshot(page, "citations-toolbar-zh-Hans");
  await page.getByRole("button", { name: "\u505c\u6b62\u540c\u6b65" }).click();
  await page.getByRole("button", { name: "\u4fdd\u6301\u53c2\u8003\u6587\u732e\u6587\u4ef6\u540c\u6b65\u2026" }).waitFor();
  assert.deepEqual((await shell.call("list_bibliography_bindings")).body, []);
  assert.deepEqual(problems, []);
});

async function papers() {
  return (await shell.call("list_library_papers", {})).body;
}

async function paperId(title) {
  return (await papers()).find((one) => one.title === title).id;
}

async function until(check, what) {
  await waitUntil(check, what, 5000);
}
