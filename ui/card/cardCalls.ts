// The core commands the Research Card view calls, with their typed results.
import { invoke } from "../bridge";

export interface ResearchCard {
  id: string | null;
  paperId: string;
  version: number;
  extractionStatus: string;
  sourceScope: string;
  content: Record<string, unknown>;
  updatedAt: string | null;
  // The last AI merge left the card and its evidence as they are, so it can be undone.
  canUndoAnalysis: boolean;
}

// Where an item's snippet stands in the page text stored now.
export interface EvidenceAnchor {
  pageNumber: number;
  startOffset: number;
  endOffset: number;
  snippet: string;
}

// "on_page": the page holds the snippet (at `anchor`); "not_found": neither its page nor, for AI quotes, the
// rest of the paper holds it; "none": the item has no snippet.
export type QuoteStatus = "on_page" | "not_found" | "none";

export interface EvidenceItem {
  id: string;
  paperId: string;
  researchCardId: string | null;
  fieldKey: string;
  claim: string;
  pageNumber: number | null;
  snippet: string | null;
  startOffset: number | null;
  endOffset: number | null;
  confidence: number | null;
  extractionSource: string;
  factKind: string;
  verificationStatus: string;
  quoteStatus: QuoteStatus;
  anchor: EvidenceAnchor | null;
}

// The paper as the card needs it: its Library title and page count.
export interface CardPaper {
  paperId: string;
  title: string;
  pageCount: number | null;
}

export interface AnalysisOutcome {
  items: number;
  discardedExplicitItems: number;
}

export type EvidenceStatus = "unverified" | "verified" | "rejected";

export function loadCardPaper(paperId: string): Promise<CardPaper> {
  return invoke<CardPaper>("load_reader_paper", { paperId });
}

export function loadCurrentCard(paperId: string): Promise<ResearchCard> {
  return invoke<ResearchCard>("load_current_card", { paperId });
}

export function listPaperEvidence(paperId: string): Promise<EvidenceItem[]> {
  return invoke<EvidenceItem[]>("list_paper_evidence", { paperId });
}

export function saveCardField(paperId: string, fieldKey: string, value: string): Promise<null> {
  return invoke<null>("save_card_field", { paperId, fieldKey, value });
}

export function linkEvidenceToField(paperId: string, evidenceId: string, fieldKey: string): Promise<null> {
  return invoke<null>("link_evidence_to_field", { paperId, evidenceId, fieldKey });
}

export function setEvidenceStatus(paperId: string, evidenceId: string, status: EvidenceStatus): Promise<null> {
  return invoke<null>("set_evidence_status", { paperId, evidenceId, status });
}

// Puts the card and its evidence back as they were before the last AI merge.
export function undoCardAnalysis(paperId: string): Promise<null> {
  return invoke<null>("undo_card_analysis", { paperId });
}

export interface AnalysisRequest {
  sessionId: string;
  runId: string;
  paperId: string;
  title: string;
  firstPage: number;
  lastPage: number;
  outputLanguage: string;
  // How the AI reads the pages: "auto", a language, or "original" (the paper's own).
  inputLanguage: string;
}

// `sessionId` names this view's idempotency memory in the core; `runId` names the run for cancellation.
export function analyzePageRange(request: AnalysisRequest): Promise<AnalysisOutcome> {
  return invoke<AnalysisOutcome>("analyze_page_range", { ...request });
}

export function cancelCardAnalysis(runId: string): Promise<boolean> {
  return invoke<boolean>("cancel_card_analysis", { runId });
}

export function closeCardAnalysisSession(sessionId: string): Promise<null> {
  return invoke<null>("close_card_analysis_session", { sessionId });
}
