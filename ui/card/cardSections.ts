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
