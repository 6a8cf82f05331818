// Builds the interface that both shells embed. Output names carry content hashes; the shells serve them
// from memory, so nothing here may depend on a server-side path other than "/".
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The rendering library's data files, fetched on demand when a PDF needs them: CMaps for CID fonts with
// predefined encodings, the standard fonts for non-embedded base fonts, the JPEG 2000 / JBIG2 / colour
// decoders and the ICC profiles. Served under /pdfjs/<folder>/ with their own names, as the library asks for
// them by name. The script engine (quickjs) stays out: PDF scripts never run here.
const PDFJS_ROOT = join(import.meta.dirname, "node_modules", "pdfjs-dist");
const PDFJS_FOLDERS = ["cmaps", "standard_fonts", "wasm", "iccs"];
const PDFJS_LEFT_OUT = /^(quickjs|LICENSE_QUICKJS|LICENSE_PDFJS_QUICKJS)/;

function pdfjsDataFiles(): { name: string; file: string }[] {
  return PDFJS_FOLDERS.flatMap((folder) =>
    readdirSync(join(PDFJS_ROOT, folder))
      .filter((name) => !PDFJS_LEFT_OUT.test(name))
      .map((name) => ({ name: `pdfjs/${folder}/${name}`, file: join(PDFJS_ROOT, folder, name) })),
  );
}

function pdfjsData(): Plugin {
  return {
    name: "quorvel-pdfjs-data",
    generateBundle() {
      for (const { name, file } of pdfjsDataFiles()) {
        this.emitFile({ type: "asset", fileName: name, source: readFileSync(file) });
      }
    },
    configureServer(server) {
      const files = new Map(pdfjsDataFiles().map(({ name, file }) => [`/${name}`, file]));
      server.middlewares.use((request, response, next) => {
        const file = files.get((request.url ?? "").split("?")[0] ?? "");
        if (!file) return next();
        response.setHeader("Content-Type", file.endsWith(".wasm") ? "application/wasm" : "application/octet-stream");
        response.end(readFileSync(file));
      });
    },
  };
}

export default defineConfig({
  plugins: [react(), pdfjsData()],
  base: "/",
  // The reader's worker module imports the rendering library's worker.
  worker: { format: "es" },
  build: {
    target: "es2022",
    outDir: "dist",
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  test: {
    environment: "node",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
