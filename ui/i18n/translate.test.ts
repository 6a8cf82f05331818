import { describe, expect, it } from "vitest";
import { fillPlaceholders, localizeNotice, lookupText, translate, translatePlural, type MessageValues } from "./translate";
import { zhHans } from "./zhHans";

describe("fillPlaceholders", () => {
  const cases: { name: string; text: string; values: MessageValues; expected: string }[] = [
    { name: "same placeholder twice", text: "{n} of {n}", values: { n: 4 }, expected: "4 of 4" },
    { name: "zero is a value", text: "{count} items", values: { count: 0 }, expected: "0 items" },
    { name: "missing value stays as written", text: "{a} and {b}", values: { a: "x" }, expected: "x and {b}" },
    { name: "no values", text: "Page {page}", values: {}, expected: "Page {page}" },
    { name: "unused value changes nothing", text: "plain", values: { page: 2 }, expected: "plain" },
    {
      name: "a later entry applies to text inserted by an earlier one",
      text: "{a}",
      values: { a: "{b}", b: "B" },
      expected: "B",
    },
    {
      name: "an earlier entry never searches text inserted after it",
      text: "{b}",
      values: { a: "A", b: "{a}" },
      expected: "{a}",
    },
    {
      name: "a value holding its own placeholder is inserted once",
      text: "{a}-{a}",
      values: { a: "{a}" },
      expected: "{a}-{a}",
    },
    {
      name: "replacement patterns in values are literal",
      text: "Saved {name}",
      values: { name: "$& $1 $$" },
      expected: "Saved $& $1 $$",
    },
    { name: "names match whole braces only", text: "{page} {pages}", values: { page: 1 }, expected: "1 {pages}" },
  ];

  it.each(cases)("$name", ({ text, values, expected }) => {
    expect(fillPlaceholders(text, values)).toBe(expected);
  });
});

describe("lookupText", () => {
  it.each([
    { name: "the catalogue's own text", catalogue: zhHans, key: "nav.library", expected: "文献库" },
    { name: "English when the catalogue lacks the key", catalogue: {}, key: "nav.library", expected: "Library" },
    { name: "English when there is no catalogue", catalogue: undefined, key: "card.done", expected: "Done" },
    { name: "the key when no catalogue has it", catalogue: zhHans, key: "nav.nowhere", expected: "nav.nowhere" },
    { name: "inherited names are no entries", catalogue: zhHans, key: "toString", expected: "toString" },
  ])("$name", ({ catalogue, key, expected }) => {
    expect(lookupText(catalogue, key)).toBe(expected);
  });
});

describe("translate", () => {
  it("fills card.subtitle with version 3 and a counted text", () => {
    const verified = translatePlural("en", "card.verifiedCount", 1);
    expect(translate("en", "card.subtitle", { version: 3, verified })).toBe(
      "Research Card v3 · 1 verified evidence item · Saved locally",
    );
  });

  it.each([
    ["en", "Page 7"],
    ["zh-Hans", "第 7 页"],
    ["zh-Hant", "第 7 頁"],
  ] as const)("picks the %s catalogue", (language, expected) => {
    expect(translate(language, "card.evidence.page", { page: 7 })).toBe(expected);
  });

  it("gives Traditional the Simplified text of the keys it takes over", () => {
    expect(translate("zh-Hant", "language.zhHans")).toBe(zhHans["language.zhHans"]);
    expect(translate("zh-Hant", "drawer.cardTitle")).toBe("Research Card");
    expect(translate("zh-Hant", "account.credits")).toBe("AI 點數");
  });
});

describe("translatePlural", () => {
  it.each([
    ["en", 0, "0 pages"],
    ["en", 1, "1 page"],
    ["en", 2, "2 pages"],
    ["zh-Hans", 1, "1 页"],
    ["zh-Hant", 2, "2 頁"],
  ] as const)("%s, %i", (language, count, expected) => {
    expect(translatePlural(language, "library.pageCount", count)).toBe(expected);
  });

  it("fills the other placeholders beside the count", () => {
    expect(translatePlural("en", "library.hitPages", 2, { pages: "4, 7" })).toBe("pages 4, 7");
    expect(translatePlural("en", "library.hitPages", 1, { pages: "4" })).toBe("page 4");
  });
});

describe("localizeNotice", () => {
  it.each([
    { name: "a sentence of the screens", language: "zh-Hans", text: "Collection created locally.", expected: "已在本地创建合集。" },
    { name: "a refusal of the core", language: "zh-Hant", text: "Tag name cannot be empty.", expected: "標籤名稱不能為空。" },
    {
      name: "a sentence with an operating-system detail, both translated",
      language: "zh-Hans",
      text: "Unable to access file: No such file or directory (os error 2)",
      expected: "无法访问文件：没有该文件或目录",
    },
    {
      name: "an unknown detail stays as it came",
      language: "zh-Hant",
      text: "Unable to read PDF: xref damaged",
      expected: "無法讀取 PDF：xref damaged",
    },
    { name: "an unknown sentence stays as it came", language: "zh-Hans", text: "Something new.", expected: "Something new." },
    { name: "English is never rewritten", language: "en", text: "Tag name cannot be empty.", expected: "Tag name cannot be empty." },
  ] as const)("$name", ({ language, text, expected }) => {
    expect(localizeNotice(language, text)).toBe(expected);
  });
});
