// Runs several end-to-end scripts (tests/web/e2e/*.mjs) in one node process
// with one Chromium, as CTest does (see tests/web/CMakeLists.txt):
//   node run_e2e.mjs --sorvani <program> --web <folder> --artifacts <dir> [options] -- a.mjs b.mjs
// A script runs alone as before: node e2e/<test>.mjs --sorvani ... .
import { runScripts } from './e2e/harness.mjs';

const split = process.argv.indexOf('--');
if (split < 0) throw new Error('usage: run_e2e.mjs <options> -- <script>...');
const files = process.argv.slice(split + 1);
process.argv = process.argv.slice(0, split);
await runScripts(files);
