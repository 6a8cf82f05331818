import type { CollectionSummary } from "./libraryTypes";

// Folders first come with their entries right under them; an entry whose folder is unknown is top level.
export function railOrder(collections: readonly CollectionSummary[]): { collection: CollectionSummary; depth: number }[] {
  const known = new Set(collections.map((collection) => collection.id));
  const ordered: { collection: CollectionSummary; depth: number }[] = [];
  const seen = new Set<string>();
  const visit = (parent: string | null, depth: number) => {
    for (const collection of collections) {
      const own = collection.parentId !== null && known.has(collection.parentId) ? collection.parentId : null;
      if (own !== parent || seen.has(collection.id)) continue;
      seen.add(collection.id);
      ordered.push({ collection, depth });
      visit(collection.id, depth + 1);
    }
  };
  visit(null, 0);
  // Entries whose folders lead round in a circle are still listed, at the top level.
  for (const collection of collections) if (!seen.has(collection.id)) ordered.push({ collection, depth: 0 });
  return ordered;
}
