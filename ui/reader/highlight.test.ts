import { describe, expect, it } from "vitest";
import { highlightStretches, highlightTerms } from "./highlight";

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
