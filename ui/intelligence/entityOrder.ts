// The order of theories and variables in their tools: most used first (ties by name), or by name, names
// compared with the interface locale's collation.
export interface Ordered {
  name: string;
  paperCount: number;
}

export function sortByUse<T extends Ordered>(items: readonly T[], order: "use" | "name", locale: string): T[] {
  const collator = new Intl.Collator(locale, { sensitivity: "base", numeric: true });
  return [...items].sort(
    (a, b) => (order === "use" ? b.paperCount - a.paperCount : 0) || collator.compare(a.name, b.name),
  );
}
