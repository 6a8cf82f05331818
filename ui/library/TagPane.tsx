// The tag pane: every tag with the number of papers carrying it. A click shows only that tag's papers (a
// second click shows all again); Shift with the click adds the tag to those chosen, so the list shows the
// papers carrying all of them.
import { useLanguage } from "../i18n/LanguageContext";
import type { TagCount } from "./libraryTypes";

interface TagPaneProps {
  tags: readonly TagCount[];
  chosen: readonly string[];
  onChoose: (tagId: string, combine: boolean) => void;
  onClear: () => void;
}

export function TagPane(props: TagPaneProps) {
  const { t, preferences } = useLanguage();
  const format = new Intl.NumberFormat(preferences.uiLanguage);
  if (props.tags.length === 0) return null;
  return (
    <section className="rail-section tag-pane" aria-label={t("tags.title")}>
      <div className="rail-section-head">
        <h3>{t("tags.title")}</h3>
        {props.chosen.length > 0 && (
          <button type="button" className="text-button" onClick={props.onClear}>
            {t("tags.clear")}
          </button>
        )}
      </div>
      <div className="tag-cloud" title={t("tags.hint")}>
        {props.tags.map((tag) => {
          const on = props.chosen.includes(tag.id);
          return (
            <button
              key={tag.id}
              type="button"
              className={on ? "tag-filter on" : "tag-filter"}
              aria-pressed={on}
              aria-label={t("tags.filterLabel", { name: tag.name, count: format.format(tag.paperCount) })}
              onClick={(event) => props.onChoose(tag.id, event.shiftKey)}
            >
              <span className="tag-filter-name" title={tag.name}>
                {tag.name}
              </span>
              <span className="rail-count">{format.format(tag.paperCount)}</span>
            </button>
          );
        })}
      </div>
      <small className="muted">{t("tags.hint")}</small>
    </section>
  );
}
