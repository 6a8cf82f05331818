import { describe, expect, test } from "vitest";
import { importProgressCounts, importSummaryDetail, importSummaryLine, type ImportSummary } from "./importSummary";

const none: ImportSummary = { imported: 0, duplicates: 0, indexedPages: 0, ocrRequired: 0, extractionFailed: 0, failed: [] };

describe("importSummaryLine", () => {
  const cases: Array<{ name: string; summary: Partial<ImportSummary>; line: string }> = [
    { name: "two new, one duplicate", summary: { imported: 2, duplicates: 1, indexedPages: 20 }, line: "2 imported · 1 already in Library · 20 pages indexed" },
    { name: "nothing new still starts with the count", summary: { duplicates: 3 }, line: "0 imported · 3 already in Library" },
    { name: "nothing at all", summary: {}, line: "0 imported" },
    { name: "OCR wording follows the count", summary: { imported: 2, ocrRequired: 2 }, line: "2 imported · 2 need OCR" },
    { name: "nineteen need OCR", summary: { imported: 19, ocrRequired: 19 }, line: "19 imported · 19 need OCR" },
    {
      name: "every part in order; only the first failure's text",
      summary: {
        imported: 1,
        duplicates: 1,
        indexedPages: 4,
        ocrRequired: 1,
        extractionFailed: 1,
        failed: [
          { path: "/a.pdf", error: "The file is not a PDF." },
          { path: "/b.pdf", error: "Permission denied" },
        ],
      },
      line: "1 imported · 1 already in Library · 4 pages indexed · 1 needs OCR · 1 extraction failed · 2 failed: a.pdf (The file is not a PDF.); b.pdf (Permission denied)",
    },
    { name: "one page in the singular", summary: { imported: 1, indexedPages: 1 }, line: "1 imported · 1 page indexed" },
    {
      name: "the first three failures are named by file, the rest counted",
      summary: {
        failed: ["/x/one.txt", "C:\\papers\\two.txt", "/x/three.txt", "/x/four.txt", "/x/five.txt"].map((path) => ({
          path,
          error: "Only PDF files can be imported.",
        })),
      },
      line: "0 imported · 5 failed: one.txt (Only PDF files can be imported.); two.txt (Only PDF files can be imported.); three.txt (Only PDF files can be imported.); and 2 more",
    },
    {
      name: "a paper kept without its DOI is counted after the failures of extraction",
      summary: { imported: 2, extractionFailed: 1, doiDuplicates: [{ path: "/copy.pdf", message: "The DOI belongs to another paper." }] },
      line: "2 imported · 1 extraction failed · 1 kept without a DOI another paper has",
    },
    { name: "a cancelled import says so, then what was done", summary: { imported: 3, indexedPages: 9, cancelled: true }, line: "Import cancelled. 3 imported · 9 pages indexed" },
  ];
  test.each(cases)("$name", ({ summary, line }) => {
    expect(importSummaryLine({ ...none, ...summary })).toBe(line);
  });

  test.each([
    ["zh-Hans", "已导入 1 篇 · 已索引 1 页 · 1 个失败：a.txt（只能导入 PDF 文件。）"],
    ["zh-Hant", "已匯入 1 篇 · 已索引 1 頁 · 1 個失敗：a.txt（只能匯入 PDF 檔案。）"],
  ] as const)("in %s, with the core's reason translated", (language, line) => {
    const summary = { ...none, imported: 1, indexedPages: 1, failed: [{ path: "/a.txt", error: "Only PDF files can be imported." }] };
    expect(importSummaryLine(summary, language)).toBe(line);
  });
});

describe("a failure whose reason no catalogue knows", () => {
  const summary: ImportSummary = {
    ...none,
    imported: 1,
    failed: [
      { path: "/papers/broken.pdf", error: "Unable to parse PDF: xref table damaged at offset 812" },
      { path: "/papers/odd.pdf", error: "Tesseract exited with status 3" },
      { path: "/papers/gone.pdf", error: "Unable to access file: No such file or directory (os error 2)" },
    ],
  };
  test.each([
    {
      language: "en",
      line: "1 imported · 3 failed: broken.pdf (Unable to parse PDF: xref table damaged at offset 812); odd.pdf (Tesseract exited with status 3); gone.pdf (Unable to access file: No such file or directory (os error 2))",
      detail: null,
    },
    {
      language: "zh-Hans",
      line: "已导入 1 篇 · 3 个失败：broken.pdf（无法解析 PDF）; odd.pdf（无法读取此文件）; gone.pdf（无法访问文件：没有该文件或目录）",
      detail: "broken.pdf: xref table damaged at offset 812\nodd.pdf: Tesseract exited with status 3",
    },
  ] as const)("in $language the line reads in the language and the core's words are the detail", ({ language, line, detail }) => {
    expect(importSummaryLine(summary, language)).toBe(line);
    expect(importSummaryDetail(summary, language)).toBe(detail);
  });
});

describe("importProgressCounts", () => {
  const progress = { filesInspected: 0, filesTotal: 0, filesProcessed: 0, currentFile: null, papersWritten: 0, pagesIndexed: 0 };
  test("nothing to count before the files are inspected", () => {
    expect(importProgressCounts(null)).toBeNull();
    expect(importProgressCounts(progress)).toBeNull();
  });
  test("files done out of the files to import, never past the total", () => {
    expect(importProgressCounts({ ...progress, filesTotal: 412, filesProcessed: 37 })).toEqual({ done: 37, total: 412 });
    expect(importProgressCounts({ ...progress, filesTotal: 2, filesProcessed: 3 })).toEqual({ done: 2, total: 2 });
  });
});
