import { describe, expect, it } from "vitest";
import type { UiLanguage } from "../i18n/preferences";
import { translate, translatePlural } from "../i18n/translate";
import type { Gap } from "./gapCalls";
import { gapTexts, listIn, type GapLanguage } from "./gapTexts";

function languageOf(language: UiLanguage): GapLanguage {
  return {
    t: (key, values) => translate(language, key, values),
    tn: (key, count, values) => translatePlural(language, key, count, values),
    list: listIn(language, (key, values) => translate(language, key, values)),
  };
}

function gap(change: Partial<Gap>): Gap {
  return {
    id: "g1",
    projectId: "p",
    gapType: "contradiction",
    status: "candidate",
    origin: "rule",
    rule: "contradiction.significance",
    params: {
      from: { id: "a", name: "Trust" },
      to: { id: "b", name: "Adoption" },
      significantPapers: 1,
      nonSignificantPapers: 3,
      significant: ["Study 01"],
      nonSignificant: ["Study 02", "Study 03", "Study 04"],
    },
    boundaryFacts: { papers: 4, yearFrom: 2012, yearTo: 2020, contexts: ["China", "Taiwan"] },
    edited: false,
    title: "stored title",
    description: "stored description",
    boundary: "stored boundary",
    whyItMatters: "stored why",
    confidence: 0.7,
    verificationReminder: null,
    paperIds: [],
    evidence: [],
    createdAt: "",
    updatedAt: "",
    ...change,
  };
}

describe("gap texts", () => {
  const cases: Array<{ name: string; language: UiLanguage; gap: Gap; expected: Partial<ReturnType<typeof gapTexts>> }> = [
    {
      name: "a rule's gap in English counts papers and lists names",
      language: "en",
      gap: gap({}),
      expected: {
        title: "Mixed significance for Trust → Adoption",
        description: "Significant in 1 paper (Study 01); non-significant in 3 papers (Study 02, Study 03, and Study 04).",
        boundary: "4 papers, 2012–2020; contexts: China and Taiwan",
      },
    },
    {
      name: "the same gap in Traditional Chinese",
      language: "zh-Hant",
      gap: gap({}),
      expected: { title: "Trust → Adoption 的顯著性不一致", boundary: "4 篇文獻，2012–2020；情境：China和Taiwan" },
    },
    {
      name: "names left out are counted",
      language: "en",
      gap: gap({ params: { from: { id: "a", name: "Trust" }, to: { id: "b", name: "Adoption" }, significantPapers: 8, nonSignificantPapers: 1, significant: ["S1", "S2", "+6"], nonSignificant: ["S9"] } }),
      expected: { description: "Significant in 8 papers (S1, S2 and 6 more); non-significant in 1 paper (S9)." },
    },
    {
      name: "names left out are counted in Chinese",
      language: "zh-Hans",
      gap: gap({ params: { from: { id: "a", name: "信任" }, to: { id: "b", name: "采纳" }, significantPapers: 8, nonSignificantPapers: 1, significant: ["S1", "S2", "+6"], nonSignificant: ["S9"] } }),
      expected: { description: "在 8 篇文献中显著（S1、S2及另外 6 项）；在 1 篇文献中不显著（S9）。" },
    },
    {
      name: "a design family is named in the language",
      language: "zh-Hans",
      gap: gap({ rule: "methodological.oneFamily", params: { from: { id: "a", name: "信任" }, to: { id: "b", name: "采纳" }, family: "survey", papers: 3, methods: ["问卷"] } }),
      expected: { title: "信任 → 采纳 仅以问卷调查设计研究" },
    },
    {
      name: "an edited gap shows what the researcher wrote",
      language: "en",
      gap: gap({ edited: true }),
      expected: { title: "stored title", description: "stored description", boundary: "stored boundary", whyItMatters: "stored why" },
    },
    {
      name: "the researcher's own gap shows its texts",
      language: "zh-Hant",
      gap: gap({ origin: "own", rule: null, params: null, boundaryFacts: null }),
      expected: { title: "stored title", boundary: "stored boundary" },
    },
    {
      name: "a long line is cut in the title only",
      language: "en",
      gap: gap({ rule: "statement.limitation", params: { text: "x".repeat(130), paper: { id: "p", name: "Study 09" } } }),
      expected: { title: `Limitation: ${"x".repeat(120)}…`, description: `Study 09 states this limitation: “${"x".repeat(130)}”` },
    },
  ];
  it.each(cases)("$name", ({ language, gap: shown, expected }) => {
    expect(gapTexts(shown, languageOf(language))).toMatchObject(expected);
  });
});
