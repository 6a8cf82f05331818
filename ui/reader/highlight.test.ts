import { describe, expect, it } from "vitest";
import { evidenceRange, highlightStretches, highlightTerms, rangeStretches } from "./highlight";

// Highlighted stretches written as [brackets] for a compact table.
function marked(text: string, query: string | undefined): string {
  return highlightStretches(text, query)
    .map((stretch) => (stretch.highlighted ? `[${stretch.text}]` : stretch.text))
    .join("");
}

describe("highlightStretches", () => {
  const cases: Array<{ name: string; text: string; query: string | undefined; expected: string }> = [
    { name: "longer term beats its own prefix", text: "a network of nets", query: "net network", expected: "a [network] of [net]s" },
    { name: "case-insensitive", text: "Trust and TRUST", query: "trust", expected: "[Trust] and [TRUST]" },
    { name: "Unicode case folding", text: "ÉCOLE école", query: "École", expected: "[ÉCOLE] [école]" },
    { name: "Greek case folding", text: "ΣΟΦΙΑ σοφια", query: "σοφια", expected: "[ΣΟΦΙΑ] [σοφια]" },
    { name: "regular-expression characters are literal", text: "a.b axb (c+d)", query: "a.b (c+d)", expected: "[a.b] axb [(c+d)]" },
    { name: "backslash and brackets are literal", text: "x\\y [z] ^$|", query: "x\\y [z] ^$|", expected: "[x\\y] [[z]] [^$|]" },
    { name: "Unicode white space splits the query", text: "信任 与 采纳", query: "\u3000信任\u00a0采纳 ", expected: "[信任] 与 [采纳]" },
    { name: "Han terms inside unbroken text", text: "人工智能信任研究", query: "信任", expected: "人工智能[信任]研究" },
    { name: "no terms shows the text plainly", text: "plain", query: "   ", expected: "plain" },
    { name: "no query shows the text plainly", text: "plain", query: undefined, expected: "plain" },
    { name: "matches do not overlap", text: "aaaa", query: "aa", expected: "[aa][aa]" },
    { name: "astral characters match whole", text: "x𠀀y", query: "𠀀", expected: "x[𠀀]y" },
    { name: "a quoted phrase is one term", text: "a linear\nmodel, linear", query: "\"linear model\"", expected: "a [linear\nmodel], linear" },
    { name: "excluded words and OR are not marked", text: "cat or dog and fish", query: "cat OR dog -fish -\"and\"", expected: "[cat] or [dog] and fish" },
    { name: "a symbol word is marked whole", text: "C++ and C", query: "C++", expected: "[C++] and C" },
  ];
  it.each(cases)("$name", ({ text, query, expected }) => {
    expect(marked(text, query)).toBe(expected);
  });

  it("keeps the text unchanged, so offsets are unaffected", () => {
    const text = "Net networks, NETWORK.\nnet";
    expect(highlightStretches(text, "network net").map((s) => s.text).join("")).toBe(text);
  });

  it("orders escaped terms longest first, equal lengths in query order", () => {
    expect(highlightTerms("ab cd a.c efg")).toEqual(["a\\.c", "efg", "ab", "cd"]);
  });
});

describe("evidence snippet marks", () => {
  const text = "A network of nets links 412 employees.\nA network again.";
  it.each([
    ["at its offsets", { snippet: "A network", startOffset: 39, endOffset: 48 }, { start: 39, end: 48 }],
    ["found when the offsets moved", { snippet: "nets links 412", startOffset: 0, endOffset: 14 }, { start: 13, end: 27 }],
    ["absent from the text", { snippet: "trust", startOffset: 2, endOffset: 7 }, null],
    ["without offsets", { snippet: "A network", startOffset: null, endOffset: null }, { start: 0, end: 9 }],
  ])("%s", (_, source, expected) => {
    expect(evidenceRange(text, source)).toEqual(expected);
  });

  it("marks the snippet as one phrase, every word and letter inside it included", () => {
    const stretches = rangeStretches(text, { start: 13, end: 27 });
    expect(stretches.filter((s) => s.highlighted).map((s) => s.text)).toEqual(["nets links 412"]);
    expect(stretches.map((s) => s.text).join("")).toBe(text);
  });
});
