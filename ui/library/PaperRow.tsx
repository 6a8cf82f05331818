// One paper of the list: favourite star, PDF badge, the summary that opens the reader, and on the right the
// note count, the extraction chip, the reading status (or "Relink PDF" when the file is gone, or "Password
// needed" for a PDF that opens only with its password) and the actions.
import { memo } from "react";
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey } from "../i18n/en";
import type { LibraryPaper, ReadingStatus } from "./libraryTypes";
import { folderName } from "./paperFilters";

export const STATUS_LABEL: Record<ReadingStatus, MessageKey> = {
  to_read: "library.toRead",
  reading: "library.reading",
  read: "library.read",
};

export interface PaperActions {
  onToggleFavorite: (paper: LibraryPaper) => void;
  onOpen: (paper: LibraryPaper) => void;
  onRelink: (paper: LibraryPaper) => void;
  onManage: (paper: LibraryPaper) => void;
  onOpenCard: (paper: LibraryPaper) => void;
  onSelect: (paper: LibraryPaper) => void;
}

// The line under the title: the authors, else the file name, else "Authors not extracted"; then the year.
export function bylineOf(paper: LibraryPaper, authorsMissing: string): string {
  const who = paper.authors.length > 0 ? paper.authors.join(", ") : paper.filename ? paper.filename : authorsMissing;
  return paper.year !== null ? `${who} · ${paper.year}` : who;
}

function ExtractionChip(props: { paper: LibraryPaper }) {
  const { t, tn } = useLanguage();
  const { paper } = props;
  if (paper.passwordProtected && paper.textIndexConsentedAt) {
    return <span className="chip green">{t("library.protectedIndexed")}</span>;
  }
  if (paper.ocrProgress) {
    return (
      <span className="chip amber">
        {t("library.ocrRunning", { done: paper.ocrProgress.done, total: paper.ocrProgress.total })}
      </span>
    );
  }
  if (paper.ocrStatus === "pending") return <span className="chip amber">{t("library.ocrPending")}</span>;
  if (paper.ocrStatus === "failed") return <span className="chip red">{t("library.ocrFailed")}</span>;
  if (paper.extractionStatus === "ocr_required") return <span className="chip amber">{t("library.ocr")}</span>;
  if (paper.extractionStatus === "failed") return <span className="chip red">{t("library.extractionFailed")}</span>;
  // No page at all: the reader cannot open it either.
  if (paper.pageCount === 0) return <span className="chip red">{t("library.cannotRead")}</span>;
  if (paper.pageCount !== null) {
    return <span className="chip green">{tn("library.pageCount", paper.pageCount)}</span>;
  }
  return null;
}

export const PaperRow = memo(function PaperRow(props: { paper: LibraryPaper; actions: PaperActions; selected: boolean }) {
  const { t, tn } = useLanguage();
  const { paper, actions } = props;
  // A PDF that needs a password and whose text the researcher has not chosen to index.
  const needsPassword = paper.passwordProtected === true && !paper.textIndexConsentedAt;
  return (
    <article className="paper-row">
      <input
        type="checkbox"
        className="paper-select"
        aria-label={t("library.selectPaper", { title: paper.title })}
        checked={props.selected}
        onChange={() => actions.onSelect(paper)}
      />
      <button
        type="button"
        className={paper.favorite ? "star-button on" : "star-button"}
        aria-label={t(paper.favorite ? "library.removeFavorite" : "library.addFavorite")}
        aria-pressed={paper.favorite}
        onClick={() => actions.onToggleFavorite(paper)}
      >
        ★
      </button>
      <span className="pdf-badge" aria-hidden="true">
        PDF
      </span>
      <button type="button" className="paper-summary" onClick={() => actions.onOpen(paper)}>
        <strong className="paper-title" title={paper.title}>
          {paper.title}
        </strong>
        <span className="paper-byline" title={bylineOf(paper, t("library.authorsMissing"))}>
          {bylineOf(paper, t("library.authorsMissing"))}
        </span>
        {paper.folder != null && paper.watchedFolder != null && (
          <span className="paper-folder" title={paper.folder}>
            {t("library.inFolder", { folder: folderName(paper.folder) })}
          </span>
        )}
        {paper.tags.length > 0 && (
          <span className="tag-list">
            {paper.tags.map((tag) => (
              <span key={tag.id} className="tag-pill" title={tag.name}>
                {tag.name}
              </span>
            ))}
          </span>
        )}
      </button>
      <div className="paper-meta">
        {paper.noteCount > 0 && <span className="note-count">{tn("library.noteCount", paper.noteCount)}</span>}
        {!needsPassword ? (
          <ExtractionChip paper={paper} />
        ) : (
          paper.fileState !== "available" && <span className="chip amber">{t("library.passwordNeeded")}</span>
        )}
        {paper.fileState !== "available" ? (
          <button type="button" className="relink-button" onClick={() => actions.onRelink(paper)}>
            {t("library.relink")}
          </button>
        ) : needsPassword ? (
          // Like Relink, the state and the way out in one, in place of the reading status: the reader asks.
          <button
            type="button"
            className="password-button"
            title={t("library.enterPassword")}
            onClick={() => actions.onOpen(paper)}
          >
            {t("library.passwordNeeded")}
          </button>
        ) : (
          <span className="chip grey">{t(STATUS_LABEL[paper.readingStatus])}</span>
        )}
        <button type="button" className="tertiary-action" onClick={() => actions.onManage(paper)}>
          {t("library.manage")}
        </button>
        <button type="button" className="secondary-action" onClick={() => actions.onOpenCard(paper)}>
          {t("library.card")}
        </button>
      </div>
    </article>
  );
});
