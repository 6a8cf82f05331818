import { describe, expect, it } from "vitest";
import { extractionFailureText, removedFileNoticeKey } from "./extractionFailure";

describe("extraction failure reasons", () => {
  const cases: [string, string, string | null, ReturnType<typeof extractionFailureText>][] = [
    ["ready papers have nothing to retry", "ready", null, null],
    ["a failed paper without a stored reason", "failed", null, { key: "drawer.failureGeneric" }],
    ["the file is gone", "failed", "Unable to access file: No such file or directory (os error 2)", { key: "drawer.failureMissing" }],
    ["the file changed", "failed", "The PDF changed after import. Relink or re-import it before extraction.", { key: "drawer.failureChanged" }],
    ["the path became a link", "failed", "The Library path now leads through a symbolic link, which Quorvel does not follow for a Library file. Relink the paper to the PDF itself.", { key: "error.linkedPath" }],
    ["a damaged file", "failed", "Unable to parse PDF: cannot find startxref", { key: "drawer.failureUnreadable" }],
    ["a database failure", "failed", "PDF text extraction failed.", { key: "drawer.failureGeneric" }],
    ["pages of a partial paper", "partial", "Page 3: syntax error\nPage 17: bad font", { key: "drawer.failurePages", values: { pages: "3, 17" } }],
  ];
  it.each(cases)("%s", (_name, status, error, expected) => {
    expect(extractionFailureText(status, error)).toEqual(expected);
  });

  it("names a changed file after a removal apart from other failures", () => {
    expect(removedFileNoticeKey("The local PDF changed after import and was not deleted.")).toBe("drawer.removedFileChanged");
    expect(removedFileNoticeKey("Unable to delete the local PDF: Permission denied")).toBe("drawer.removedFileKept");
    expect(removedFileNoticeKey("This file system has no Trash; the PDF was not deleted.")).toBe("drawer.removedNoTrash");
    expect(removedFileNoticeKey("Unable to move the local PDF to the Trash: Permission denied")).toBe("drawer.removedFileKept");
  });
});
