// The Research Card's fixed sections and fields, and the view's derived numbers: section fill counts,
// the evidence a field lists, linked and verified counts, and the AI page range defaults.
import type { MessageKey } from "../i18n/en";

export const FIELD_KEYS = [
  "researchPurpose",
  "researchQuestions",
  "hypotheses",
  "theories",
  "variables",
  "existingModel",
  "methodology",
  "sample",
  "context",
  "measurement",
  "analysisMethods",
  "keyFindings",
  "nonSignificantFindings",
  "limitations",
  "futureResearch",
  "contributions",
] as const;

export type FieldKey = (typeof FIELD_KEYS)[number];
export type SectionId = "scope" | "concepts" | "method" | "outcomes";

export interface CardSection {
  id: SectionId;
  fields: readonly FieldKey[];
}

export const SECTIONS: readonly CardSection[] = [
  { id: "scope", fields: ["researchPurpose", "researchQuestions", "hypotheses"] },
  { id: "concepts", fields: ["theories", "variables", "existingModel"] },
  { id: "method", fields: ["methodology", "sample", "context", "measurement", "analysisMethods"] },
  { id: "outcomes", fields: ["keyFindings", "nonSignificantFindings", "limitations", "futureResearch", "contributions"] },
];

// Reader evidence not yet assigned to a field; every field lists it.
export const UNASSIGNED_FIELD = "manual_evidence";

export const sectionLabelKey = (id: SectionId): MessageKey => `card.group.${id}`;
export const fieldLabelKey = (key: FieldKey): MessageKey => `card.field.${key}`;
export const fieldPlaceholderKey = (key: FieldKey): MessageKey => `card.placeholder.${key}`;

export function isFieldKey(value: string): value is FieldKey {
  return (FIELD_KEYS as readonly string[]).includes(value);
}

export function sectionOf(id: SectionId): CardSection {
  return SECTIONS.find((section) => section.id === id) ?? SECTIONS[0]!;
}

// How many of the section's fields hold something other than white space.
export function filledFieldCount(section: CardSection, texts: Readonly<Record<string, string>>): number {
  return section.fields.filter((key) => (texts[key] ?? "").trim() !== "").length;
}

export interface EvidenceFacts {
  fieldKey: string;
  verificationStatus: string;
}

// The right column's list: the field's own items and unassigned reader evidence, rejected ones included.
export function evidenceForField<T extends EvidenceFacts>(evidence: readonly T[], field: FieldKey): T[] {
  return evidence.filter((item) => item.fieldKey === field || item.fieldKey === UNASSIGNED_FIELD);
}

export function linkedEvidenceCount(evidence: readonly EvidenceFacts[], field: FieldKey): number {
  return evidence.filter((item) => item.fieldKey === field && item.verificationStatus !== "rejected").length;
}

export function verifiedEvidenceCount(evidence: readonly EvidenceFacts[]): number {
  return evidence.filter((item) => item.verificationStatus === "verified").length;
}

// The AI page range a paper starts with: 1 to its page count, at most 12 pages; 1 to 12 without a count.
export function defaultPageRange(pageCount: number | null): { firstPage: number; lastPage: number } {
  if (pageCount === null) return { firstPage: 1, lastPage: 12 };
  return { firstPage: 1, lastPage: Math.max(1, Math.min(12, pageCount)) };
}

export interface EvidenceSourceFacts {
  extractionSource: string;
  factKind: string;
  pageNumber: number | null;
  snippet: string | null;
  quoteStatus: string;
  anchor: { pageNumber: number } | null;
}

// How an item is labelled: the researcher's own evidence; an AI quote the page holds; an AI inference; an
// AI claim without a quote; an AI quote the paper does not hold, which is never shown as a source fact.
export type EvidenceTone = "yours" | "quoted" | "inferred" | "unquoted" | "notFound";

export interface EvidenceSource {
  tone: EvidenceTone;
  label: MessageKey;
  // The page that backs the item; null when no page does.
  page: number | null;
  // Whether "View source" is offered: only where the page holds the snippet.
  viewable: boolean;
  // Whether "Verify" is offered: never for a quote the paper does not hold.
  verifiable: boolean;
}

const SOURCE_LABELS: Record<EvidenceTone, MessageKey> = {
  yours: "card.source.yours",
  quoted: "card.source.aiQuoted",
  inferred: "card.source.aiInference",
  unquoted: "card.source.aiUnquoted",
  notFound: "card.source.notFound",
};

export function evidenceSource(item: EvidenceSourceFacts): EvidenceSource {
  const anchored = item.quoteStatus === "on_page" && item.anchor !== null ? item.anchor.pageNumber : null;
  const source = (tone: EvidenceTone, page: number | null, viewable: boolean, verifiable = true): EvidenceSource => ({
    tone,
    label: SOURCE_LABELS[tone],
    page,
    viewable,
    verifiable,
  });
  if (item.extractionSource === "user") {
    return source("yours", anchored ?? item.pageNumber, anchored !== null || (item.pageNumber !== null && item.snippet !== null));
  }
  if (item.quoteStatus === "not_found") return source("notFound", null, false, false);
  if (item.factKind === "inferred") return source("inferred", anchored ?? item.pageNumber, anchored !== null);
  if (anchored !== null) return source("quoted", anchored, true);
  return source("unquoted", item.pageNumber, false);
}
