import { describe, expect, it } from "vitest";
import { snippetPieces } from "./snippetPieces";

describe("snippetPieces", () => {
  it.each([
    { snippet: "no match here", pieces: ["no match here"] },
    { snippet: "the ‹toprule› row", pieces: ["the ", "toprule", " row"] },
    { snippet: "‹a› and ‹b›", pieces: ["", "a", " and ", "b", ""] },
    { snippet: "cut inside ‹a mat", pieces: ["cut inside ", "a mat"] },
    { snippet: "a stray › stays text", pieces: ["a stray › stays text"] },
  ])("$snippet", ({ snippet, pieces }) => {
    expect(snippetPieces(snippet)).toEqual(pieces);
  });
});
