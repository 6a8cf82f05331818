import { describe, expect, it } from "vitest";
import { asksToKeepStoredText, choosePageTextFor, protectionOf, textMayShow, UNPROTECTED } from "./protectedText";
import type { ReaderPaper } from "./readerCalls";

const paper = (fields: Partial<ReaderPaper>): ReaderPaper => ({
  paperId: "p",
  title: "Locked survey",
  path: "/papers/locked.pdf",
  filename: "locked.pdf",
  sha256: "a".repeat(64),
  pageCount: null,
  passwordProtected: false,
  textIndexConsentedAt: null,
  storedPageCount: 0,
  ...fields,
});

const LOCKED = protectionOf(paper({ passwordProtected: true }));
const CONSENTED = protectionOf(paper({ passwordProtected: true, textIndexConsentedAt: "2026-01-02T03:04:05.000Z" }));
const STORED = "Confidential trust survey results.";
const DRAWN = "Confidential trust survey results (drawn).";

describe("text of a password-protected PDF", () => {
  it.each([
    { name: "an ordinary paper shows its index at once", protection: UNPROTECTED, open: false, shows: true },
    { name: "a protected paper shows nothing before its document is open", protection: LOCKED, open: false, shows: false },
    { name: "even with consent, nothing before the password", protection: CONSENTED, open: false, shows: false },
    { name: "a protected paper open with its password shows text", protection: LOCKED, open: true, shows: true },
  ])("$name", ({ protection, open, shows }) => {
    expect(textMayShow(protection, open)).toBe(shows);
  });

  it.each([
    { name: "without consent the drawn text is shown and never written back", protection: LOCKED, indexed: "", rendered: DRAWN, shown: DRAWN, source: "renderer", writeBack: null },
    { name: "without consent stored text is never shown", protection: LOCKED, indexed: STORED, rendered: "", shown: "", source: "none", writeBack: null },
    { name: "with consent the drawn text fills the empty index", protection: CONSENTED, indexed: "", rendered: DRAWN, shown: DRAWN, source: "renderer", writeBack: DRAWN },
    { name: "with consent the stored text stands", protection: CONSENTED, indexed: STORED, rendered: DRAWN, shown: STORED, source: "indexed", writeBack: null },
    { name: "an ordinary paper writes back as before", protection: UNPROTECTED, indexed: "", rendered: DRAWN, shown: DRAWN, source: "renderer", writeBack: DRAWN },
  ])("$name", ({ protection, indexed, rendered, shown, source, writeBack }) => {
    expect(choosePageTextFor(protection, indexed, rendered)).toEqual({ shown, source, writeBack });
  });

  it.each([
    { name: "pages stored without consent are asked about", fields: { passwordProtected: true, storedPageCount: 3 }, asks: true },
    { name: "no pages, nothing to ask", fields: { passwordProtected: true, storedPageCount: 0 }, asks: false },
    { name: "kept once, never asked again", fields: { passwordProtected: true, storedPageCount: 3, textIndexConsentedAt: "2026-01-02T03:04:05.000Z" }, asks: false },
    { name: "an ordinary paper's pages are its own", fields: { storedPageCount: 3 }, asks: false },
  ])("$name", ({ fields, asks }) => {
    expect(asksToKeepStoredText(paper(fields))).toBe(asks);
  });
});
