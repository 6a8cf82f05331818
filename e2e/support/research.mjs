// Helpers of the research suites (matrix, gap finder, model builder): bridge calls that must succeed, a run
// of papers imported under titles the suite knows, and a page opened in one interface language.
import assert from "node:assert/strict";
import { openPage } from "./shell.mjs";

// A bridge call that fails the test unless it answers 200; gives the answer's body.
export async function callOk(shell, name, args) {
  const answer = await shell.call(name, args);
  assert.equal(answer.status, 200, `${name}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

// Imports the PDFs and gives the Library's papers whose titles start with titlePrefix: one for each file.
export async function importTitled(shell, files, titlePrefix) {
  assert.equal((await callOk(shell, "import_pdf_files", { paths: files })).imported, files.length);
  const listed = (await callOk(shell, "list_library_papers", { limit: 500 })).filter((paper) => paper.title.startsWith(titlePrefix));
  assert.equal(listed.length, files.length);
  return listed;
}

// A page of the shell in the language chosen in Settings: the stored setting, not a choice the browser kept.
export async function openInLanguage(browser, shell, language, size) {
  await callOk(shell, "write_setting", { key: "ui_language", value: language });
  const opened = await openPage(browser, shell.inShellUrl(), size);
  await opened.page.evaluate(() => localStorage.removeItem("quorvel.uiLanguage"));
  await opened.page.reload();
  await opened.page.locator(`html[lang='${language}']`).waitFor();
  return opened;
}
