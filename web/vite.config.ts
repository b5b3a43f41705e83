import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import type { Plugin } from 'vite';

// The build is embedded into the sorvani program (a sorted table of files
// served from memory), so the output is plain files with content hashes in
// their names and nothing is inlined into other files.
const here = fileURLToPath(new URL('.', import.meta.url));

// The charts' filter worker imports `virtual:pavesso-wasm`: the URL of the
// crossfilter module, which CMake builds outside this folder and names in
// SORVANI_PAVESSO_WASM. The build emits it as assets/pavesso_bg-<hash>.wasm;
// without it (or in the dev server) the URL is null and the worker says the
// module is not in this build.
function pavessoWasm(): Plugin {
  const id = 'virtual:pavesso-wasm';
  const resolved = `\0${id}`;
  let building = false;
  return {
    name: 'pavesso-wasm',
    configResolved(config) {
      building = config.command === 'build';
    },
    resolveId(source) {
      return source === id ? resolved : null;
    },
    load(loaded) {
      if (loaded !== resolved) return null;
      const file = process.env.SORVANI_PAVESSO_WASM;
      if (!building || !file || !fs.existsSync(file)) return 'export default null;';
      const ref = this.emitFile({ type: 'asset', name: 'pavesso_bg.wasm', source: fs.readFileSync(file) });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
  };
}

export default defineConfig({
  root: here,
  base: '/',
  build: {
    outDir: process.env.SORVANI_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 8192,
    reportCompressedSize: false,
    target: 'es2022',
  },
  worker: { format: 'es', plugins: () => [pavessoWasm()] },
  test: {
    globals: true,
    environment: 'node',
    root: here,
    include: ['../tests/web/unit/**/*.test.ts'],
    // The units get their studio, timers and storage handed in and keep no
    // state of their own between files, so one set of loaded modules in
    // worker threads serves every file: a third less CPU than a fresh
    // process and module graph per file.
    pool: 'threads',
    isolate: false,
  },
  server: { fs: { allow: ['..'] } },
});
