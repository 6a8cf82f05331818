import { describe, expect, it } from "vitest";
import { describeNotice, localizeCoreMessage } from "./coreMessages";
import type { UiLanguage } from "./preferences";

const KEYRING =
  "The system credential store is not available. Unlock or start your keyring (Secret Service) and try again.";

describe("localizeCoreMessage", () => {
  it.each<{ name: string; language: UiLanguage; text: string; shown: string; detail: string | null }>([
    { name: "English keeps the sentence", language: "en", text: "Tesseract crashed", shown: "Tesseract crashed", detail: null },
    {
      name: "a known sentence is translated",
      language: "zh-Hans",
      text: KEYRING,
      shown: "系统凭据存储不可用。请解锁或启动密钥环（Secret Service）后重试。",
      detail: null,
    },
    {
      name: "a known sentence in Traditional",
      language: "zh-Hant",
      text: KEYRING,
      shown: "系統憑證儲存區無法使用。請解鎖或啟動金鑰圈（Secret Service）後再試一次。",
      detail: null,
    },
    {
      name: "a known detail is translated in place",
      language: "zh-Hans",
      text: "Unable to access file: Permission denied (os error 13)",
      shown: "无法访问文件：没有权限",
      detail: null,
    },
    {
      name: "an unknown detail is set aside and its separator dropped",
      language: "zh-Hant",
      text: "Unable to read PDF: stream ended early",
      shown: "無法讀取 PDF",
      detail: "stream ended early",
    },
    {
      name: "an unknown sentence stands under the lead",
      language: "zh-Hans",
      text: "Recognition helper exited with status 3.",
      shown: "无法读取此文件",
      detail: "Recognition helper exited with status 3.",
    },
  ])("$name", ({ language, text, shown, detail }) => {
    expect(localizeCoreMessage(language, text, "无法读取此文件")).toEqual({ text: shown, detail });
  });
});

describe("describeNotice", () => {
  const leads = new Map([["Recognition helper exited with status 3.", "Unable to import PDFs."]]);
  const lead = (text: string) => leads.get(text);

  it.each<{ name: string; language: UiLanguage; text: string; shown: string; detail: string | null }>([
    {
      name: "a core sentence no catalogue knows stands under its action's lead",
      language: "zh-Hans",
      text: "Recognition helper exited with status 3.",
      shown: "无法导入 PDF。",
      detail: "Recognition helper exited with status 3.",
    },
    {
      name: "the same in English is shown as it came",
      language: "en",
      text: "Recognition helper exited with status 3.",
      shown: "Recognition helper exited with status 3.",
      detail: null,
    },
    {
      name: "a screen's text already in the interface language is left alone",
      language: "zh-Hant",
      text: "已在本機建立資料夾。",
      shown: "已在本機建立資料夾。",
      detail: null,
    },
    { name: "a catalogue sentence is translated", language: "zh-Hant", text: "Folder created locally.", shown: "已在本機建立資料夾。", detail: null },
    {
      name: "the PDF library's own sentence is known",
      language: "zh-Hans",
      text: "Unable to open PDF: Invalid PDF structure.",
      shown: "无法打开 PDF：PDF 结构无效。",
      detail: null,
    },
  ])("$name", ({ language, text, shown, detail }) => {
    expect(describeNotice(language, text, lead)).toEqual({ text: shown, detail });
  });
});
