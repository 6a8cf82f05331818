// The matrix's export buttons: the shown columns, in their order, written by the core as CSV, XLSX (with a
// sheet of the evidence) or Markdown to a file chosen in the native save dialog.
import { useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { ShowNotice } from "../shell/notice";
import type { MessageKey } from "../i18n/en";
import {
  columnLabelKey,
  EXPORT_FILES,
  exportFileName,
  withExportExtension,
  type ExportFormat,
  type MatrixColumnId,
} from "./matrixModel";
import { chooseSavePath, exportLiteratureMatrix, type ExportHeaders, type MatrixSource } from "./projectCalls";

const FORMATS: ReadonlyArray<{ format: ExportFormat; label: string }> = [
  { format: "csv", label: "CSV" },
  { format: "xlsx", label: "XLSX" },
  { format: "markdown", label: "Markdown" },
];

// The evidence sheet's headings and the two sheets' names, by the core's keys.
const SHEET_HEADERS: ReadonlyArray<[string, MessageKey]> = [
  ["evidence.paper", "matrix.sheet.paper"],
  ["evidence.field", "matrix.sheet.field"],
  ["evidence.page", "matrix.sheet.page"],
  ["evidence.snippet", "matrix.sheet.snippet"],
  ["evidence.claim", "matrix.sheet.claim"],
  ["evidence.status", "matrix.sheet.status"],
  ["evidence.source", "matrix.sheet.source"],
  ["sheet.matrix", "matrix.sheet.matrix"],
  ["sheet.evidence", "matrix.sheet.evidence"],
];

interface MatrixExportProps {
  source: MatrixSource;
  sourceName: string;
  // What the researcher sees: the shown columns and the rows left by the filter, in the shown order.
  columns: readonly MatrixColumnId[];
  paperIds: readonly string[];
  disabled: boolean;
  onNotice: ShowNotice;
}

export function MatrixExport(props: MatrixExportProps) {
  const { t } = useLanguage();
  const [busy, setBusy] = useState(false);

  async function exportAs(format: ExportFormat) {
    setBusy(true);
    try {
      const file = EXPORT_FILES[format];
      const chosen = await chooseSavePath(t("matrix.exportTitle"), exportFileName(props.sourceName, format), file.filterName, file.extension);
      if (chosen === null) return;
      const path = withExportExtension(chosen, format);
      const headers: ExportHeaders = Object.fromEntries([
        ...props.columns.map((id) => [id, t(columnLabelKey(id))]),
        ...SHEET_HEADERS.map(([key, label]) => [key, t(label)]),
      ]);
      await exportLiteratureMatrix(props.source, props.columns, props.paperIds, format, path, headers);
      props.onNotice(t("matrix.exported", { file: path.split(/[\\/]/).pop() ?? path }), "info");
    } catch (error) {
      props.onNotice(errorText(error, "Unable to export the literature matrix."), "error");
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="matrix-export" role="group" aria-label={t("matrix.export")}>
      <span className="matrix-export-label">{t("matrix.export")}</span>
      {FORMATS.map(({ format, label }) => (
        <button
          key={format}
          type="button"
          className="tertiary-action"
          disabled={busy || props.disabled}
          aria-label={t("matrix.exportAs", { format: label })}
          onClick={() => void exportAs(format)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
