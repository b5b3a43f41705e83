import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

// The build is embedded into the sorvani program (a sorted table of files
// served from memory), so the output is plain files with content hashes in
// their names and nothing is inlined into other files.
const here = fileURLToPath(new URL('.', import.meta.url));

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
  worker: { format: 'es' },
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
