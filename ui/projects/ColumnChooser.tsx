// "Columns": which metadata and card fields the matrix shows, and in what order. Shown columns come first in
// their order, each with a checkbox and buttons that move it left or right; the title always stays first.
import { useRef, useState, type ReactNode } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import { useModal } from "../shell/useModal";
import { ALL_COLUMNS, columnLabelKey, moveColumn, toggleColumn, type ColumnLayout } from "./matrixModel";

export function ColumnChooser(props: { layout: readonly ColumnLayout[]; onChange: (layout: ColumnLayout[]) => void }) {
  const { t } = useLanguage();
  const [open, setOpen] = useState(false);
  const shownIds = props.layout.map((column) => column.id);
  const hidden = ALL_COLUMNS.filter((id) => !shownIds.includes(id));
  return (
    <div className="matrix-columns">
      <button type="button" className="tertiary-action" aria-expanded={open} onClick={() => setOpen((now) => !now)}>
        {t("matrix.columns")} · {shownIds.length}
      </button>
      {open && (
        <ColumnMenu onClose={() => setOpen(false)}>
          {[...shownIds, ...hidden].map((id) => {
            const index = shownIds.indexOf(id);
            const label = t(columnLabelKey(id));
            return (
              <li key={id} className={index >= 0 ? "shown" : undefined}>
                <label>
                  <input
                    type="checkbox"
                    checked={index >= 0}
                    disabled={id === "title"}
                    onChange={(event) => props.onChange(toggleColumn(props.layout, id, event.target.checked))}
                  />
                  <span>{label}</span>
                </label>
                {index > 0 && (
                  <span className="matrix-move">
                    <button
                      type="button"
                      aria-label={t("matrix.moveLeft", { column: label })}
                      disabled={index <= 1}
                      onClick={() => props.onChange(moveColumn(props.layout, id, -1))}
                    >
                      ↑
                    </button>
                    <button
                      type="button"
                      aria-label={t("matrix.moveRight", { column: label })}
                      disabled={index >= shownIds.length - 1}
                      onClick={() => props.onChange(moveColumn(props.layout, id, 1))}
                    >
                      ↓
                    </button>
                  </span>
                )}
              </li>
            );
          })}
        </ColumnMenu>
      )}
    </div>
  );
}

function ColumnMenu(props: { children: ReactNode; onClose: () => void }) {
  const { t } = useLanguage();
  const box = useRef<HTMLDivElement>(null);
  useModal(box, props.onClose);
  return (
    <>
      <div className="matrix-menu-backdrop" onMouseDown={props.onClose} />
      <div ref={box} className="matrix-menu" role="dialog" aria-label={t("matrix.columnsLabel")}>
        <header>
          <strong>{t("matrix.columnsLabel")}</strong>
          <button type="button" className="matrix-close" aria-label={t("app.dismiss")} onClick={props.onClose}>
            ×
          </button>
        </header>
        <ul>{props.children}</ul>
      </div>
    </>
  );
}
