// The Projects screen: what project workspaces will be, and the principles they follow. No controls yet.
import { useLanguage } from "../i18n/LanguageContext";
import type { MessageKey } from "../i18n/en";
import "./projects.css";

const PRINCIPLES: ReadonlyArray<{ number: string; text: MessageKey }> = [
  { number: "01", text: "projects.p1" },
  { number: "02", text: "projects.p2" },
  { number: "03", text: "projects.p3" },
];

export function ProjectsView() {
  const { t } = useLanguage();
  return (
    <section className="content-card projects-card">
      <div>
        <p className="feature-kicker">{t("projects.kicker")}</p>
        <h2 className="projects-title">{t("projects.title")}</h2>
        <p className="projects-desc">{t("projects.desc")}</p>
      </div>
      <ol className="projects-principles">
        {PRINCIPLES.map((principle) => (
          <li key={principle.number}>
            <span className="principle-number">{principle.number}</span>
            <span>{t(principle.text)}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}
