// The reader's side of a PDF that opens only with its password: the offer to index its text on this
// computer (made once the password has opened it), what was chosen, and the one question about text an
// earlier version stored for it without asking.
import { useLanguage } from "../i18n/LanguageContext";
import "./protectedText.css";

export interface IndexingProgress {
  page: number;
  count: number;
}

interface ProtectedTextPanelProps {
  consented: boolean;
  documentOpen: boolean;
  indexing: IndexingProgress | null;
  busy: boolean;
  onIndex: () => void;
  onRemove: () => void;
}

export function ProtectedTextPanel(props: ProtectedTextPanelProps) {
  const { t } = useLanguage();
  const { consented, documentOpen, indexing, busy } = props;
  return (
    <div className={consented ? "reader-protected indexed" : "reader-protected"} role="group" aria-label={t("reader.protectedLabel")}>
      <svg className="reader-protected-lock" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
        <rect x="3" y="7" width="10" height="7.5" rx="1.5" fill="currentColor" />
        <path d="M5.25 7V5a2.75 2.75 0 0 1 5.5 0v2" fill="none" stroke="currentColor" strokeWidth="1.6" />
      </svg>
      {consented ? (
        <div>
          <p>{indexing ? t("reader.indexingProtected", { page: indexing.page, count: indexing.count }) : t("reader.protectedIndexed")}</p>
          {!indexing && (
            <button type="button" className="reader-protected-remove" disabled={busy} onClick={props.onRemove}>
              {t("reader.removeProtectedText")}
            </button>
          )}
        </div>
      ) : (
        <div>
          <p>{t("reader.protectedNotStored")}</p>
          {documentOpen && (
            <button type="button" className="reader-protected-index" disabled={busy} onClick={props.onIndex}>
              {t("reader.indexProtected")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export interface StoredTextRequest {
  pages: number;
  // True keeps the stored text (and so consents to it), false deletes it.
  answer: (keep: boolean) => void;
}

export function StoredTextQuestion({ request }: { request: StoredTextRequest }) {
  const { t, tn } = useLanguage();
  return (
    <section className="reader-password reader-stored-text" role="alertdialog" aria-labelledby="reader-stored-text-title">
      <strong id="reader-stored-text-title">{t("reader.storedTextTitle")}</strong>
      <p>{tn("reader.storedTextPrompt", request.pages)}</p>
      <div className="reader-password-actions">
        <button type="button" className="reader-password-cancel" onClick={() => request.answer(false)}>
          {t("reader.storedTextDelete")}
        </button>
        <button type="button" className="reader-password-open" autoFocus onClick={() => request.answer(true)}>
          {t("reader.storedTextKeep")}
        </button>
      </div>
    </section>
  );
}
