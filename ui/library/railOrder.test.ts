import { describe, expect, it } from "vitest";
import type { CollectionSummary } from "./libraryTypes";
import { railOrder } from "./railOrder";

const entry = (id: string, parentId: string | null, kind: "collection" | "folder" = "collection"): CollectionSummary => ({
  id,
  parentId,
  name: id,
  kind,
  paperCount: 0,
});

describe("railOrder", () => {
  it.each([
    { name: "flat list keeps its order", list: [entry("a", null), entry("b", null)], shown: ["a:0", "b:0"] },
    {
      name: "entries of a folder come right under it, nested deeper",
      list: [entry("c", "f"), entry("f", null, "folder"), entry("x", null), entry("g", "f", "folder"), entry("d", "g")],
      shown: ["f:0", "c:1", "g:1", "d:2", "x:0"],
    },
    { name: "an unknown folder counts as the top level", list: [entry("a", "gone")], shown: ["a:0"] },
  ])("$name", ({ list, shown }) => {
    expect(railOrder(list).map(({ collection, depth }) => `${collection.id}:${depth}`)).toEqual(shown);
  });
});
