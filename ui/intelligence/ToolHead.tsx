// The head of a research tool: its name and purpose, then its controls. The theory matrix and the variable
// library share their controls too: the scope (a project or the whole Library), the order and a filter of the
// names they list.
import type { ReactNode } from "react";
import type { MessageKey } from "../i18n/en";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { ScopeSelect } from "./ScopeSelect";

export type EntityOrder = "use" | "name";

export function ToolHeader(props: { title: MessageKey; description: MessageKey; children?: ReactNode }) {
  const { t } = useLanguage();
  return (
    <header className="tool-head">
      <div>
        <p className="feature-kicker">{t("intelligence.kicker")}</p>
        <h2>{t(props.title)}</h2>
        <p className="muted">{t(props.description)}</p>
      </div>
      {props.children !== undefined && <div className="tool-controls">{props.children}</div>}
    </header>
  );
}

export function ToolHead(props: {
  title: MessageKey;
  description: MessageKey;
  filterLabel: MessageKey;
  projectId: string | null;
  onProjectId: (projectId: string | null) => void;
  order: EntityOrder;
  onOrder: (order: EntityOrder) => void;
  filter: string;
  onFilter: (filter: string) => void;
  onNotice: ShowNotice;
}) {
  const { t } = useLanguage();
  return (
    <ToolHeader title={props.title} description={props.description}>
      <ScopeSelect projectId={props.projectId} onChange={props.onProjectId} onNotice={props.onNotice} />
      <select
        value={props.order}
        aria-label={t("intelligence.order")}
        onChange={(event) => props.onOrder(event.target.value === "name" ? "name" : "use")}
      >
        <option value="use">{t("intelligence.byUse")}</option>
        <option value="name">{t("intelligence.byName")}</option>
      </select>
      <input
        type="search"
        className="search-field"
        value={props.filter}
        placeholder={t(props.filterLabel)}
        aria-label={t(props.filterLabel)}
        onChange={(event) => props.onFilter(event.target.value)}
      />
    </ToolHeader>
  );
}
