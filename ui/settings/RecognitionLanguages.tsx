// Settings' recognition languages: which of the core's models read scanned pages and in which order (the
// first is the primary one). Every change is saved at once through write_setting.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import { moveRow, ocrRows, ocrSetting, type OcrRow } from "./ocrLanguages";
import { readOcrLanguages, writeOcrLanguages } from "./settingsCalls";

export function RecognitionLanguages(props: { onNotice: ShowNotice }) {
  const { onNotice } = props;
  const { t } = useLanguage();
  const [rows, setRows] = useState<OcrRow[] | null>(null);

  useEffect(() => {
    let current = true;
    readOcrLanguages().then(
      (chosen) => current && setRows(ocrRows(chosen)),
      () => current && setRows(ocrRows([])),
    );
    return () => {
      current = false;
    };
  }, []);

  async function save(next: OcrRow[]) {
    if (!next.some((row) => row.chosen)) {
      onNotice(t("settings.ocrOneNeeded"), "info");
      return;
    }
    const before = rows;
    setRows(next);
    try {
      await writeOcrLanguages(ocrSetting(next));
      onNotice(t("settings.ocrSaved"), "info");
    } catch (error) {
      setRows(before);
      onNotice(errorText(error, t("settings.ocrSaveFailed")), "error");
    }
  }

  if (rows === null) return null;
  return (
    <>
      <h3 className="settings-section">{t("settings.ocrTitle")}</h3>
      <p className="settings-desc">{t("settings.ocrDesc")}</p>
      <ol className="ocr-languages" aria-label={t("settings.ocrTitle")}>
        {rows.map((row, index) => {
          const name = t(`settings.ocr.${row.model}`);
          return (
            <li key={row.model} className="ocr-language">
              <label>
                <input
                  type="checkbox"
                  checked={row.chosen}
                  onChange={() =>
                    void save(rows.map((other) => (other.model === row.model ? { ...other, chosen: !other.chosen } : other)))
                  }
                />
                {name}
              </label>
              <button
                type="button"
                className="tertiary-action"
                disabled={index === 0}
                aria-label={t("settings.ocrUp", { name })}
                onClick={() => void save(moveRow(rows, index, -1))}
              >
                ↑
              </button>
              <button
                type="button"
                className="tertiary-action"
                disabled={index === rows.length - 1}
                aria-label={t("settings.ocrDown", { name })}
                onClick={() => void save(moveRow(rows, index, 1))}
              >
                ↓
              </button>
            </li>
          );
        })}
      </ol>
    </>
  );
}
