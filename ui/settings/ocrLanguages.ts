// The recognition languages as Settings shows them: every model the core has, the chosen ones first in their
// order, and the value the core stores for a choice ("chi_sim+eng").
export const OCR_MODELS = ["eng", "chi_sim", "chi_tra"] as const;
export type OcrModel = (typeof OCR_MODELS)[number];

export interface OcrRow {
  model: OcrModel;
  chosen: boolean;
}

// The chosen models in their order, then the others in the core's order. Unknown names are left out.
export function ocrRows(chosen: readonly string[]): OcrRow[] {
  const picked = chosen.filter((code): code is OcrModel => (OCR_MODELS as readonly string[]).includes(code));
  const unique = [...new Set(picked)];
  return [
    ...unique.map((model) => ({ model, chosen: true })),
    ...OCR_MODELS.filter((model) => !unique.includes(model)).map((model) => ({ model, chosen: false })),
  ];
}

// The row moved one place up (-1) or down (+1); the ends stay put.
export function moveRow(rows: readonly OcrRow[], index: number, step: -1 | 1): OcrRow[] {
  const target = index + step;
  if (target < 0 || target >= rows.length) return [...rows];
  const next = [...rows];
  const moving = next[index];
  const other = next[target];
  if (moving === undefined || other === undefined) return next;
  next[index] = other;
  next[target] = moving;
  return next;
}

// What the core stores: the chosen models in the order shown.
export function ocrSetting(rows: readonly OcrRow[]): string {
  return rows
    .filter((row) => row.chosen)
    .map((row) => row.model)
    .join("+");
}
