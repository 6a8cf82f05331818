// Writes utf8_cases.inc: how the browser's TextDecoder reads each byte string of the UTF-8 tests, so the
// core's decoder is checked against the interface's own rather than against a second reading of the rules.
// Run by hand when a case is added (node tests/common/make_utf8_cases.mjs); the build only includes the
// output. Node's global TextDecoder and TextEncoder are the WHATWG ones the interface runs on.
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const utf8 = (text) => [...new TextEncoder().encode(text)];

// Each case: a name and its bytes, given as numbers and strings (a string stands for its UTF-8 bytes).
const decoderCases = [
  ["empty", []],
  ["ASCII", ["Trust, 3.14"]],
  ["NUL is a character", [0x00, "a"]],
  ["two- and three-byte letters", ["café 中"]],
  ["four-byte emoji between letters", ["a😀b"]],
  ["mixed CJK and Latin", ["AI信任ab中c 한 研究 😀 trust"]],
  ["byte order mark kept", [0xef, 0xbb, 0xbf, "x"]],
  ["U+FFFD itself is valid", [0xef, 0xbf, 0xbd]],
  ["noncharacters are valid", [0xef, 0xbf, 0xbe, 0xef, 0xbf, 0xbf]],
  ["last code points of each length", [0x7f, 0xdf, 0xbf, 0xef, 0xbf, 0xbf, 0xf4, 0x8f, 0xbf, 0xbf]],
  ["first code points of each length", [0xc2, 0x80, 0xe0, 0xa0, 0x80, 0xf0, 0x90, 0x80, 0x80]],
  ["overlong slash in two bytes", [0xc0, 0xaf, "x"]],
  ["overlong C1 lead", [0xc1, 0xbf]],
  ["overlong slash in three bytes", [0xe0, 0x80, 0xaf]],
  ["overlong space in three bytes", ["a", 0xe0, 0x80, 0xa0]],
  ["overlong Han character in four bytes", [0xf0, 0x84, 0xb8, 0x80, "中"]],
  ["overlong NUL in four bytes", [0xf0, 0x80, 0x80, 0x80]],
  ["high surrogate", [0xed, 0xa0, 0x80]],
  ["low surrogate", [0xed, 0xbf, 0xbf, "z"]],
  ["surrogate pair written as two sequences", [0xed, 0xa0, 0xbd, 0xed, 0xb8, 0x80]],
  ["last code point before the surrogates", [0xed, 0x9f, 0xbf]],
  ["above U+10FFFF", [0xf4, 0x90, 0x80, 0x80]],
  ["F5 lead", [0xf5, 0x80, 0x80, 0x80]],
  ["leads F8 to FF", [0xf8, 0x88, 0x80, 0x80, 0x80, 0xfc, 0xfd, 0xfe, 0xff]],
  ["lone continuation bytes", [0x80, "a", 0xbf, 0x9f]],
  ["two-byte sequence cut by ASCII", [0xc3, "a"]],
  ["three-byte sequence cut at the end", ["x", 0xe4, 0xb8]],
  ["three-byte sequence cut by ASCII", [0xe4, 0xb8, "x"]],
  ["four-byte sequence cut at the end", [0xf0, 0x9f, 0x98]],
  ["four-byte sequence cut by ASCII", [0xf0, 0x9f, 0x98, "x"]],
  ["cut sequence before a whole one", [0xe4, 0xb8, 0xe4, 0xb8, 0xad]],
  ["lead byte as second byte", [0xe4, 0xe4, 0xb8, 0xad]],
  ["bad bytes inside CJK text", ["研", 0xff, "究", 0xc0, "x", 0xed, 0xa0, 0x80, "😀"]],
];

// Code points the encoder is checked on; lone surrogates are what a JavaScript string may hold and UTF-8
// cannot, and TextEncoder writes U+FFFD for them.
const encoderCases = [
  0x0, 0x41, 0x7f, 0x80, 0xe9, 0x7ff, 0x800, 0x4e2d, 0xd7ff, 0xd800, 0xdbff, 0xdc00, 0xdfff, 0xe000,
  0xfffd, 0xffff, 0x10000, 0x1f600, 0x10ffff,
];

const bytesOf = (parts) => parts.flatMap((part) => (typeof part === "string" ? utf8(part) : [part]));
const decode = (bytes) => new TextDecoder("utf-8", { ignoreBOM: true }).decode(Uint8Array.from(bytes));
const valid = (bytes) => {
  try {
    new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(Uint8Array.from(bytes));
    return true;
  } catch {
    return false;
  }
};

// The characters of the decoded text with the bytes each came from. A split between characters leaves the
// decoding of both sides unchanged; a split inside one adds a U+FFFD on each side, so the byte boundaries
// are exactly the splits that decode to the same text.
function characters(bytes) {
  const text = decode(bytes);
  const starts = [];
  for (let split = 0; split < bytes.length; ++split) {
    if (decode(bytes.slice(0, split)) + decode(bytes.slice(split)) === text) starts.push(split);
  }
  const chars = [];
  let unit = 0;
  [...text].forEach((char, k) => {
    const offset = starts[k];
    const end = k + 1 < starts.length ? starts[k + 1] : bytes.length;
    chars.push({ offset, length: end - offset, codePoint: char.codePointAt(0), unit });
    unit += char.length;
  });
  if (chars.length !== starts.length) throw new Error(`boundaries do not match characters: ${bytes}`);
  return { chars, units: text.length, lossy: utf8(text) };
}

const hex = (n, width = 2) => "0x" + n.toString(16).toUpperCase().padStart(width, "0");

// A C++ string_view literal of exactly these bytes.
function literal(bytes) {
  let body = "";
  let afterEscape = false;
  for (const b of bytes) {
    const printable = b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f;
    if (printable) {
      // A hex digit right after an escape would continue it.
      if (afterEscape && /[0-9A-Fa-f]/.test(String.fromCharCode(b))) body += '" "';
      body += String.fromCharCode(b);
      afterEscape = false;
    } else {
      body += "\\x" + b.toString(16).toUpperCase().padStart(2, "0");
      afterEscape = true;
    }
  }
  return `std::string_view("${body}", ${bytes.length})`;
}

const lines = [
  "// Generated by tests/common/make_utf8_cases.mjs from Node's TextDecoder and TextEncoder; edit the script,",
  "// not this file. Each character: byte offset, byte length, code point, UTF-16 offset.",
  "",
  "const DecoderCase kDecoderCases[] = {",
];
for (const [name, parts] of decoderCases) {
  const bytes = bytesOf(parts);
  const { chars, units, lossy } = characters(bytes);
  const entries = chars.map((c) => `{${c.offset}, ${c.length}, ${hex(c.codePoint, 4)}, ${c.unit}}`);
  const rows = [];
  for (let k = 0; k < entries.length; k += 5) rows.push(entries.slice(k, k + 5).join(", "));
  const list = rows.join(",\n      ");
  lines.push(`    {${JSON.stringify(name)},`);
  lines.push(`     ${literal(bytes)},`);
  lines.push(`     ${valid(bytes)},`);
  lines.push(`     {${list}},`);
  lines.push(`     ${units},`);
  lines.push(`     ${literal(lossy)}},`);
}
lines.push("};", "", "const EncoderCase kEncoderCases[] = {");
for (const codePoint of encoderCases) {
  lines.push(`    {${hex(codePoint, 4)}, ${literal(utf8(String.fromCodePoint(codePoint)))}},`);
}
lines.push("};", "");

const out = join(dirname(fileURLToPath(import.meta.url)), "utf8_cases.inc");
writeFileSync(out, lines.join("\n"));
console.log(`wrote ${out}: ${decoderCases.length} decoder cases, ${encoderCases.length} encoder cases`);
