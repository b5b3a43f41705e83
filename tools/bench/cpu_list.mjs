// The CPU list a benchmark script is given (`--cpus LIST`, e.g. 2-5): the
// script moves itself onto those CPUs before it measures anything, so the
// programs it starts (the studio, Chromium, stress-ng) run there too, and
// any load it makes covers that list alone, never every core.
import { execFileSync } from 'node:child_process';

// The arguments without `--cpus LIST`, and the list's CPUs, once the
// process runs on them. Stops the script when the list is missing or bad.
export function pinToCpuList(argv) {
  const rest = [];
  let list = null;
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--cpus') list = argv[(i += 1)] ?? '';
    else if (argv[i].startsWith('--cpus=')) list = argv[i].slice('--cpus='.length);
    else rest.push(argv[i]);
  }
  if (list === null || !/^\d+(-\d+)?(,\d+(-\d+)?)*$/.test(list)) {
    console.error(`give the CPUs to run on: --cpus LIST (for example --cpus 2-5)${list ? `, not '${list}'` : ''}`);
    process.exit(2);
  }
  try {
    execFileSync('taskset', ['-a', '-p', '-c', list, String(process.pid)], { stdio: 'ignore' });
  } catch {
    console.error(`this machine cannot run on CPUs ${list}`);
    process.exit(2);
  }
  return { rest, list, count: cpuListCount(list) };
}

// How many CPUs a list such as 2-5,8 names.
export function cpuListCount(list) {
  return list.split(',').reduce((n, part) => {
    const [from, to] = part.split('-').map(Number);
    return n + (to === undefined ? 1 : to - from + 1);
  }, 0);
}
