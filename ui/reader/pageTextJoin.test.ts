import { describe, expect, it } from "vitest";
import { joinPageText, joinPageTextWithRanges, needsSpaceBetween, type PageTextItem } from "./pageTextJoin";

const line = (str: string): PageTextItem => ({ str, hasEOL: true });
const run = (str: string): PageTextItem => ({ str, hasEOL: false });

describe("joinPageText", () => {
  const cases: Array<{ name: string; items: Array<PageTextItem | object>; expected: string }> = [
    { name: "two words get one space", items: [run("Hello"), run("world")], expected: "Hello world" },
    { name: "end of line becomes a line feed", items: [line("Hello"), run("world")], expected: "Hello\nworld" },
    { name: "comma follows directly", items: [run("word"), run(",")], expected: "word," },
    { name: "opening parenthesis is followed directly", items: [run("("), run("see")], expected: "(see" },
    { name: "closing brackets and percent follow directly", items: [run("12"), run("%"), run(")"), run("]")], expected: "12%)]" },
    { name: "two Han characters join without space", items: [run("研究"), run("方法")], expected: "研究方法" },
    { name: "Han next to Latin gets no space", items: [run("AI"), run("信任"), run("model")], expected: "AI信任model" },
    { name: "kana and Hangul join without space", items: [run("カタ"), run("ひら"), run("한국")], expected: "カタひら한국" },
    { name: "no de-hyphenation", items: [line("co-"), run("operation")], expected: "co-\noperation" },
    { name: "hyphen inside a line gets no space", items: [run("well"), run("-"), run("known")], expected: "well-known" },
    { name: "quotes get no space", items: [run("said"), run("“"), run("yes")], expected: "said“yes" },
    { name: "digits and letters get a space", items: [run("Table"), run("3")], expected: "Table 3" },
    { name: "accented letters count as letters", items: [run("café"), run("Über")], expected: "café Über" },
    {
      name: "astral characters contribute a surrogate half and never get a space",
      items: [run("𝐀"), run("b"), run("c"), run("𠀀")],
      expected: "𝐀b c𠀀",
    },
    { name: "existing white space needs no extra space", items: [run("a "), run("b"), run("c"), run("\u00a0d")], expected: "a b c\u00a0d" },
    { name: "NFC normalisation joins combining marks", items: [run("cafe\u0301")], expected: "caf\u00e9" },
    {
      name: "an item empty after normalisation is skipped with its end-of-line flag",
      items: [run("a"), line(""), run("b")],
      expected: "a b",
    },
    { name: "items without text are skipped", items: [{ type: "beginMarkedContent" }, run("x"), { type: "endMarkedContent" }], expected: "x" },
    {
      name: "glyphs of a font without a Unicode map read as replacement characters, one for one",
      items: [run("\u0003\u0011\u0002"), run("ok\u007f")],
      expected: "\ufffd\ufffd\ufffdok\ufffd",
    },
    { name: "no space after a line feed", items: [line("end"), run("start")], expected: "end\nstart" },
    { name: "five line feeds become one blank line", items: [run("a\n\n\n\n\nb")], expected: "a\n\nb" },
    { name: "spaces and tabs around line feeds go", items: [run("a \t\n\t b")], expected: "a\nb" },
    { name: "a run of spaces and tabs becomes one space", items: [run("a \t  b")], expected: "a b" },
    { name: "a single tab between words stays", items: [run("a\tb")], expected: "a\tb" },
    { name: "white space at both ends goes", items: [line("  "), run(" text "), line("")], expected: "text" },
    {
      name: "clean-up order: blank lines with spaces collapse before runs of spaces",
      items: [run("a \n \n \n b")],
      expected: "a\n\nb",
    },
    { name: "nothing gives the empty text", items: [], expected: "" },
  ];
  it.each(cases)("$name", ({ items, expected }) => {
    expect(joinPageText(items)).toBe(expected);
  });
});

describe("needsSpaceBetween", () => {
  const cases: Array<[string, string, boolean]> = [
    ["a", "b", true],
    ["1", "a", true],
    ["\u3000", "a", false],
    ["a", "\ufeff", false],
    ["a", "\u2028", false],
    ["a", ";", false],
    ["a", "?", false],
    ["{", "a", false],
    [")", "a", false],
    ["a", "(", false],
    ["\ud835", "a", false],
    ["a", "\ud840", false],
    ["中", "a", false],
    ["カ", "a", false],
  ];
  it.each(cases)("between %j and %j: %s", (prev, next, expected) => {
    expect(needsSpaceBetween(prev, next)).toBe(expected);
  });
});

describe("item ranges in the joined text", () => {
  const cases: [string, { str?: string; hasEOL?: boolean }[]][] = [
    ["words and a line end", [{ str: "Hello" }, { str: "world", hasEOL: true }, { str: "next" }]],
    ["blank runs collapsed", [{ str: "  lead  " }, { str: "a   b" }, { str: "\t" }, { str: "c", hasEOL: true }, { str: "" }, { str: "d" }]],
    ["Han items and marked content", [{ str: "信任" }, {}, { str: "采纳", hasEOL: true }, { str: "研究" }]],
    ["several blank lines", [{ str: "x", hasEOL: true }, { str: " ", hasEOL: true }, { str: " ", hasEOL: true }, { str: "y" }]],
  ];
  it.each(cases)("%s: every item's range holds its text", (_, items) => {
    const { text, ranges } = joinPageTextWithRanges(items);
    expect(text).toBe(joinPageText(items));
    items.forEach((item, index) => {
      const range = ranges[index];
      if (!item.str || !range || !range.exact) return;
      const piece = item.str.trim().replace(/[ \t]{2,}/g, " ");
      if (piece !== "") expect(text.slice(range.start, range.end).trim()).toBe(piece);
    });
  });
});
