// Paper details as a researcher meets them: title and authors read from the first page at import, edited in
// the drawer, kept when the PDF is read again, and the chosen papers exported as BibTeX through the scripted
// save dialog.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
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
