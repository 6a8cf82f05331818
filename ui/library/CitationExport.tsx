// "Export citations…": the chosen papers (or, with none chosen, every paper the view shows, such as a whole
// collection) written as BibTeX, RIS or CSL JSON to a file picked in the native save dialog.
import { useState } from "react";
import { errorText } from "../bridge/errors";
import { saveDialog } from "../bridge/services";
import { useLanguage } from "../i18n/LanguageContext";
import { exportCitations } from "./libraryCalls";
import { CITATION_FILES, withExtension } from "./detailsForm";
import type { CitationFormat } from "./libraryTypes";
import type { ShowNotice } from "../shell/notice";

interface CitationExportProps {
  selectedIds: readonly string[];
  shownIds: readonly string[];
  onNotice: ShowNotice;
}

export function CitationExport(props: CitationExportProps) {
  const { t, tn } = useLanguage();
  const [format, setFormat] = useState<CitationFormat>("bibtex");
  const [busy, setBusy] = useState(false);

  async function exportNow() {
    const ids = props.selectedIds.length > 0 ? [...props.selectedIds] : [...props.shownIds];
    if (ids.length === 0) {
      props.onNotice(t("citations.nothing"), "info");
      return;
    }
    setBusy(true);
    try {
      const file = CITATION_FILES[format];
      const chosen = await saveDialog({
        title: t("citations.exportTitle"),
        defaultName: `citations.${file.extension}`,
        filters: [{ name: file.filterName, extensions: [file.extension] }],
      });
      if (chosen === null) return;
      const path = withExtension(chosen, format);
      await exportCitations(ids, format, path);
      props.onNotice(tn("citations.saved", ids.length, { file: path.split("/").pop() ?? path }), "info");
    } catch (error) {
      props.onNotice(errorText(error, "Unable to export citations."), "error");
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="citation-tools">
      <select value={format} aria-label={t("citations.format")} onChange={(event) => setFormat(event.target.value as CitationFormat)}>
        <option value="bibtex">{t("citations.bibtex")}</option>
        <option value="ris">{t("citations.ris")}</option>
        <option value="csl-json">{t("citations.csl")}</option>
      </select>
      <button type="button" className="secondary-action" disabled={busy} onClick={() => void exportNow()}>
        {t("citations.export")}
      </button>
    </div>
  );
}
