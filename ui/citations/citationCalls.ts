// The core's citation commands: styles and locales by name, the Settings choice, keys, saved bibliographies
// and bound bibliography files. Styles and locales are read once per run.
import { invoke } from "../bridge";
import { exportCitations } from "../library/libraryCalls";
import type { CslItem } from "./formatReferences";

export interface StyleText {
  name: string;
  xml: string;
  shipped: boolean;
}

export interface CitationSettings {
  style: string;
  locale: string | null;
}

export type BoundFormat = "bibtex" | "csl-json";

export interface BibliographyBinding {
  id: string;
  collectionId: string | null;
  collectionName: string;
  path: string;
  format: BoundFormat;
  lastWrittenAt: string | null;
  lastError: string | null;
}

const styles = new Map<string, Promise<StyleText>>();
const locales = new Map<string, Promise<StyleText>>();

function cached(store: Map<string, Promise<StyleText>>, name: string, read: () => Promise<StyleText>) {
  let found = store.get(name);
  if (found === undefined) {
    found = read();
    // A failed read is not kept, so a style installed later is found.
    found.catch(() => store.delete(name));
    store.set(name, found);
  }
  return found;
}

export function readCitationStyle(name: string): Promise<StyleText> {
  return cached(styles, name, () => invoke<StyleText>("read_citation_style", { name }));
}

export function readCitationLocale(name: string): Promise<StyleText> {
  return cached(locales, name, () => invoke<StyleText>("read_citation_locale", { name }));
}

export function listCitationStyles(): Promise<string[]> {
  return invoke<string[]>("list_citation_styles");
}

export function readCitationSettings(): Promise<CitationSettings> {
  return invoke<CitationSettings>("read_citation_settings");
}

export function writeCitationSetting(key: "citation_style" | "citation_locale", value: string | null) {
  return invoke<null>("write_setting", { key, value });
}

// The papers as CSL JSON, each with its stored citation key as id (given now to papers without one).
export async function cslItems(paperIds: readonly string[]): Promise<CslItem[]> {
  const text = await exportCitations([...paperIds], "csl-json");
  return JSON.parse(text) as CslItem[];
}

export function assignCitationKeys(paperIds: readonly string[]): Promise<string[]> {
  return invoke<string[]>("assign_citation_keys", { paperIds: [...paperIds] });
}

export function saveBibliography(path: string, text: string): Promise<null> {
  return invoke<null>("save_bibliography", { path, text });
}

export function listBibliographyBindings(): Promise<BibliographyBinding[]> {
  return invoke<BibliographyBinding[]>("list_bibliography_bindings");
}

export function bindCollectionBibliography(collectionId: string | null, path: string, format: BoundFormat) {
  return invoke<BibliographyBinding>("bind_collection_bibliography", { collectionId, path, format });
}

export function unbindCollectionBibliography(collectionId: string | null): Promise<boolean> {
  return invoke<boolean>("unbind_collection_bibliography", { collectionId });
}

export function setCitationKey(paperId: string, key: string): Promise<null> {
  return invoke<null>("set_citation_key", { paperId, key });
}

export interface CitationKeyState {
  key: string | null; // the stored key
  proposed: string; // without one: the key its first export would give it now
}

export function readCitationKey(paperId: string): Promise<CitationKeyState> {
  return invoke<CitationKeyState>("read_citation_key", { paperId });
}
