// One field of the card: its label, linked-evidence count, text box, character count and save button.
import { useLanguage } from "../i18n/LanguageContext";
import { fieldLabelKey, fieldPlaceholderKey, type FieldKey } from "./cardSections";

interface FieldCardProps {
  field: FieldKey;
  text: string;
  linkedCount: number;
  selected: boolean;
  // The text differs from the saved one.
  edited: boolean;
  saving: boolean;
  anySaving: boolean;
  onSelect: (field: FieldKey) => void;
  onChange: (field: FieldKey, text: string) => void;
  onSave: (field: FieldKey) => void;
}

export function FieldCard(props: FieldCardProps) {
  const { t, tn, preferences } = useLanguage();
  const { field, text } = props;
  const label = t(fieldLabelKey(field));
  const characters = new Intl.NumberFormat(preferences.uiLanguage).format(text.length);
  return (
    <section
      className={props.selected ? "card-field selected" : "card-field"}
      data-field={field}
      onClick={() => props.onSelect(field)}
    >
      <header className="card-field-head">
        <h3>{label}</h3>
        <span className="card-field-linked">{t("card.linkedEvidence", { count: props.linkedCount })}</span>
      </header>
      <textarea
        value={text}
        aria-label={label}
        placeholder={t(fieldPlaceholderKey(field))}
        onChange={(event) => props.onChange(field, event.target.value)}
      />
      <footer className="card-field-foot">
        <span className="card-field-characters">{tn("card.characters", text.length, { count: characters })}</span>
        {props.edited && <span className="card-field-edited">{t("card.unsaved")}</span>}
        <button
          type="button"
          className="secondary-action"
          disabled={props.anySaving}
          onClick={(event) => {
            event.stopPropagation();
            props.onSave(field);
          }}
        >
          {props.saving ? t("card.saving") : t("card.saveField")}
        </button>
      </footer>
    </section>
  );
}
