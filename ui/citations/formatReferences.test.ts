// The formatter over the shipped styles and locales: each kind of entry the Library holds keeps what a
// reader needs in every style, styles keep their own order and language, and the three outputs are whole.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  formatReferences,
  htmlDocument,
  localeForInterface,
  styleDefaultLocale,
  type CslItem,
  type StyleSources,
} from "./formatReferences";

const SHIPPED = join(import.meta.dirname, "..", "..", "app", "bibliography");
const style = (name: string) => readFileSync(join(SHIPPED, "styles", `${name}.csl`), "utf8");
const localeXml = (tag: string) => readFileSync(join(SHIPPED, "locales", `locales-${tag}.xml`), "utf8");

function sources(name: string): StyleSources {
  const known = new Set(["en-US", "zh-CN", "zh-TW"]);
  return {
    style: style(name),
    locale: (tag) => (known.has(tag) ? localeXml(tag) : null),
    fallbackLocale: localeXml("en-US"),
  };
}

// Entries in the shape export_citations gives them (see app/metadata/citations.cpp).
const ENTRIES: Record<string, CslItem> = {
  oneAuthor: {
    id: "novak2019reliance",
    type: "article-journal",
    title: "Reliance on automation at work",
    author: [{ family: "Novák", given: "Jan" }],
    issued: { "date-parts": [[2019]] },
    "container-title": "Journal of Trust Research",
    volume: "12",
    issue: "3",
    page: "45-67",
    DOI: "10.5555/jtr.2019.045",
  },
  manyAuthors: {
    id: "garcia2021deep",
    type: "paper-conference",
    title: "Deep learning for retrieval",
    author: [
      { family: "García", given: "Ana" },
      { family: "Zhang", given: "Wei" },
      { family: "Berg", given: "Eva" },
      { family: "Rossi", given: "Maria" },
      { family: "Okafor", given: "Chidi" },
    ],
    issued: { "date-parts": [[2021]] },
    "container-title": "Proceedings of the Conference on Retrieval",
  },
  corporate: {
    id: "ctexorg2018ctex",
    type: "article",
    title: "CTeX FAQ",
    author: [{ literal: "CTEX.ORG" }],
    issued: { "date-parts": [[2018]] },
    URL: "https://ctex.org/faq",
  },
  noAuthor: {
    id: "paperxecjk",
    type: "article",
    title: "xeCJK 宏包",
    language: "zh",
    issued: { "date-parts": [[2020]] },
  },
  chineseNames: {
    id: "paper2022",
    type: "article-journal",
    title: "基于深度学习的检索",
    author: [{ literal: "张伟" }, { literal: "李娜" }, { literal: "王芳" }, { literal: "刘洋" }],
    issued: { "date-parts": [[2022]] },
    "container-title": "计算机学报",
    volume: "45",
    page: "1-20",
    language: "zh",
  },
  noYear: {
    id: "rossiattention",
    type: "article-journal",
    title: "Attention in BERT",
    author: [{ family: "Rossi", given: "Maria" }],
    "container-title": "Journal of AI",
  },
};

const STYLES = ["apa", "ieee", "china-national-standard-gb-t-7714-2015-numeric"] as const;

// What must be in each entry whatever the style: its title, its first author's name as printed (family
// names may be set in capitals), its year and its venue.
function needs(item: CslItem): string[] {
  const parts = [item.title ?? ""];
  const authors = (item.author as { family?: string; literal?: string }[] | undefined) ?? [];
  const first = authors[0];
  if (first !== undefined) parts.push(first.literal ?? first.family ?? "");
  const year = (item.issued as { "date-parts": number[][] } | undefined)?.["date-parts"][0]?.[0];
  if (year !== undefined) parts.push(String(year));
  if (typeof item["container-title"] === "string") parts.push(item["container-title"]);
  if (typeof item.volume === "string") parts.push(item.volume);
  return parts;
}

const lower = (text: string) => text.toLocaleLowerCase("en");

describe("formatted references", () => {
  const cases = STYLES.flatMap((name) => Object.entries(ENTRIES).map(([kind, item]) => [name, kind, item] as const));
  it.each(cases)("%s keeps what a reader needs of the %s entry", (name, _kind, item) => {
    const [entry] = formatReferences([item], sources(name), "en-US", "text").entries;
    expect(entry).toBeDefined();
    for (const part of needs(item)) expect(lower(entry ?? "")).toContain(lower(part));
  });

  it("GB/T 7714 writes Chinese entries by its rules: three names then 等, and the [J] type mark", () => {
    const [entry] = formatReferences([ENTRIES.chineseNames!], sources("china-national-standard-gb-t-7714-2015-numeric"), "en-US", "text").entries;
    expect(entry).toBe("[1] 张伟, 李娜, 王芳, 等. 基于深度学习的检索[J]. 计算机学报, 2022, 45: 1-20.");
  });

  it("an entry without a year says so in the style's words", () => {
    const [apa] = formatReferences([ENTRIES.noYear!], sources("apa"), "en-US", "text").entries;
    expect(apa).toContain("(n.d.)");
    const [chinese] = formatReferences([ENTRIES.noYear!], sources("apa"), "zh-CN", "text").entries;
    expect(chinese).not.toContain("(n.d.)");
  });

  it("keeps each style's order: APA by author, IEEE and GB/T numeric as the papers were given", () => {
    const items = [ENTRIES.noYear!, ENTRIES.oneAuthor!, ENTRIES.manyAuthors!];
    const first = (name: string) => formatReferences(items, sources(name), "en-US", "text").entries.map((entry) => entry.slice(0, 12));
    expect(first("apa").map((entry) => entry.split(",")[0])).toEqual(["García", "Novák", "Rossi"]);
    const ieee = formatReferences(items, sources("ieee"), "en-US", "text").entries;
    expect(ieee[0]).toContain("Attention in BERT");
    expect(ieee[2]).toContain("Deep learning for retrieval");
  });

  it("writes HTML, RTF and plain text documents of the same entries", () => {
    const items = [ENTRIES.oneAuthor!, ENTRIES.chineseNames!];
    const html = formatReferences(items, sources("apa"), "en-US", "html");
    expect(html.entries).toHaveLength(2);
    expect(html.entries[0]).toMatch(/^<div class="csl-entry">.*<i>Journal of Trust Research<\/i>/s);
    expect(html.document.startsWith('<div class="csl-bib-body">')).toBe(true);
    // A numbered entry pastes as one paragraph: its number and text inline.
    const [numbered] = formatReferences([ENTRIES.oneAuthor!], sources("ieee"), "en-US", "html").entries;
    expect(numbered).toMatch(/^<div class="csl-entry">\s*<span class="csl-left-margin">\[1\]<\/span> <span class="csl-right-inline">.*Novák.*<\/span>\s*<\/div>$/s);
    expect(htmlDocument(html.document, "A <b> title", "en")).toContain("<title>A &lt;b&gt; title</title>");

    const rtf = formatReferences(items, sources("apa"), "en-US", "rtf").document;
    expect(rtf.startsWith("{\\rtf1")).toBe(true);
    expect(rtf.trimEnd().endsWith("}")).toBe(true);
    // Non-ASCII as RTF Unicode escapes, so any word processor reads it: 张 is U+5F20 (24352).
    expect(rtf).toContain("\\u24352");
    expect([...rtf].every((c) => c.charCodeAt(0) < 128)).toBe(true);

    const text = formatReferences(items, sources("apa"), "en-US", "text").document;
    expect(text.split("\n").filter((line) => line !== "")).toHaveLength(2);
    expect(text).not.toContain("<");
  });

  it("reads a style's own locale and the interface's", () => {
    expect(styleDefaultLocale(style("china-national-standard-gb-t-7714-2015-numeric"))).toBe("zh-CN");
    expect(styleDefaultLocale(style("apa"))).toBeNull();
    expect(["en", "zh-Hans", "zh-Hant"].map(localeForInterface)).toEqual(["en-US", "zh-CN", "zh-TW"]);
    expect(formatReferences([], sources("apa"), "en-US", "html")).toEqual({ entries: [], document: "" });
  });
});
