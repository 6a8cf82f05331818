// The one command of moving in, and the cancel of the PDF import it runs.
import { invoke } from "../bridge";
import type { BibImportSummary } from "./bibImportTypes";

export const BIBLIOGRAPHY_EXTENSIONS = ["bib", "bibtex", "ris", "json"];

export function importBibliography(path: string, takeTheirMetadata: boolean): Promise<BibImportSummary> {
  return invoke<BibImportSummary>("import_bibliography", { path, takeTheirMetadata });
}

export function cancelBibliographyImport(importId: string | null): Promise<boolean> {
  return invoke<boolean>("cancel_import", importId === null ? {} : { importId });
}
