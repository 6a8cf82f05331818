import { describe, expect, test } from "vitest";
import { moveRow, ocrRows, ocrSetting } from "./ocrLanguages";

describe("recognition languages in Settings", () => {
  test.each([
    ["the core's default for English", ["eng", "chi_sim", "chi_tra"], "eng+chi_sim+chi_tra"],
    ["Chinese first", ["chi_tra", "eng"], "chi_tra+eng"],
    ["an unknown model and a repeat left out", ["chi_sim", "fra", "chi_sim"], "chi_sim"],
  ])("%s", (_name, chosen, stored) => {
    const rows = ocrRows(chosen);
    expect(rows.map((row) => row.model).sort()).toEqual(["chi_sim", "chi_tra", "eng"]);
    expect(ocrSetting(rows)).toBe(stored);
  });

  test("moving a row changes the order stored, and the ends stay put", () => {
    const rows = ocrRows(["eng", "chi_sim"]);
    expect(ocrSetting(moveRow(rows, 1, -1))).toBe("chi_sim+eng");
    expect(moveRow(rows, 0, -1)).toEqual(rows);
    expect(moveRow(rows, 2, 1)).toEqual(rows);
    // An unchosen model moved above a chosen one is still not stored.
    expect(ocrSetting(moveRow(rows, 2, -1))).toBe("eng+chi_sim");
  });
});
