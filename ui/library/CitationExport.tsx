// "Export citations…": the chosen papers (or, with none chosen, every paper the view shows, such as a whole
// collection) written as BibTeX, RIS or CSL JSON to a file picked in the native save dialog. "Export
// bibliography…" writes the same papers as formatted references (the style Settings chose, in its order) to
// an HTML, RTF or plain-text file. And the collection in view can be kept in a .bib file that stays current.
import { useState } from "react";
import { errorText } from "../bridge/errors";
import { saveDialog } from "../bridge/services";
import { BibliographyFile } from "../citations/BibliographyFile";
import { saveBibliography } from "../citations/citationCalls";
import { htmlDocument, type ReferenceFormat } from "../citations/formatReferences";
import { formattedPapers } from "../citations/references";
import { useLanguage } from "../i18n/LanguageContext";
import { exportCitations } from "./libraryCalls";
import { CITATION_FILES, withExtension } from "./detailsForm";
import type { CitationFormat } from "./libraryTypes";
import type { ShowNotice } from "../shell/notice";
import "../citations/citations.css";

interface CitationExportProps {
  selectedIds: readonly string[];
  shownIds: readonly string[];
  collectionId: string | null; // the collection in view; null for the Library
  collectionName: string | null;
  onNotice: ShowNotice;
}

const REFERENCE_FORMATS: Record<string, ReferenceFormat> = { html: "html", htm: "html", rtf: "rtf", txt: "text" };

export function CitationExport(props: CitationExportProps) {
  const { t, tn, preferences } = useLanguage();
  const [format, setFormat] = useState<CitationFormat>("bibtex");
  const [busy, setBusy] = useState(false);

  function chosenIds(): string[] | null {
    const ids = props.selectedIds.length > 0 ? [...props.selectedIds] : [...props.shownIds];
    if (ids.length === 0) {
      props.onNotice(t("citations.nothing"), "info");
      return null;
    }
    return ids;
  }

  async function exportNow() {
    const ids = chosenIds();
    if (ids === null) return;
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

  async function exportBibliography() {
    const ids = chosenIds();
    if (ids === null) return;
    setBusy(true);
    try {
      const chosen = await saveDialog({
        title: t("citations.bibliographyTitle"),
        defaultName: "bibliography.html",
        filters: [
          { name: t("citations.html"), extensions: ["html"] },
          { name: t("citations.rtf"), extensions: ["rtf"] },
          { name: t("citations.text"), extensions: ["txt"] },
        ],
      });
      if (chosen === null) return;
      const ending = /\.([a-z]+)$/i.exec(chosen)?.[1]?.toLowerCase() ?? "";
      const kind = REFERENCE_FORMATS[ending];
      const path = kind === undefined ? `${chosen}.html` : chosen;
      const formatted = await formattedPapers(ids, kind ?? "html", preferences.uiLanguage);
      const text =
        (kind ?? "html") === "html"
          ? htmlDocument(formatted.document, t("citations.bibliographyTitle"), preferences.uiLanguage)
          : formatted.document;
      await saveBibliography(path, text);
      props.onNotice(tn("citations.bibliographySaved", ids.length, { file: path.split("/").pop() ?? path }), "info");
    } catch (error) {
      props.onNotice(errorText(error, "Unable to export the bibliography."), "error");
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
      <button type="button" className="secondary-action" disabled={busy} onClick={() => void exportBibliography()}>
        {t("citations.bibliography")}
      </button>
      <BibliographyFile collectionId={props.collectionId} collectionName={props.collectionName} onNotice={props.onNotice} />
    </div>
  );
}
