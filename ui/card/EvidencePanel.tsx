// The card's right column: the evidence behind the selected field plus unassigned reader snippets, each
// with where it comes from (the researcher, an AI quote the page holds, an AI inference, or an AI quote the
// paper does not hold, which is never offered as a source), field chooser and verification controls.
import { useLanguage } from "../i18n/LanguageContext";
import type { EvidenceItem, EvidenceStatus } from "./cardCalls";
import { evidenceSource, FIELD_KEYS, fieldLabelKey, isFieldKey, type FieldKey } from "./cardSections";

interface EvidencePanelProps {
  field: FieldKey;
  items: EvidenceItem[];
  onOpenViewer: () => void;
  onViewSource: (item: EvidenceItem) => void;
  onAssign: (item: EvidenceItem, field: FieldKey) => void;
  onStatus: (item: EvidenceItem, status: EvidenceStatus) => void;
}

export function EvidencePanel({ field, items, onOpenViewer, onViewSource, onAssign, onStatus }: EvidencePanelProps) {
  const { t } = useLanguage();
  return (
    <aside className="card-evidence" aria-label={t("card.evidence.kicker")}>
      <p className="feature-kicker">{t("card.evidence.kicker")}</p>
      <h2>{t(fieldLabelKey(field))}</h2>
      <p className="card-evidence-desc">{t("card.evidence.desc")}</p>
      {items.length === 0 ? (
        <div className="card-evidence-empty">
          <span className="card-evidence-glyph" aria-hidden="true">
            ⌁
          </span>
          <strong>{t("card.evidence.empty")}</strong>
          <p>{t("card.evidence.emptyDesc")}</p>
          <button type="button" className="secondary-action" onClick={onOpenViewer}>
            {t("card.evidence.openViewer")}
          </button>
        </div>
      ) : (
        <ul className="card-evidence-list">
          {items.map((item) => (
            <EvidenceEntry
              key={item.id}
              item={item}
              onViewSource={onViewSource}
              onAssign={onAssign}
              onStatus={onStatus}
            />
          ))}
        </ul>
      )}
    </aside>
  );
}

interface EvidenceEntryProps {
  item: EvidenceItem;
  onViewSource: (item: EvidenceItem) => void;
  onAssign: (item: EvidenceItem, field: FieldKey) => void;
  onStatus: (item: EvidenceItem, status: EvidenceStatus) => void;
}

function EvidenceEntry({ item, onViewSource, onAssign, onStatus }: EvidenceEntryProps) {
  const { t } = useLanguage();
  const rejected = item.verificationStatus === "rejected";
  const verified = item.verificationStatus === "verified";
  const source = evidenceSource(item);
  const notFound = source.tone === "notFound";
  return (
    <li
      className={rejected ? "card-evidence-item rejected" : "card-evidence-item"}
      data-evidence-id={item.id}
      data-source={source.tone}
    >
      <header>
        <span className="card-evidence-page">
          {source.page !== null ? t("card.evidence.page", { page: source.page }) : t("card.evidence.noSource")}
        </span>
        <span className={`card-fact ${source.tone}`}>{t(source.label, { page: source.page ?? "" })}</span>
      </header>
      <p className={notFound ? "card-evidence-snippet unfound" : "card-evidence-snippet"}>
        {item.anchor?.snippet ?? item.snippet ?? item.claim}
      </p>
      {notFound && <p className="card-evidence-note">{t("card.evidence.notFoundNote")}</p>}
      <select
        aria-label={t("card.evidence.assignLabel")}
        value={isFieldKey(item.fieldKey) ? item.fieldKey : ""}
        onChange={(event) => {
          const chosen = event.target.value;
          if (isFieldKey(chosen)) onAssign(item, chosen);
        }}
      >
        <option value="">{t("card.evidence.assign")}</option>
        {FIELD_KEYS.map((key) => (
          <option key={key} value={key}>
            {t(fieldLabelKey(key))}
          </option>
        ))}
      </select>
      <div className="card-evidence-actions">
        {source.viewable && (
          <button type="button" className="tertiary-action" onClick={() => onViewSource(item)}>
            {t("card.evidence.viewSource")}
          </button>
        )}
        {verified ? (
          <span className="card-verified">✓ {t("card.evidence.verified")}</span>
        ) : (
          source.verifiable && (
            <button type="button" className="tertiary-action" onClick={() => onStatus(item, "verified")}>
              {t("card.evidence.verify")}
            </button>
          )
        )}
        {rejected ? (
          <button type="button" className="tertiary-action card-push" onClick={() => onStatus(item, "unverified")}>
            {t("card.evidence.restore")}
          </button>
        ) : (
          <button type="button" className="tertiary-action card-push card-reject" onClick={() => onStatus(item, "rejected")}>
            {t("card.evidence.reject")}
          </button>
        )}
      </div>
    </li>
  );
}
