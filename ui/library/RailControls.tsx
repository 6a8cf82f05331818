// Pieces every entry of the rail uses: its "⋯" button that opens and closes its actions, and the rename form
// inside them (the Enter key does what Save does).
import { useLanguage } from "../i18n/LanguageContext";

// The longest name of a collection, a folder or a saved search.
export const COLLECTION_NAME_LIMIT = 80;

export function RailMoreButton(props: { label: string; open: boolean; onToggle: () => void }) {
  return (
    <button type="button" className="rail-more" aria-label={props.label} aria-expanded={props.open} onClick={props.onToggle}>
      ⋯
    </button>
  );
}

export function RailRenameForm(props: {
  label: string;
  value: string;
  onChange: (name: string) => void;
  onSave: () => void;
}) {
  const { t } = useLanguage();
  return (
    <div className="rail-form">
      <input
        value={props.value}
        maxLength={COLLECTION_NAME_LIMIT}
        aria-label={props.label}
        onChange={(event) => props.onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") props.onSave();
        }}
      />
      <button type="button" className="secondary-action" onClick={props.onSave}>
        {t("library.save")}
      </button>
    </div>
  );
}
