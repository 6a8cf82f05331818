import { describe, expect, it } from "vitest";
import { en } from "./en";
import { zhHans } from "./zhHans";
import { zhHant } from "./zhHant";

const englishKeys = Object.keys(en);
const catalogues = { en, "zh-Hans": zhHans, "zh-Hant": zhHant } as const;

// The keys a catalogue holds: every English key but the plural forms its language never selects (Chinese
// has no "one" form).
function keysFor(language: keyof typeof catalogues): string[] {
  const forms = new Intl.PluralRules(language).resolvedOptions().pluralCategories as string[];
  return englishKeys.filter((key) => {
    const form = /\.(zero|one|two|few|many)$/.exec(key)?.[1];
    return form === undefined || forms.includes(form);
  });
}

// Texts the Traditional catalogue takes over from the Simplified one as they stand.
const SHARED_WITH_SIMPLIFIED = [
  "library.card",
  "language.en",
  "language.zhHans",
  "language.zhHant",
  "card.analyzed",
  "drawer.ocrScriptLatin",
  "drawer.ocrScriptOther",
  "reader.zoomIn",
  "reader.evidenceOrigin.ai",
  "reader.evidenceOrigin.user",
  "reader.cancel",
  "details.authors",
  "details.year",
  "details.doi",
  "details.abstract",
  "citations.format",
  "citations.bibtex",
  "citations.ris",
  "citations.csl",
  "bibliography.unbind",
  "citationSettings.kicker",
  "citationStyle.apa",
  "citationStyle.chicago",
  "citationStyle.ieee",
  "citationStyle.nature",
  "citationStyle.harvard",
  "citationStyle.gbtAuthorDate",
  "error.aborted",
  "import.ocr.other",
  "import.failure",
  "dialog.cancel",
  "library.nameLength",
  "library.collectionActions",
  "drawer.label",
  "drawer.cardTitle",
  "drawer.removeConfirm",
  "drawer.status.pending",
  "drawer.status.partial",
  "drawer.status.ocrRequired",
  "card.status.pending",
  "drawer.location",
  "gaps.type.contradiction",
  "gaps.type.context",
  "gaps.status.accepted",
  "gaps.stance.supporting",
  "gaps.accept",
  "gaps.boundaryContexts",
  "gaps.boundaryYears",
  "gaps.descriptionField",
  "gaps.cancel",
  "gaps.rule.oneDirection.title",
  "gaps.rule.direction.title",
  "gaps.rule.contextRelationship.title",
  "model.strategy",
  "model.strategy.conservative",
  "model.strategy.balanced",
  "model.strategy.exploratory",
  "model.defaultName",
  "model.nodeRole",
  "model.edgeDirection",
  "model.column.support",
  "model.versions",
  "model.version",
  "bulk.addToCollection",
  "bulk.removeFromCollection",
  "bulk.favorite",
  "saved.countMore",
];

// Characters that exist in only one of the two scripts: a Simplified text holding one of the Traditional forms
// (or the reverse) was copied from the wrong catalogue.
const SCRIPT_PAIRS = [
  ["这", "這"], ["们", "們"], ["证", "證"], ["据", "據"], ["设", "設"], ["导", "導"], ["库", "庫"],
  ["页", "頁"], ["变", "變"], ["发", "發"], ["关", "關"], ["选", "選"], ["档", "檔"], ["献", "獻"],
  ["载", "載"], ["删", "刪"], ["账", "帳"], ["录", "錄"], ["项", "項"], ["试", "試"], ["连", "連"],
] as const;

function placeholders(text: string): string[] {
  return [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();
}

describe("message catalogues", () => {
  it.each(Object.entries(catalogues))("%s has every English key, in the English order, and no other", (language, catalogue) => {
    expect(Object.keys(catalogue)).toEqual(keysFor(language as keyof typeof catalogues));
  });

  it("every counted text has its other form, and English its one form", () => {
    const bases = englishKeys.filter((key) => key.endsWith(".other")).map((key) => key.slice(0, -".other".length));
    expect(bases.length).toBeGreaterThan(0);
    for (const base of bases) expect(englishKeys).toContain(`${base}.one`);
    expect(englishKeys.filter((key) => key.endsWith(".one") && !bases.includes(key.slice(0, -".one".length)))).toEqual([]);
  });

  it.each(Object.entries(catalogues))("%s has no empty or padded text", (_, catalogue) => {
    const bad = Object.entries(catalogue).filter(([, text]) => text.trim() === "" || text !== text.trim());
    expect(bad).toEqual([]);
  });

  it("uses the same placeholders in every language, key by key", () => {
    const mismatches = englishKeys.filter((key) => {
      const expected = placeholders(en[key as keyof typeof en]);
      return [zhHans, zhHant].some((catalogue) => {
        const text = (catalogue as Record<string, string>)[key];
        return text !== undefined && placeholders(text).join() !== expected.join();
      });
    });
    expect(mismatches).toEqual([]);
    const withPlaceholders = englishKeys.filter((key) => placeholders(en[key as keyof typeof en]).length > 0);
    expect(withPlaceholders).toEqual([
      "account.safe",
      "card.subtitle",
      "card.linkedEvidence",
      "card.characters.one",
      "card.characters.other",
      "card.evidence.page",
      "card.source.aiQuoted",
      "card.analyzed",
      "card.analyzedSaved.one",
      "card.analyzedSaved.other",
      "card.analyzedOnly.one",
      "card.analyzedOnly.other",
      "card.analyzedDiscarded.one",
      "card.analyzedDiscarded.other",
      "app.importProgress",
      "library.loadedOf",
      "library.ocrRunning",
      "drawer.ocrReading",
      "drawer.failurePages",
      "reader.of",
      "reader.pageText",
      "reader.highlightQuery",
      "reader.selected.one",
      "reader.selected.other",
      "reader.characters",
      "reader.missingFile",
      "reader.indexingProtected",
      "reader.storedTextPrompt.one",
      "reader.storedTextPrompt.other",
      "reader.brokenDocument",
      "reader.incompletePage",
      "reader.outlineExpand",
      "reader.outlineCollapse",
      "reader.thumbnailPage",
      "reader.findCount.one",
      "reader.findCount.other",
      "reader.findCountSoFar.one",
      "reader.findCountSoFar.other",
      "details.keyCopied",
      "details.keySaved",
      "citations.selected",
      "citations.saved.one",
      "citations.saved.other",
      "citations.bibliographySaved.one",
      "citations.bibliographySaved.other",
      "bibliography.bindHint",
      "bibliography.bound",
      "bibliography.keptIn",
      "bibliography.failed",
      "error.bibliographyWrite",
      "error.styleMissing",
      "error.localeMissing",
      "error.accessFile",
      "error.scanEntry",
      "error.readPdf",
      "error.parsePdf",
      "error.openPdf",
      "error.folderUnwatchable",
      "error.cloudStatus",
      "import.imported",
      "import.duplicates",
      "import.indexedPages.one",
      "import.indexedPages.other",
      "import.ocr.one",
      "import.ocr.other",
      "import.extractionFailed",
      "import.passwordNeeded",
      "import.doiDuplicates",
      "import.failed",
      "import.failure",
      "import.more",
      "import.cancelled",
      "bibimport.progress",
      "bibimport.entries.one",
      "bibimport.entries.other",
      "bibimport.imported.one",
      "bibimport.imported.other",
      "bibimport.duplicates.one",
      "bibimport.duplicates.other",
      "bibimport.updated.one",
      "bibimport.updated.other",
      "bibimport.collections.one",
      "bibimport.collections.other",
      "bibimport.withoutPdf.one",
      "bibimport.withoutPdf.other",
      "bibimport.failed.one",
      "bibimport.failed.other",
      "bibimport.keysTaken.one",
      "bibimport.keysTaken.other",
      "bibimport.refused.one",
      "bibimport.refused.other",
      "bibimport.problems.one",
      "bibimport.problems.other",
      "bibimport.more.one",
      "bibimport.more.other",
      "bibimport.reasonMissing",
      "bibimport.reasonOutside",
      "bibimport.reasonNotPdf",
      "library.pageCount.one",
      "library.pageCount.other",
      "library.noteCount.one",
      "library.noteCount.other",
      "library.hitPages.one",
      "library.hitPages.other",
      "library.matchPapers.one",
      "library.matchPapers.other",
      "library.matchPapersMore.one",
      "library.matchPapersMore.other",
      "library.matchPages.one",
      "library.matchPages.other",
      "library.matchPagesMore.one",
      "library.matchPagesMore.other",
      "library.morePages.one",
      "library.morePages.other",
      "library.selectPaper",
      "library.nameLength",
      "library.collectionActions",
      "library.collectionName",
      "library.deleteCollectionMessage",
      "drawer.label",
      "drawer.removeMessage",
      "drawer.deleteMessage",
      "card.ai.running",
      "card.verifiedCount.one",
      "card.verifiedCount.other",
      "card.confirmReplace",
      "card.confirmDiscard",
      "account.timeLeft",
      "intelligence.inLibrary",
      "watch.paperCount",
      "library.inFolder",
      "drawer.relinkedAutomatically",
      "projects.deleteMessage",
      "projects.showArchived",
      "projects.paperCount.one",
      "projects.paperCount.other",
      "projects.noteCount.one",
      "projects.noteCount.other",
      "projects.updated",
      "projects.tabPapers.one",
      "projects.tabPapers.other",
      "projects.tabNotes.one",
      "projects.tabNotes.other",
      "projects.removePaperLabel",
      "projects.papersAdded.one",
      "projects.papersAdded.other",
      "projects.papersRemoved.one",
      "projects.papersRemoved.other",
      "projects.selectShown",
      "projects.chosenCount.one",
      "projects.chosenCount.other",
      "projects.addChosen.one",
      "projects.addChosen.other",
      "matrix.paperCount.one",
      "matrix.paperCount.other",
      "matrix.shownOf",
      "matrix.moveLeft",
      "matrix.moveRight",
      "matrix.sortBy",
      "matrix.resize",
      "matrix.editCell",
      "matrix.editorLabel",
      "matrix.evidenceCount.one",
      "matrix.evidenceCount.other",
      "matrix.evidenceSummary",
      "matrix.evidenceLabel",
      "matrix.exportAs",
      "matrix.exported",
      "intelligence.open",
      "intelligence.countTheories.one",
      "intelligence.countTheories.other",
      "intelligence.countVariables.one",
      "intelligence.countVariables.other",
      "intelligence.countProjects.one",
      "intelligence.countProjects.other",
      "intelligence.theoryCount.one",
      "intelligence.theoryCount.other",
      "intelligence.paperCount.one",
      "intelligence.paperCount.other",
      "intelligence.relationshipCount.one",
      "intelligence.relationshipCount.other",
      "intelligence.cellSource",
      "intelligence.mergeInto",
      "intelligence.roleIn",
      "intelligence.suggestionCount",
      "intelligence.accepted",
      "intelligence.countGaps.one",
      "intelligence.countGaps.other",
      "gaps.found",
      "gaps.confidence",
      "gaps.andMore",
      "gaps.allEvidence",
      "gaps.boundaryContexts",
      "gaps.boundaryYears",
      "gaps.paperCount.one",
      "gaps.paperCount.other",
      "gaps.count.one",
      "gaps.count.other",
      "gaps.exportAs",
      "gaps.exported",
      "gaps.exportPage",
      "gaps.rule.sparse.title",
      "gaps.rule.sparse.description",
      "gaps.rule.oneDirection.title",
      "gaps.rule.oneDirection.description",
      "gaps.rule.significance.title",
      "gaps.rule.significance.description",
      "gaps.rule.direction.title",
      "gaps.rule.direction.description",
      "gaps.rule.contextRelationship.title",
      "gaps.rule.contextRelationship.description",
      "gaps.rule.contextTheory.title",
      "gaps.rule.contextTheory.description",
      "gaps.rule.unexplained.title",
      "gaps.rule.unexplained.description",
      "gaps.rule.unapplied.title",
      "gaps.rule.unapplied.description",
      "gaps.rule.onlyIndependent.title",
      "gaps.rule.onlyIndependent.description",
      "gaps.rule.onlyIndependent.why",
      "gaps.rule.oneFamily.title",
      "gaps.rule.oneFamily.description",
      "gaps.rule.old.title",
      "gaps.rule.old.description",
      "gaps.rule.limitation.title",
      "gaps.rule.limitation.description",
      "gaps.rule.futureResearch.title",
      "gaps.rule.futureResearch.description",
      "model.defaultName",
      "model.created",
      "model.deleteNamed",
      "model.deleteConfirm",
      "model.versionCount.one",
      "model.versionCount.other",
      "model.saved",
      "model.supportPapers.one",
      "model.supportPapers.other",
      "model.supportContradicting",
      "model.supportTemplate",
      "model.supportTemplateOne",
      "model.showing",
      "model.version",
      "model.nodeCount.one",
      "model.nodeCount.other",
      "model.edgeCount.one",
      "model.edgeCount.other",
      "model.compareTitle",
      "model.addedNode",
      "model.removedNode",
      "model.addedEdge",
      "model.removedEdge",
      "model.exportAs",
      "model.exportSaved",
      "model.exported",
      "bulk.removeMessage.one",
      "bulk.removeMessage.other",
      "bulk.added.one",
      "bulk.added.other",
      "bulk.removedFrom.one",
      "bulk.removedFrom.other",
      "bulk.tagged.one",
      "bulk.tagged.other",
      "bulk.statusSet.one",
      "bulk.statusSet.other",
      "bulk.favorited.one",
      "bulk.favorited.other",
      "bulk.removed.one",
      "bulk.removed.other",
      "undo.filesKept.one",
      "undo.filesKept.other",
      "tags.filterLabel",
      "saved.created",
      "saved.renameLabel",
      "saved.actions",
      "saved.countMore",
      "drawer.deletePermanentMessage",
      "settings.ocrUp",
      "settings.ocrDown",
    ]);
  });

  it("Traditional takes over exactly the shared texts and rewrites every other one", () => {
    const unchanged = englishKeys.filter(
      (key) =>
        key in zhHans && (zhHant as Record<string, string>)[key] === (zhHans as Record<string, string>)[key],
    );
    expect(unchanged).toEqual(SHARED_WITH_SIMPLIFIED);
  });

  it("Simplified and Traditional texts each keep to their own script", () => {
    const mixed = (catalogue: Record<string, string>, foreign: readonly string[]) =>
      Object.entries(catalogue)
        .filter(([, text]) => foreign.some((character) => text.includes(character)))
        .map(([key]) => key);
    expect(mixed(zhHans, SCRIPT_PAIRS.map(([, traditional]) => traditional))).toEqual([]);
    expect(mixed(zhHant, SCRIPT_PAIRS.map(([simplified]) => simplified))).toEqual([]);
  });

  it("Chinese texts are not English left in place, apart from names kept in English", () => {
    const keptInEnglish = new Set([
      "library.card",
      "language.en",
      "language.zhHans",
      "language.zhHant",
      "details.doi",
      "citations.bibtex",
      "citations.ris",
      "citations.csl",
      "citationStyle.ieee",
      "citationStyle.nature",
      "reader.evidenceOrigin.ai",
      "drawer.cardTitle",
      "library.nameLength",
      "saved.countMore",
    ]);
    const leftEnglish = englishKeys.filter(
      (key) =>
        !keptInEnglish.has(key) &&
        [zhHans, zhHant].some(
          (catalogue) => (catalogue as Record<string, string>)[key] === en[key as keyof typeof en],
        ),
    );
    expect(leftEnglish).toEqual([]);
  });

  it("language names read the same in every catalogue, so each language is recognisable from any other", () => {
    for (const key of ["language.en", "language.zhHans", "language.zhHant"] as const) {
      expect(new Set([en[key], zhHans[key], zhHant[key]]).size).toBe(1);
    }
  });
});
