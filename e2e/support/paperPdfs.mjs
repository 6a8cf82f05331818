// Papers for the reader and card suites, written at test time: several lines per page in Helvetica from a
// tiny writer, and pages printed by Chromium itself (embedded fonts with ToUnicode maps) for Chinese text.
import { writeFileSync } from "node:fs";

function escapePdfString(text) {
  return text.replace(/[\\()]/g, (c) => `\\${c}`);
}

// One line per entry, 16 pt apart from the top of a US Letter page, from `left` points; Latin-1 text only.
function pageContent(lines, left = 72) {
  const ops = ["BT", "/F1 12 Tf", "16 TL", `${left} 720 Td`];
  lines.forEach((line, index) => {
    if (index > 0) ops.push("T*");
    ops.push(`(${escapePdfString(line)}) Tj`);
  });
  ops.push("ET");
  return ops.join("\n");
}

// Two columns of lines on one page, the left column's text first in the content, as a paper's is.
function columnsContent([left, right]) {
  return `${pageContent(left, 72)}\n${pageContent(right, 324)}`;
}

// pages: an array of pages, each an array of text lines, or `{ columns: [left lines, right lines] }` for a
// page set in two columns. `outline`: bookmarks, each `{ title, page, top?, children? }` (page from 1, top
// in points from the page's bottom). Returns the PDF's bytes.
export function textPdf(pages, { outline = [] } = {}) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("");
  const tree = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const kids = [];
  for (const lines of pages) {
    const content = Array.isArray(lines) ? pageContent(lines) : columnsContent(lines.columns);
    const stream = add(`<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}\nendstream`);
    kids.push(
      add(
        `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] ` +
          `/Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R >>`,
      ),
    );
  }
  // Bookmarks: each level a chain of items under its parent, with its first and last child.
  const addItems = (items, parent) => {
    const numbers = items.map(() => add(""));
    items.forEach((item, index) => {
      const fields = [
        `/Title (${escapePdfString(item.title)})`,
        `/Parent ${parent} 0 R`,
        `/Dest [${kids[item.page - 1]} 0 R /XYZ 0 ${item.top ?? 792} 0]`,
      ];
      if (index > 0) fields.push(`/Prev ${numbers[index - 1]} 0 R`);
      if (index < items.length - 1) fields.push(`/Next ${numbers[index + 1]} 0 R`);
      const children = item.children ?? [];
      if (children.length > 0) {
        const [first, last] = addItems(children, numbers[index]);
        fields.push(`/First ${first} 0 R /Last ${last} 0 R /Count -${children.length}`);
      }
      objects[numbers[index] - 1] = `<< ${fields.join(" ")} >>`;
    });
    return [numbers[0], numbers[numbers.length - 1]];
  };
  let outlines = "";
  if (outline.length > 0) {
    const root = add("");
    const [first, last] = addItems(outline, root);
    objects[root - 1] = `<< /Type /Outlines /First ${first} 0 R /Last ${last} 0 R /Count ${outline.length} >>`;
    outlines = ` /Outlines ${root} 0 R`;
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R${outlines} >>`;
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

// A long paper: `count` pages, each naming its number and carrying a few sentences; `options` as textPdf's.
export function longPdf(count, options) {
  const pages = [];
  for (let page = 1; page <= count; page++) {
    pages.push([
      `Page ${page} of a long synthetic paper`,
      "Researchers examined how trust shapes the adoption of decision aids.",
      `Section ${Math.ceil(page / 10)} reports the measurements of wave ${page}.`,
    ]);
  }
  return textPdf(pages, options);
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

// A PDF from numbered object bodies (strings or Buffers, object n at index n - 1), catalog first.
function pdfFromBodies(bodies) {
  const chunks = [Buffer.from("%PDF-1.5\n%\xe2\xe3\xcf\xd3\n", "latin1")];
  let offset = chunks[0].length;
  const offsets = [];
  bodies.forEach((body, index) => {
    offsets.push(offset);
    const bytes = Buffer.concat([
      Buffer.from(`${index + 1} 0 obj\n`, "latin1"),
      typeof body === "string" ? Buffer.from(body, "latin1") : body,
      Buffer.from("\nendobj\n", "latin1"),
    ]);
    chunks.push(bytes);
    offset += bytes.length;
  });
  const xref = [`xref\n0 ${bodies.length + 1}\n`, "0000000000 65535 f \n"];
  for (const at of offsets) xref.push(`${String(at).padStart(10, "0")} 00000 n \n`);
  chunks.push(Buffer.from(xref.join(""), "latin1"));
  chunks.push(Buffer.from(`trailer\n<< /Size ${bodies.length + 1} /Root 1 0 R >>\nstartxref\n${offset}\n%%EOF\n`, "latin1"));
  return Buffer.concat(chunks);
}

function streamBody(dictionary, data) {
  const bytes = typeof data === "string" ? Buffer.from(data, "latin1") : data;
  return Buffer.concat([
    Buffer.from(`<< ${dictionary} /Length ${bytes.length} >>\nstream\n`, "latin1"),
    bytes,
    Buffer.from("\nendstream", "latin1"),
  ]);
}

function ucs2Hex(text) {
  return [...text].map((c) => c.codePointAt(0).toString(16).padStart(4, "0")).join("");
}

// One page in a CID-keyed Chinese font that is not embedded, encoded with the predefined CMap UniGB-UCS2-H
// and without a ToUnicode map: its glyphs and its text exist only through the CMap files a viewer carries.
// A Helvetica heading gives it Latin text of its own. Lines are Chinese text of the Basic Multilingual Plane.
export function cidChinesePdf(heading, lines) {
  const ops = ["BT", "/F1 14 Tf", "72 760 Td", `(${heading}) Tj`, "ET", "BT", "/F2 22 Tf", "30 TL", "72 720 Td"];
  lines.forEach((line, index) => {
    if (index > 0) ops.push("T*");
    ops.push(`<${ucs2Hex(line)}> Tj`);
  });
  ops.push("ET");
  return pdfFromBodies([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>",
    streamBody("", ops.join("\n")),
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [7 0 R] >>",
    "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light " +
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> /FontDescriptor 8 0 R /DW 1000 >>",
    "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880] /ItalicAngle 0 " +
      "/Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>",
  ]);
}

// One page with a caption in Helvetica (not embedded) and a JPEG 2000 figure (`jp2`: the bytes of a .jp2
// file of `width` × `height` grey pixels), drawn 400 points wide.
export function jpxFigurePdf(caption, jp2, width, height) {
  const shownHeight = Math.round((400 * height) / width);
  const content = `BT /F1 14 Tf 72 740 Td (${caption}) Tj ET\nq 400 0 0 ${shownHeight} 100 ${700 - shownHeight} cm /Im1 Do Q`;
  return pdfFromBodies([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " +
      "/Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> /Contents 4 0 R >>",
    streamBody("", content),
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    streamBody(`/Type /XObject /Subtype /Image /Width ${width} /Height ${height} /BitsPerComponent 8 /Filter /JPXDecode`, jp2),
  ]);
}

// A binary PGM of a checkerboard with dark squares, the source of the JPEG 2000 figure.
export function checkerboardPgm(width, height, square) {
  const pixels = Buffer.alloc(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) pixels[y * width + x] = (Math.floor(x / square) + Math.floor(y / square)) % 2 ? 20 : 235;
  }
  return Buffer.concat([Buffer.from(`P5\n${width} ${height}\n255\n`, "latin1"), pixels]);
}

// The share of dark pixels (below 128) in a binary PGM, such as `mutool draw -F pgm` writes.
export function pgmInk(bytes) {
  const header = bytes.toString("latin1", 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  if (!header) throw new Error("not a binary PGM");
  const [whole, width, height] = header;
  const start = Buffer.byteLength(whole, "latin1");
  let dark = 0;
  for (let i = start; i < start + width * height; i++) if (bytes[i] < 128) dark += 1;
  return dark / (width * height);
}
