// The catalogue keys of the intelligence model's enumerated values (uses, roles, relationship facts,
// context kinds, finding outcomes), shared by the tools that show or edit them.
import type { MessageKey } from "../i18n/en";
import type {
  ContextKind,
  Direction,
  FindingOutcome,
  RelationshipType,
  Significance,
  UsageType,
  VariableRole,
} from "./intelligenceCalls";

export const USAGE_LABEL: Record<UsageType, MessageKey> = {
  used: "intelligence.usage.used",
  extended: "intelligence.usage.extended",
  tested: "intelligence.usage.tested",
  contradicted: "intelligence.usage.contradicted",
};

export const ROLE_LABEL: Record<VariableRole, MessageKey> = {
  iv: "intelligence.role.iv",
  dv: "intelligence.role.dv",
  mediator: "intelligence.role.mediator",
  moderator: "intelligence.role.moderator",
  control: "intelligence.role.control",
  other: "intelligence.role.otherRole",
};

export const RELATIONSHIP_LABEL: Record<RelationshipType, MessageKey> = {
  direct: "intelligence.relation.direct",
  mediation: "intelligence.relation.mediation",
  moderation: "intelligence.relation.moderation",
  control: "intelligence.relation.control",
  association: "intelligence.relation.association",
  other: "intelligence.relation.otherType",
};

export const DIRECTION_LABEL: Record<Direction, MessageKey> = {
  positive: "intelligence.direction.positive",
  negative: "intelligence.direction.negative",
  mixed: "intelligence.direction.mixed",
  none: "intelligence.direction.none",
  unknown: "intelligence.direction.unknown",
};

export const SIGNIFICANCE_LABEL: Record<Significance, MessageKey> = {
  significant: "intelligence.significance.significant",
  non_significant: "intelligence.significance.non_significant",
  mixed: "intelligence.significance.mixed",
  not_reported: "intelligence.significance.not_reported",
};

export const CONTEXT_LABEL: Record<ContextKind, MessageKey> = {
  country: "intelligence.context.country",
  region: "intelligence.context.region",
  industry: "intelligence.context.industry",
  population: "intelligence.context.population",
  setting: "intelligence.context.setting",
  other: "intelligence.context.otherKind",
};

export const OUTCOME_LABEL: Record<FindingOutcome, MessageKey> = {
  supported: "intelligence.outcome.supported",
  non_significant: "intelligence.outcome.non_significant",
  contradictory: "intelligence.outcome.contradictory",
  qualitative: "intelligence.outcome.qualitative",
  other: "intelligence.outcome.otherOutcome",
};
