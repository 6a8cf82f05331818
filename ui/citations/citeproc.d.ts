// The part of citeproc-js (npm "citeproc") the formatter uses.
declare module "citeproc" {
  export interface CiteprocSys {
    retrieveLocale(lang: string): string;
    retrieveItem(id: string): unknown;
  }
  export interface BibliographyParams {
    maxoffset: number;
    entryspacing: number;
    linespacing: number;
    hangingindent?: number;
    "second-field-align"?: string | boolean;
    entry_ids: string[][];
    bibliography_errors: unknown[];
    bibstart: string;
    bibend: string;
  }
  export class Engine {
    constructor(sys: CiteprocSys, style: string, lang?: string, forceLang?: boolean);
    updateItems(ids: string[]): void;
    setOutputFormat(format: "html" | "text" | "rtf"): void;
    makeBibliography(): [BibliographyParams, string[]] | false;
  }
  const CSL: { Engine: typeof Engine };
  export default CSL;
}
