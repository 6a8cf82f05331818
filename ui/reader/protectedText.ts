// What the reader does with the text of a PDF that opens only with its password. Its text is shown only
// while the document is open with that password, and stored in the Library (index, search, AI analysis)
// only once the researcher has asked for it; the core refuses anything else, this decides what to ask.
import type { ReaderPaper } from "./readerCalls";
import { choosePageText, type PageTextChoice } from "./textWriteBack";

export interface TextProtection {
  // The PDF needs a password: the Library recorded it, or this opening was asked for one.
  passwordProtected: boolean;
  // The researcher chose to index this paper's text on this computer.
  consented: boolean;
}

export const UNPROTECTED: TextProtection = { passwordProtected: false, consented: false };

export function protectionOf(paper: ReaderPaper): TextProtection {
  return { passwordProtected: paper.passwordProtected === true, consented: (paper.textIndexConsentedAt ?? null) !== null };
}

// A protected paper shows no text before its document is open: nothing stored of it is shown to whoever
// merely opens the reader, whatever password they typed.
export function textMayShow(protection: TextProtection, documentOpen: boolean): boolean {
  return !protection.passwordProtected || documentOpen;
}

// Without consent only the text drawn from the open document is shown, and nothing is written back.
export function choosePageTextFor(protection: TextProtection, indexed: string, rendered: string): PageTextChoice {
  if (!protection.passwordProtected || protection.consented) return choosePageText(indexed, rendered);
  return { shown: rendered, source: rendered === "" ? "none" : "renderer", writeBack: null };
}

// Text an earlier version stored for a protected paper without asking: the researcher keeps or deletes it,
// once, at its next opening.
export function asksToKeepStoredText(paper: ReaderPaper): boolean {
  return paper.passwordProtected === true && (paper.textIndexConsentedAt ?? null) === null && (paper.storedPageCount ?? 0) > 0;
}
