// The bibliography file kept current for the collection in view (or the whole Library): bind it to a .bib or
// CSL JSON file chosen in the save dialog, see when it was last written or why it could not be, and stop.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../bridge/errors";
import { saveDialog } from "../bridge/services";
import { localizeCoreMessage } from "../i18n/coreMessages";
import { useLanguage } from "../i18n/LanguageContext";
import {
  bindCollectionBibliography,
  listBibliographyBindings,
  unbindCollectionBibliography,
  type BibliographyBinding,
} from "./citationCalls";
import type { ShowNotice } from "../shell/notice";
import "./citations.css";

interface BibliographyFileProps {
  collectionId: string | null;
  collectionName: string | null; // null: the Library
  onNotice: ShowNotice;
}

// The core writes within seconds of a change; the state shown is read again at this pace.
const REFRESH_MS = 4000;

const fileName = (path: string) => path.split("/").pop() ?? path;

export function BibliographyFile(props: BibliographyFileProps) {
  const { t, preferences } = useLanguage();
  const { collectionId, onNotice } = props;
  const [binding, setBinding] = useState<BibliographyBinding | null>(null);
  const [busy, setBusy] = useState(false);

  const refresh = useCallback(async () => {
    const all = await listBibliographyBindings();
    setBinding(all.find((one) => one.collectionId === collectionId) ?? null);
  }, [collectionId]);

  useEffect(() => {
    let current = true;
    const read = () => {
      if (current) refresh().catch(() => undefined);
    };
    read();
    const timer = window.setInterval(read, REFRESH_MS);
    return () => {
      current = false;
      window.clearInterval(timer);
    };
  }, [refresh]);

  async function bind() {
    setBusy(true);
    try {
      const chosen = await saveDialog({
        title: t("bibliography.bindTitle"),
        defaultName: "references.bib",
        filters: [
          { name: t("citations.bibtex"), extensions: ["bib"] },
          { name: t("citations.csl"), extensions: ["json"] },
        ],
      });
      if (chosen === null) return;
      const json = chosen.toLowerCase().endsWith(".json");
      const path = json || chosen.toLowerCase().endsWith(".bib") ? chosen : `${chosen}.bib`;
      const bound = await bindCollectionBibliography(collectionId, path, json ? "csl-json" : "bibtex");
      setBinding(bound);
      onNotice(t("bibliography.bound", { file: fileName(path) }), "info");
    } catch (error) {
      onNotice(errorText(error, "Unable to keep the bibliography file current."), "error");
    } finally {
      setBusy(false);
    }
  }

  async function unbind() {
    setBusy(true);
    try {
      await unbindCollectionBibliography(collectionId);
      setBinding(null);
      onNotice(t("bibliography.unbound"), "info");
    } catch (error) {
      onNotice(errorText(error, "Unable to keep the bibliography file current."), "error");
    } finally {
      setBusy(false);
    }
  }

  const scope = props.collectionName ?? t("bibliography.library");
  if (binding === null) {
    return (
      <button type="button" className="tertiary-action" disabled={busy} onClick={() => void bind()}
        title={t("bibliography.bindHint", { scope })}>
        {t("bibliography.bind")}
      </button>
    );
  }
  const problem =
    binding.lastError === null ? null : localizeCoreMessage(preferences.uiLanguage, binding.lastError, t("notice.bindFailed"));
  const written =
    binding.lastWrittenAt === null
      ? null
      : new Date(binding.lastWrittenAt).toLocaleTimeString(preferences.uiLanguage, { hour: "2-digit", minute: "2-digit" });
  return (
    <span
      className={problem === null ? "bibliography-file" : "bibliography-file failed"}
      title={problem?.detail === null || problem === null ? binding.path : `${binding.path}\n${problem.detail}`}
    >
      <span role="status">
        {problem === null
          ? t("bibliography.keptIn", { file: fileName(binding.path), time: written ?? "—" })
          : t("bibliography.failed", { file: fileName(binding.path), reason: problem.text.replace(/[.。]$/u, "") })}
      </span>
      <button type="button" className="tertiary-action" disabled={busy} onClick={() => void unbind()}>
        {t("bibliography.unbind")}
      </button>
    </span>
  );
}
