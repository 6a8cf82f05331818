// The model builder: a project's proposed models (built from its relationships by a strategy) or a paper's
// existing model (from its relationships and its card's existing-model field), listed with their versions;
// one opens in the diagram editor.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/errors";
import { useLanguage } from "../i18n/LanguageContext";
import type { LibraryPaper } from "../library/libraryTypes";
import { confirmWarning } from "../projects/projectCalls";
import type { ShowNotice } from "../shell/notice";
import { confirmDiscard, ModelBuilderCanvas } from "./ModelBuilderCanvas";
import { createModel, deleteModel, listModels, MODEL_STRATEGIES, type ModelRecord, type ModelSource, type ModelStrategy } from "./modelCalls";
import { ToolHeader } from "./ToolHead";
import { useProjectChoices } from "./useProjectChoices";
import "./modelBuilder.css";

const STRATEGY_LABEL = {
  conservative: "model.strategy.conservative",
  balanced: "model.strategy.balanced",
  exploratory: "model.strategy.exploratory",
} as const;

const STRATEGY_HINT = {
  conservative: "model.strategyHint.conservative",
  balanced: "model.strategyHint.balanced",
  exploratory: "model.strategyHint.exploratory",
} as const;

// "project:<id>" or "paper:<id>", as the select holds it.
function sourceOf(key: string): ModelSource | null {
  if (key.startsWith("project:")) return { projectId: key.slice(8) };
  if (key.startsWith("paper:")) return { paperId: key.slice(6) };
  return null;
}

interface ModelBuilderViewProps {
  papers: readonly LibraryPaper[];
  onChanged: () => Promise<void>;
  onNotice: ShowNotice;
}

export function ModelBuilderView(props: ModelBuilderViewProps) {
  const { t, tn } = useLanguage();
  const { onNotice, onChanged } = props;
  const [sourceKey, setSourceKey] = useState("");
  const projects =
    useProjectChoices(onNotice, t("notice.modelFailed"), (found) =>
      setSourceKey((current) => (current === "" && found[0] ? `project:${found[0].id}` : current)),
    ) ?? [];
  const [models, setModels] = useState<ModelRecord[]>([]);
  const [openId, setOpenId] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [strategy, setStrategy] = useState<ModelStrategy>("balanced");
  const [busy, setBusy] = useState(false);
  const dirty = useRef(false);
  const markDirty = useCallback((value: boolean) => {
    dirty.current = value;
  }, []);
  const source = sourceOf(sourceKey);
  const forPaper = source !== null && "paperId" in source;

  const refresh = useCallback(async () => {
    const current = sourceOf(sourceKey);
    if (current === null) {
      setModels([]);
      return;
    }
    try {
      setModels(await listModels(current));
    } catch (error) {
      onNotice(errorText(error, t("notice.modelFailed")), "error");
    }
  }, [sourceKey, onNotice, t]);

  useEffect(() => {
    setOpenId(null);
    void refresh();
  }, [refresh]);

  async function build() {
    if (source === null || !(await confirmDiscard(dirty.current, t))) return;
    setBusy(true);
    try {
      // A paper's model is named after the paper unless the researcher names it.
      const paperTitle = "paperId" in source ? props.papers.find((paper) => paper.id === source.paperId)?.title : undefined;
      const fallback = forPaper
        ? (paperTitle ?? t("model.defaultPaperName"))
        : t("model.defaultName", { strategy: t(STRATEGY_LABEL[strategy]) });
      const created = await createModel(source, name.trim() === "" ? fallback : name.trim(), forPaper ? null : strategy);
      setName("");
      await refresh();
      setOpenId(created.id);
      onNotice(t("model.created", { name: created.name }), "info");
      await onChanged();
    } catch (error) {
      onNotice(errorText(error, t("notice.modelCreateFailed")), "error");
    } finally {
      setBusy(false);
    }
  }

  async function remove(model: ModelRecord) {
    const confirmed = await confirmWarning(t("model.delete"), t("model.deleteConfirm", { name: model.name }), t("model.delete"), t("dialog.cancel"));
    if (!confirmed) return;
    try {
      await deleteModel(model.id);
      if (openId === model.id) setOpenId(null);
      await refresh();
      onNotice(t("model.deleted"), "info");
      await onChanged();
    } catch (error) {
      onNotice(errorText(error, t("notice.modelSaveFailed")), "error");
    }
  }

  const opened = models.find((model) => model.id === openId) ?? null;

  return (
    <section className="content-card model-builder" aria-label={t("intelligence.model")}>
      <ToolHeader title="intelligence.model" description="model.desc">
        <select
          value={sourceKey}
          aria-label={t("model.source")}
          onChange={(event) => {
            const next = event.target.value;
            void confirmDiscard(dirty.current, t).then((go) => {
              if (go) setSourceKey(next);
            });
          }}
        >
          <option value="">{t("model.chooseSource")}</option>
          <optgroup label={t("model.projects")}>
            {projects.map((project) => (
              <option key={project.id} value={`project:${project.id}`}>
                {project.title}
              </option>
            ))}
          </optgroup>
          <optgroup label={t("model.papers")}>
            {props.papers.map((paper) => (
              <option key={paper.id} value={`paper:${paper.id}`}>
                {paper.title}
              </option>
            ))}
          </optgroup>
        </select>
      </ToolHeader>

      {source !== null && (
        <div className="model-create">
          <input
            type="text"
            value={name}
            placeholder={t("model.name")}
            aria-label={t("model.name")}
            onChange={(event) => setName(event.target.value)}
          />
          {!forPaper && (
            <select value={strategy} aria-label={t("model.strategy")} onChange={(event) => setStrategy(event.target.value as ModelStrategy)}>
              {MODEL_STRATEGIES.map((value) => (
                <option key={value} value={value}>
                  {t(STRATEGY_LABEL[value])}
                </option>
              ))}
            </select>
          )}
          <button type="button" className="primary-action" disabled={busy} onClick={() => void build()}>
            {forPaper ? t("model.readExisting") : t("model.create")}
          </button>
          <p className="muted model-strategy-hint">{forPaper ? t("model.existingHint") : t(STRATEGY_HINT[strategy])}</p>
        </div>
      )}

      {source === null ? (
        <p className="muted">{t("model.noSource")}</p>
      ) : models.length === 0 ? (
        <p className="muted">{t("model.none")}</p>
      ) : (
        <ul className="model-list" aria-label={t("model.list")}>
          {models.map((model) => (
            <li key={model.id} className={model.id === openId ? "open" : ""}>
              <button
                type="button"
                className="model-open"
                onClick={() =>
                  void confirmDiscard(dirty.current && model.id !== openId, t).then((go) => {
                    if (go) setOpenId(model.id);
                  })
                }
                aria-pressed={model.id === openId}
              >
                <strong>{model.name}</strong>
                <small>
                  {model.strategy ? t(STRATEGY_LABEL[model.strategy]) : t("model.existing")} · {tn("model.versionCount", model.versionCount, { count: String(model.versionCount) })}
                </small>
              </button>
              <button type="button" className="tertiary-action" aria-label={t("model.deleteNamed", { name: model.name })} onClick={() => void remove(model)}>
                {t("model.delete")}
              </button>
            </li>
          ))}
        </ul>
      )}

      {opened && <ModelBuilderCanvas key={opened.id} model={opened} onSaved={() => void refresh()} onDirty={markDirty} onNotice={onNotice} />}
    </section>
  );
}
