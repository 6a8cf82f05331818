// The editable facts of one suggestion, by kind: names, a theory's use, a variable's role and scale, a
// context's kind, a finding's outcome, a relationship's ends, type, direction and significance; theories
// and variables can be merged into an existing one instead of being matched by name.
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey } from "../i18n/en";
import {
  CONTEXT_KINDS,
  DIRECTIONS,
  FINDING_OUTCOMES,
  RELATIONSHIP_TYPES,
  SIGNIFICANCES,
  USAGE_TYPES,
  VARIABLE_ROLES,
  type ContextKind,
  type Direction,
  type FindingOutcome,
  type RelationshipType,
  type Significance,
  type Suggestion,
  type UsageType,
  type VariableRole,
} from "./intelligenceCalls";
import { mergeTarget, withMergeTarget } from "./suggestionFacts";
import {
  CONTEXT_LABEL,
  DIRECTION_LABEL,
  OUTCOME_LABEL,
  RELATIONSHIP_LABEL,
  ROLE_LABEL,
  SIGNIFICANCE_LABEL,
  USAGE_LABEL,
} from "./labels";

export interface Existing {
  theory: readonly { id: string; name: string }[];
  variable: readonly { id: string; name: string }[];
}

function Choice<T extends string>(props: {
  label: string;
  value: T;
  options: readonly T[];
  labels: Record<T, MessageKey>;
  onChange: (value: T) => void;
}) {
  const { t } = useLanguage();
  return (
    <label className="suggestion-field">
      <span>{props.label}</span>
      <select value={props.value} onChange={(event) => props.onChange(event.target.value as T)}>
        {props.options.map((option) => (
          <option key={option} value={option}>
            {t(props.labels[option])}
          </option>
        ))}
      </select>
    </label>
  );
}

function Text(props: { label: string; value: string; wide?: boolean; onChange: (value: string) => void }) {
  return (
    <label className={props.wide ? "suggestion-field wide" : "suggestion-field"}>
      <span>{props.label}</span>
      <input value={props.value} onChange={(event) => props.onChange(event.target.value)} />
    </label>
  );
}

export function SuggestionEditor(props: { suggestion: Suggestion; existing: Existing; onChange: (next: Suggestion) => void }) {
  const { t } = useLanguage();
  const { suggestion: s, onChange } = props;

  const merge = (s.kind === "theory" || s.kind === "variable") && (
    <label className="suggestion-field">
      <span>{t("intelligence.mergeWith")}</span>
      <select
        value={mergeTarget(s) ?? ""}
        onChange={(event) => {
          const chosen = props.existing[s.kind].find((entity) => entity.id === event.target.value);
          onChange(withMergeTarget(s, chosen?.id ?? null, chosen?.name ?? null));
        }}
      >
        <option value="">{t("intelligence.matchByName")}</option>
        {props.existing[s.kind].map((entity) => (
          <option key={entity.id} value={entity.id}>
            {entity.name}
          </option>
        ))}
      </select>
    </label>
  );

  switch (s.kind) {
    case "theory":
      return (
        <div className="suggestion-fields">
          <Text label={t("intelligence.name")} value={s.name} wide onChange={(name) => onChange({ ...s, name })} />
          <Choice<UsageType>
            label={t("intelligence.usage")}
            value={s.usageType}
            options={USAGE_TYPES}
            labels={USAGE_LABEL}
            onChange={(usageType) => onChange({ ...s, usageType })}
          />
          {merge}
        </div>
      );
    case "variable":
      return (
        <div className="suggestion-fields">
          <Text label={t("intelligence.name")} value={s.name} wide onChange={(name) => onChange({ ...s, name })} />
          <Choice<VariableRole> label={t("intelligence.roleLabel")} value={s.role} options={VARIABLE_ROLES} labels={ROLE_LABEL} onChange={(role) => onChange({ ...s, role })} />
          <Text label={t("intelligence.scale")} value={s.scale ?? ""} onChange={(scale) => onChange({ ...s, scale: scale === "" ? null : scale })} />
          {merge}
        </div>
      );
    case "method":
      return (
        <div className="suggestion-fields">
          <Text label={t("intelligence.name")} value={s.name} wide onChange={(name) => onChange({ ...s, name })} />
          <Text label={t("intelligence.detail")} value={s.detail ?? ""} onChange={(detail) => onChange({ ...s, detail: detail === "" ? null : detail })} />
        </div>
      );
    case "context":
      return (
        <div className="suggestion-fields">
          <Choice<ContextKind>
            label={t("intelligence.contextKind")}
            value={s.contextKind}
            options={CONTEXT_KINDS}
            labels={CONTEXT_LABEL}
            onChange={(contextKind) => onChange({ ...s, contextKind })}
          />
          <Text label={t("intelligence.name")} value={s.name} wide onChange={(name) => onChange({ ...s, name })} />
        </div>
      );
    case "finding":
      return (
        <div className="suggestion-fields">
          <Text label={t("intelligence.statement")} value={s.statement} wide onChange={(statement) => onChange({ ...s, statement })} />
          <Choice<FindingOutcome>
            label={t("intelligence.outcome")}
            value={s.outcome}
            options={FINDING_OUTCOMES}
            labels={OUTCOME_LABEL}
            onChange={(outcome) => onChange({ ...s, outcome })}
          />
        </div>
      );
    case "relationship":
      return (
        <div className="suggestion-fields">
          <Text label={t("intelligence.from")} value={s.from.name} onChange={(name) => onChange({ ...s, from: { name } })} />
          <Text label={t("intelligence.to")} value={s.to.name} onChange={(name) => onChange({ ...s, to: { name } })} />
          <Choice<RelationshipType>
            label={t("intelligence.relationType")}
            value={s.relationshipType}
            options={RELATIONSHIP_TYPES}
            labels={RELATIONSHIP_LABEL}
            onChange={(relationshipType) => onChange({ ...s, relationshipType })}
          />
          <Choice<Direction>
            label={t("intelligence.directionLabel")}
            value={s.direction}
            options={DIRECTIONS}
            labels={DIRECTION_LABEL}
            onChange={(direction) => onChange({ ...s, direction })}
          />
          <Choice<Significance>
            label={t("intelligence.significanceLabel")}
            value={s.significance}
            options={SIGNIFICANCES}
            labels={SIGNIFICANCE_LABEL}
            onChange={(significance) => onChange({ ...s, significance })}
          />
          <Text
            label={t("intelligence.hypothesis")}
            value={s.hypothesisCode ?? ""}
            onChange={(code) => onChange({ ...s, hypothesisCode: code === "" ? null : code })}
          />
        </div>
      );
  }
}
