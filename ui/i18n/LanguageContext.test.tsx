import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { LanguageProvider, useLanguage } from "./LanguageContext";
import { createLanguageStore } from "./languageStore";

// The bridge reads the page's window when loaded; the provider under test gets its store handed in.
vi.mock("../bridge", () => ({ inShell: false, invoke: vi.fn() }));

function Heading() {
  const { t, preferences } = useLanguage();
  return createElement("h1", { lang: preferences.uiLanguage }, t("card.evidence.page", { page: 2 }));
}

describe("LanguageProvider", () => {
  it("gives its children t in the stored interface language", () => {
    const store = createLanguageStore({
      storage: { getItem: (key) => (key === "quorvel.uiLanguage" ? "zh-Hant" : null), setItem: () => undefined },
      settings: { readLanguageSettings: vi.fn(), writeSetting: vi.fn() },
      inShell: false,
    });
    const html = renderToString(createElement(LanguageProvider, { store, children: createElement(Heading) }));
    expect(html).toBe('<h1 lang="zh-Hant">第 2 頁</h1>');
  });

  it("refuses useLanguage outside the provider with a message naming it", () => {
    expect(() => renderToString(createElement(Heading))).toThrow(/outside <LanguageProvider>/);
  });
});
