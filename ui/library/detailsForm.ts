// The pure parts of the details form and the citation export: what the form shows for a paper, which fields
// changed, and the file name an export is saved under.
import type { CitationFormat, PaperMetadata, PaperMetadataEdit } from "./libraryTypes";

export interface DetailsForm {
  title: string;
  authors: string;
  year: string;
  venue: string;
  doi: string;
  abstract: string;
}

export function formOf(metadata: PaperMetadata): DetailsForm {
  return {
    title: metadata.title,
    authors: metadata.authors.join("\n"),
    year: metadata.year === null ? "" : String(metadata.year),
    venue: metadata.venue ?? "",
    doi: metadata.doi ?? "",
    abstract: metadata.abstract ?? "",
  };
}

// The fields whose text differs from what was loaded; authors as a list of non-empty lines.
export function changedFields(loaded: DetailsForm, form: DetailsForm): PaperMetadataEdit {
  const edit: PaperMetadataEdit = {};
  if (form.title.trim() !== loaded.title.trim()) edit.title = form.title;
  if (form.authors.trim() !== loaded.authors.trim()) {
    edit.authors = form.authors
      .split("\n")
      .map((line) => line.trim())
      .filter((line) => line.length > 0);
  }
  if (form.year.trim() !== loaded.year.trim()) edit.year = form.year;
  if (form.venue.trim() !== loaded.venue.trim()) edit.venue = form.venue;
  if (form.doi.trim() !== loaded.doi.trim()) edit.doi = form.doi;
  if (form.abstract.trim() !== loaded.abstract.trim()) edit.abstract = form.abstract;
  return edit;
}

export const CITATION_FILES: Record<CitationFormat, { extension: string; filterName: string }> = {
  bibtex: { extension: "bib", filterName: "BibTeX" },
  ris: { extension: "ris", filterName: "RIS" },
  "csl-json": { extension: "json", filterName: "CSL JSON" },
};

// The chosen path with the format's extension, added when the researcher typed a name without it.
export function withExtension(path: string, format: CitationFormat): string {
  const extension = `.${CITATION_FILES[format].extension}`;
  return path.toLowerCase().endsWith(extension) ? path : `${path}${extension}`;
}
