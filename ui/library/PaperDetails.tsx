// The drawer's details of one paper: title, authors (one per line), year, venue, DOI and abstract, editable.
// Only the fields the researcher changed are sent, so a field left alone can still be improved by a later
// reading of the PDF. Also reads the details again from the PDF, and copies the paper's formatted reference (in
// the style Settings chose) or its citation key.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import { assignCitationKeys } from "../citations/citationCalls";
import { CitationKeyField } from "../citations/CitationKeyField";
import { copyToClipboard } from "../citations/clipboard";
import { formattedPapers } from "../citations/references";
import { extractPaperMetadata, loadPaperMetadata, updatePaperMetadata } from "./libraryCalls";
import { changedFields, formOf, type DetailsForm } from "./detailsForm";
import type { MetadataField, PaperMetadata } from "./libraryTypes";
import type { ShowNotice } from "../shell/notice";

interface PaperDetailsProps {
  paperId: string;
  onNotice: ShowNotice;
  onLibraryChanged: () => Promise<void>;
}

export function PaperDetails(props: PaperDetailsProps) {
  const { t, preferences } = useLanguage();
  const { paperId, onNotice, onLibraryChanged } = props;
  const [metadata, setMetadata] = useState<PaperMetadata | null>(null);
  const [form, setForm] = useState<DetailsForm | null>(null);
  const [busy, setBusy] = useState(false);

  const show = useCallback((loaded: PaperMetadata) => {
    setMetadata(loaded);
    setForm(formOf(loaded));
  }, []);

  useEffect(() => {
    let current = true;
    loadPaperMetadata(paperId).then(
      (loaded) => current && show(loaded),
      (error: unknown) => current && onNotice(errorText(error, "Unable to load the paper details."), "error"),
    );
    return () => {
      current = false;
    };
  }, [paperId, show, onNotice]);

  async function run(action: () => Promise<void>, fallback: string) {
    setBusy(true);
    try {
      await action();
    } catch (error) {
      onNotice(errorText(error, fallback), "error");
    } finally {
      setBusy(false);
    }
  }

  if (metadata === null || form === null) return null;
  const edit = changedFields(formOf(metadata), form);
  const dirty = Object.keys(edit).length > 0;
  const editedLabel = (field: MetadataField) =>
    metadata.sources[field] === "edited" ? <span className="field-source">{t("details.edited")}</span> : null;
  const update = (key: keyof DetailsForm) => (event: { target: { value: string } }) =>
    setForm({ ...form, [key]: event.target.value });

  return (
    <section className="drawer-section paper-details" aria-label={t("details.heading")}>
      <h3>{t("details.heading")}</h3>
      <label className="details-field">
        <span>
          {t("details.title")} {editedLabel("title")}
        </span>
        <input value={form.title} onChange={update("title")} />
      </label>
      <label className="details-field">
        <span>
          {t("details.authors")} {editedLabel("authors")}
        </span>
        <textarea rows={Math.min(8, Math.max(2, metadata.authors.length + 1))} value={form.authors} onChange={update("authors")} />
      </label>
      <div className="details-row">
        <label className="details-field narrow">
          <span>
            {t("details.year")} {editedLabel("year")}
          </span>
          <input inputMode="numeric" value={form.year} onChange={update("year")} />
        </label>
        <label className="details-field">
          <span>
            {t("details.doi")} {editedLabel("doi")}
          </span>
          <input value={form.doi} onChange={update("doi")} />
        </label>
      </div>
      <label className="details-field">
        <span>
          {t("details.venue")} {editedLabel("venue")}
        </span>
        <input value={form.venue} onChange={update("venue")} />
      </label>
      <label className="details-field">
        <span>
          {t("details.abstract")} {editedLabel("abstract")}
        </span>
        <textarea rows={4} value={form.abstract} onChange={update("abstract")} />
      </label>
      <div className="drawer-line">
        <button
          type="button"
          className="primary-action"
          disabled={!dirty || busy}
          onClick={() =>
            void run(async () => {
              show(await updatePaperMetadata(paperId, edit));
              onNotice(t("details.saved"), "info");
              await onLibraryChanged();
            }, "Unable to save the paper details.")
          }
        >
          {t("details.save")}
        </button>
        <button
          type="button"
          className="tertiary-action"
          disabled={busy}
          onClick={() =>
            void run(async () => {
              show(await extractPaperMetadata(paperId));
              onNotice(t("details.rereadDone"), "info");
              await onLibraryChanged();
            }, "Unable to read the paper details from the PDF.")
          }
        >
          {t("details.reread")}
        </button>
        <button
          type="button"
          className="secondary-action"
          disabled={busy}
          onClick={() =>
            void run(async () => {
              const texts = Promise.all([
                formattedPapers([paperId], "html", preferences.uiLanguage),
                formattedPapers([paperId], "text", preferences.uiLanguage),
              ]).then(([html, text]) => ({ html: html.entries.join("\n"), text: text.entries.join("\n") }));
              await copyToClipboard(texts, true);
              onNotice(t("details.copied"), "info");
            }, "Unable to copy the citation.")
          }
        >
          {t("details.copyCitation")}
        </button>
        <button
          type="button"
          className="tertiary-action"
          disabled={busy}
          onClick={() =>
            void run(async () => {
              const key = assignCitationKeys([paperId]).then((keys) => keys[0] ?? "");
              await copyToClipboard(key.then((text) => ({ text })), false);
              onNotice(t("details.keyCopied", { key: await key }), "info");
            }, "Unable to copy the citation.")
          }
        >
          {t("details.copyKey")}
        </button>
      </div>
      <CitationKeyField paperId={paperId} onNotice={onNotice} />
    </section>
  );
}
