// Papers for the reader and card suites, written at test time: several lines per page in Helvetica from a
// tiny writer, and pages printed by Chromium itself (embedded fonts with ToUnicode maps) for Chinese text.
import { writeFileSync } from "node:fs";

function escapePdfString(text) {
  return text.replace(/[\\()]/g, (c) => `\\${c}`);
}

// One line per entry, 16 pt apart from the top of a US Letter page; Latin-1 text only.
function pageContent(lines) {
  const ops = ["BT", "/F1 12 Tf", "16 TL", "72 720 Td"];
  lines.forEach((line, index) => {
    if (index > 0) ops.push("T*");
    ops.push(`(${escapePdfString(line)}) Tj`);
  });
  ops.push("ET");
  return ops.join("\n");
}

// pages: an array of pages, each an array of text lines. Returns the PDF's bytes.
export function textPdf(pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("");
  const tree = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const kids = [];
  for (const lines of pages) {
    const content = pageContent(lines);
    const stream = add(`<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}\nendstream`);
    kids.push(
      add(
        `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] ` +
          `/Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R >>`,
      ),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;

  const chunks = ["%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"];
  let offset = Buffer.byteLength(chunks[0], "latin1");
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(offset);
    const text = `${index + 1} 0 obj\n${body}\nendobj\n`;
    chunks.push(text);
    offset += Buffer.byteLength(text, "latin1");
  });
  const xref = [`xref\n0 ${objects.length + 1}\n`, "0000000000 65535 f \n"];
  for (const at of offsets) xref.push(`${String(at).padStart(10, "0")} 00000 n \n`);
  chunks.push(xref.join(""));
  chunks.push(`trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${offset}\n%%EOF\n`);
  return Buffer.from(chunks.join(""), "latin1");
}

// A long paper: `count` pages, each naming its number and carrying a few sentences.
export function longPdf(count) {
  const pages = [];
  for (let page = 1; page <= count; page++) {
    pages.push([
      `Page ${page} of a long synthetic paper`,
      "Researchers examined how trust shapes the adoption of decision aids.",
      `Section ${Math.ceil(page / 10)} reports the measurements of wave ${page}.`,
    ]);
  }
  return textPdf(pages);
}

// Prints HTML pages with Chromium (headless) into a PDF with embedded, subset fonts.
export async function printedPdf(context, html) {
  const page = await context.newPage();
  try {
    await page.setContent(html, { waitUntil: "load" });
    return await page.pdf({ format: "A4", printBackground: true, margin: { top: "20mm", bottom: "20mm", left: "20mm", right: "20mm" } });
  } finally {
    await page.close();
  }
}

export function writePdfBytes(path, bytes) {
  writeFileSync(path, bytes);
  return path;
}
