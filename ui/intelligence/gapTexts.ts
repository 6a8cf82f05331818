// A proposed gap's title, description, boundary and why-it-matters in the interface language, made from
// its rule and parameters with the catalogues' templates. A gap the researcher wrote or edited shows its
// texts as stored.
import type { MessageKey, PluralKey } from "../i18n/en";
import type { Gap, GapParam, GapShownTexts, GapStance, GapStatus, GapType } from "./gapCalls";

type Translate = (key: MessageKey, values?: Record<string, string | number>) => string;
type TranslateCount = (key: PluralKey, count: number, values?: Record<string, string | number>) => string;

// What a text needs of the interface language: its catalogue, its counted texts and its way of listing names.
export interface GapLanguage {
  t: Translate;
  tn: TranslateCount;
  list: (items: readonly string[]) => string;
}

// Names joined as the language joins them; a last "+N" from the core stands for N names left out.
export function listIn(locale: string, t: Translate): (items: readonly string[]) => string {
  const joined = new Intl.ListFormat(locale, { type: "conjunction" });
  const listed = new Intl.ListFormat(locale, { type: "unit", style: "short" });
  return (items) => {
    const last = items.at(-1);
    const left = last !== undefined && items.length > 1 && /^\+\d+$/.test(last) ? Number(last.slice(1)) : 0;
    if (left === 0) return joined.format(items);
    const shown = items.slice(0, -1);
    return t("gaps.andMore", { list: locale.startsWith("zh") ? shown.join("、") : listed.format(shown), count: left });
  };
}

interface RuleTexts {
  title: MessageKey;
  description: MessageKey;
  why: MessageKey;
}

const RULES: Record<string, RuleTexts> = {
  "relationship.sparse": { title: "gaps.rule.sparse.title", description: "gaps.rule.sparse.description", why: "gaps.rule.sparse.why" },
  "relationship.oneDirection": { title: "gaps.rule.oneDirection.title", description: "gaps.rule.oneDirection.description", why: "gaps.rule.oneDirection.why" },
  "contradiction.significance": { title: "gaps.rule.significance.title", description: "gaps.rule.significance.description", why: "gaps.rule.contradiction.why" },
  "contradiction.direction": { title: "gaps.rule.direction.title", description: "gaps.rule.direction.description", why: "gaps.rule.contradiction.why" },
  "context.relationship": { title: "gaps.rule.contextRelationship.title", description: "gaps.rule.contextRelationship.description", why: "gaps.rule.contextRelationship.why" },
  "context.theory": { title: "gaps.rule.contextTheory.title", description: "gaps.rule.contextTheory.description", why: "gaps.rule.contextTheory.why" },
  "theory.unexplained": { title: "gaps.rule.unexplained.title", description: "gaps.rule.unexplained.description", why: "gaps.rule.unexplained.why" },
  "theory.unapplied": { title: "gaps.rule.unapplied.title", description: "gaps.rule.unapplied.description", why: "gaps.rule.unapplied.why" },
  "variable.onlyIndependent": { title: "gaps.rule.onlyIndependent.title", description: "gaps.rule.onlyIndependent.description", why: "gaps.rule.onlyIndependent.why" },
  "methodological.oneFamily": { title: "gaps.rule.oneFamily.title", description: "gaps.rule.oneFamily.description", why: "gaps.rule.oneFamily.why" },
  "temporal.old": { title: "gaps.rule.old.title", description: "gaps.rule.old.description", why: "gaps.rule.old.why" },
  "statement.limitation": { title: "gaps.rule.limitation.title", description: "gaps.rule.limitation.description", why: "gaps.rule.statement.why" },
  "statement.futureResearch": { title: "gaps.rule.futureResearch.title", description: "gaps.rule.futureResearch.description", why: "gaps.rule.statement.why" },
};

const FAMILIES: Record<string, MessageKey> = {
  survey: "gaps.family.survey",
  experiment: "gaps.family.experiment",
  qualitative: "gaps.family.qualitative",
  archival: "gaps.family.archival",
};

export const GAP_TYPE_LABEL: Record<GapType, MessageKey> = {
  context: "gaps.type.context",
  population: "gaps.type.population",
  theory: "gaps.type.theory",
  variable: "gaps.type.variable",
  relationship: "gaps.type.relationship",
  contradiction: "gaps.type.contradiction",
  methodological: "gaps.type.methodological",
  temporal: "gaps.type.temporal",
};

export const GAP_STATUS_LABEL: Record<GapStatus, MessageKey> = {
  candidate: "gaps.status.candidate",
  saved: "gaps.status.saved",
  accepted: "gaps.status.accepted",
  rejected: "gaps.status.rejected",
};

export const GAP_STANCE_LABEL: Record<GapStance, MessageKey> = {
  supporting: "gaps.stance.supporting",
  contradicting: "gaps.stance.contradicting",
  boundary: "gaps.stance.boundary",
};

// A title quotes at most this much of a paper's own line.
const TITLE_QUOTE = 120;

// Counts of papers are written as counted phrases ("1 paper", "3 papers"), so templates need no plural.
function paramText(name: string, value: GapParam, { t, tn, list }: GapLanguage): string {
  if (typeof value === "number") return /papers$/i.test(name) ? tn("gaps.paperCount", value) : String(value);
  if (typeof value === "string") {
    if (name === "family") return FAMILIES[value] ? t(FAMILIES[value]) : value;
    return value;
  }
  if (Array.isArray(value)) return list(value);
  return value.name;
}

function values(params: Record<string, GapParam>, language: GapLanguage): Record<string, string> {
  return Object.fromEntries(Object.entries(params).map(([name, value]) => [name, paramText(name, value, language)]));
}

export function boundaryText(gap: Gap, { t, tn, list }: GapLanguage): string {
  const facts = gap.boundaryFacts;
  if (gap.origin !== "rule" || gap.edited || facts === null) return gap.boundary ?? "";
  let text = tn("gaps.paperCount", facts.papers);
  if (facts.yearFrom !== null && facts.yearTo !== null) {
    const years = facts.yearFrom === facts.yearTo ? String(facts.yearFrom) : `${facts.yearFrom}–${facts.yearTo}`;
    text = t("gaps.boundaryYears", { papers: text, years });
  }
  if (facts.contexts.length > 0) text += t("gaps.boundaryContexts", { contexts: list(facts.contexts) });
  return text;
}

export function gapTexts(gap: Gap, language: GapLanguage): GapShownTexts {
  const { t } = language;
  const rule = gap.rule === null ? undefined : RULES[gap.rule];
  if (gap.origin !== "rule" || gap.edited || rule === undefined || gap.params === null) {
    return { title: gap.title, description: gap.description, boundary: gap.boundary ?? "", whyItMatters: gap.whyItMatters ?? "" };
  }
  const shown = values(gap.params, language);
  const full = { ...shown };
  if (typeof gap.params.text === "string" && gap.params.text.length > TITLE_QUOTE) shown.text = `${gap.params.text.slice(0, TITLE_QUOTE)}…`;
  return {
    title: t(rule.title, shown),
    description: t(rule.description, full),
    boundary: boundaryText(gap, language),
    whyItMatters: t(rule.why, shown),
  };
}
