import { describe, expect, it } from "vitest";
import { en } from "../i18n/en";
import {
  defaultPageRange,
  evidenceForField,
  evidenceSource,
  FIELD_KEYS,
  fieldLabelKey,
  fieldPlaceholderKey,
  filledFieldCount,
  linkedEvidenceCount,
  SECTIONS,
  sectionLabelKey,
  sectionOf,
  verifiedEvidenceCount,
} from "./cardSections";

describe("defaultPageRange", () => {
  it.each([
    ["30 pages start as 1 to 12", 30, 12],
    ["5 pages start as 1 to 5", 5, 5],
    ["12 pages start as 1 to 12", 12, 12],
    ["no page count starts as 1 to 12", null, 12],
    ["a count of 0 still ends at page 1", 0, 1],
  ])("%s", (_name, pageCount, lastPage) => {
    expect(defaultPageRange(pageCount)).toEqual({ firstPage: 1, lastPage });
  });
});

describe("sections", () => {
  it("hold the sixteen fields once each, in the flat order", () => {
    expect(SECTIONS.flatMap((section) => section.fields)).toEqual([...FIELD_KEYS]);
  });

  it("name catalogue keys that exist", () => {
    for (const section of SECTIONS) expect(en[sectionLabelKey(section.id)]).toBeTruthy();
    for (const key of FIELD_KEYS) {
      expect(en[fieldLabelKey(key)]).toBeTruthy();
      expect(en[fieldPlaceholderKey(key)]).toBeTruthy();
    }
  });

  it("count a field of blanks as empty", () => {
    const texts = { theories: "TAM", variables: "   \n", existingModel: "Trust → use" };
    expect(filledFieldCount(sectionOf("concepts"), texts)).toBe(2);
    expect(filledFieldCount(sectionOf("scope"), texts)).toBe(0);
  });
});

describe("evidence counts", () => {
  const evidence = [
    { id: "a", fieldKey: "manual_evidence", verificationStatus: "verified" },
    { id: "b", fieldKey: "sample", verificationStatus: "unverified" },
    { id: "c", fieldKey: "sample", verificationStatus: "rejected" },
    { id: "d", fieldKey: "sample", verificationStatus: "verified" },
    { id: "e", fieldKey: "methodology", verificationStatus: "verified" },
  ];

  it("lists a field's own items with rejected ones, plus unassigned reader evidence, in order", () => {
    expect(evidenceForField(evidence, "sample").map((item) => item.id)).toEqual(["a", "b", "c", "d"]);
    expect(evidenceForField(evidence, "context").map((item) => item.id)).toEqual(["a"]);
  });

  it("leaves rejected items and unassigned evidence out of a field's linked count", () => {
    expect(linkedEvidenceCount(evidence, "sample")).toBe(2);
    expect(linkedEvidenceCount(evidence, "researchPurpose")).toBe(0);
  });

  it("counts verified items of every field", () => {
    expect(verifiedEvidenceCount(evidence)).toBe(3);
  });
});

describe("evidenceSource", () => {
  const base = { pageNumber: 2, snippet: "412 employees", quoteStatus: "on_page", anchor: { pageNumber: 2 } };
  it.each([
    ["the researcher's own evidence", { ...base, extractionSource: "user", factKind: "explicit" }, "yours", 2, true, true],
    ["an AI quote the page holds", { ...base, extractionSource: "ai", factKind: "explicit" }, "quoted", 2, true, true],
    [
      "an AI quote re-anchored on another page",
      { ...base, extractionSource: "ai", factKind: "explicit", anchor: { pageNumber: 5 } },
      "quoted",
      5,
      true,
      true,
    ],
    ["an AI inference backed by a quote", { ...base, extractionSource: "ai", factKind: "inferred" }, "inferred", 2, true, true],
    [
      "an AI inference without a quote",
      { extractionSource: "ai", factKind: "inferred", pageNumber: null, snippet: null, quoteStatus: "none", anchor: null },
      "inferred",
      null,
      false,
      true,
    ],
    [
      "an AI claim without a quote",
      { extractionSource: "ai", factKind: "explicit", pageNumber: null, snippet: null, quoteStatus: "none", anchor: null },
      "unquoted",
      null,
      false,
      true,
    ],
    [
      "a quote the paper does not hold",
      { extractionSource: "ai", factKind: "explicit", pageNumber: null, snippet: "not on the page", quoteStatus: "not_found", anchor: null },
      "notFound",
      null,
      false,
      false,
    ],
    [
      "an older AI quote whose page no longer holds it",
      { ...base, extractionSource: "ai", factKind: "explicit", quoteStatus: "not_found", anchor: null },
      "notFound",
      null,
      false,
      false,
    ],
    [
      "an inferred claim whose quote is not in the paper",
      { ...base, extractionSource: "ai", factKind: "inferred", pageNumber: null, quoteStatus: "not_found", anchor: null },
      "notFound",
      null,
      false,
      false,
    ],
  ] as const)("%s", (_name, item, tone, page, viewable, verifiable) => {
    const source = evidenceSource(item);
    expect(source).toMatchObject({ tone, page, viewable, verifiable });
    expect(en[source.label]).toBeTruthy();
  });
});
