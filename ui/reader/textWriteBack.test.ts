import { describe, expect, it } from "vitest";
import { choosePageText, losesCharacters } from "./textWriteBack";

const HAN_PAGE = "第一章 引言\n本研究考察信任如何影响员工对人工智能工具的采纳。";
// What a renderer without the page's CMap yields: the Latin page furniture and nothing of the Han text.
const GLYPHLESS = "1 Introduction 2 3";

describe("page text choice and write-back", () => {
  const cases: { name: string; indexed: string; rendered: string; shown: string; writeBack: string | null }[] = [
    { name: "equal texts are not written", indexed: "Results follow here.", rendered: "Results follow here.", shown: "Results follow here.", writeBack: null },
    { name: "an empty index takes usable renderer text", indexed: "", rendered: "Results follow here.", shown: "Results follow here.", writeBack: "Results follow here." },
    { name: "an unusable index takes usable renderer text", indexed: "p. 3", rendered: "p. 3 Results follow.", shown: "p. 3 Results follow.", writeBack: "p. 3 Results follow." },
    { name: "a usable index is never overwritten", indexed: "Results (old extraction).", rendered: "Results follow here.", shown: "Results (old extraction).", writeBack: null },
    { name: "glyph-less renderer text never replaces Han text", indexed: HAN_PAGE, rendered: GLYPHLESS, shown: HAN_PAGE, writeBack: null },
    { name: "punctuation only is not usable", indexed: "", rendered: "· · · · · · · ·", shown: "· · · · · · · ·", writeBack: null },
    { name: "an unusable index keeps characters the renderer lacks", indexed: "信任采纳", rendered: "1 2 3 4 5 6 7 8", shown: "信任采纳", writeBack: null },
    { name: "short renderer text falls back to the index", indexed: "Results follow here.", rendered: "Results", shown: "Results follow here.", writeBack: null },
  ];
  it.each(cases)("$name", ({ indexed, rendered, shown, writeBack }) => {
    const choice = choosePageText(indexed, rendered);
    expect(choice.shown).toBe(shown);
    expect(choice.writeBack).toBe(writeBack);
  });

  it("counts Han, other letters and digits separately", () => {
    expect(losesCharacters(GLYPHLESS, HAN_PAGE)).toBe(true);
    expect(losesCharacters("abc 12", "abc 1")).toBe(false);
    expect(losesCharacters("ab 12", "abc 1")).toBe(true);
  });
});
