// Writes small, valid PDFs for the browser suites: the text of each page in a standard font (lines split at
// "\n"), with an optional document title. Each call makes a file with its own bytes (its own fingerprint).
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";

function escapeText(text) {
  return text.replace(/[\\()]/g, (c) => `\\${c}`);
}

export function pdfBytes(pages, { title } = {}) {
  const objects = [];
  const add = (body) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add(null);
  const pageTree = add(null);
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const kids = [];
  for (const text of pages) {
    // A text of several lines is set smaller, one line under the other, so that a full page fits.
    const lines = text.split("\n");
    const content =
      lines.length === 1
        ? `BT /F1 14 Tf 72 720 Td (${escapeText(text)}) Tj ET`
        : `BT /F1 10 Tf 12 TL 72 740 Td ${lines.map((line) => `(${escapeText(line)}) Tj T*`).join(" ")} ET`;
    const stream = add(`<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}\nendstream`);
    kids.push(
      add(`<< /Type /Page /Parent ${pageTree} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R >>`),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pageTree} 0 R >>`;
  objects[pageTree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  const info = title ? add(`<< /Title (${escapeText(title)}) >>`) : null;

  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, "latin1"));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, "latin1");
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R${info ? ` /Info ${info} 0 R` : ""} >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

export function writePdf(path, pages, options) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, pdfBytes(pages, options));
  return path;
}
