// The chart engine mounted in Chromium on its own: a chart over external
// columns with scatter (WebGL 2), histogram, stacked bars and density
// views; brushing and clicking filter the others, the status line follows,
// the handle reports the selection, exports an SVG document, keeps its
// filters through a small resize and clears them through a large one.
//
// The engine's modules are served from the web folder by Vite's dev server
// (the built interface loads them only inside the Charts tab). The counts
// come from a reference crossfilter in the page that counts every row by
// brute force, handed to the mount as its worker, so every number the page
// shows can be checked; the WebAssembly worker has tests of its own.

import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { run, newPage, watchConsole, step, tempFolder } from './harness.mjs';

// Runs in the page: a worker speaking the filter protocol, counting by brute
// force. A group's counts leave its own dimension's filter out.
function referenceWorker() {
  const listeners = { message: [], error: [] };
  let st = null;
  const emit = (data) => setTimeout(() => listeners.message.forEach((l) => l({ data })), 0);
  const passes = (d, i) => {
    const f = st.filters[d];
    if (!f) return true;
    if (f.range) return st.dims[d].values[i] >= f.range[0] && st.dims[d].values[i] <= f.range[1];
    return f.codes.has(st.dims[d].codes[i]);
  };
  const binning = (d, bins) => {
    let lo = Infinity;
    let hi = -Infinity;
    for (const x of st.dims[d].values) if (Number.isFinite(x)) (lo = Math.min(lo, x)), (hi = Math.max(hi, x));
    if (!(lo < hi)) hi = lo + 1;
    return [lo, (hi - lo) / bins, bins];
  };
  const binOf = (b, x) => Math.min(b[2] - 1, Math.floor((x - b[0]) / b[1]));
  const compute = () => {
    const mask = new Uint8Array(st.rows);
    let selected = 0;
    for (let i = 0; i < st.rows; i++) {
      mask[i] = st.dims.every((_, d) => passes(d, i)) ? 1 : 0;
      selected += mask[i];
    }
    const counts = st.groups.map((g, gi) => {
      const own = g.kind === 'grid' ? [g.x, g.y] : [g.dim];
      const b = st.binnings[gi];
      const size = g.kind === 'histogram' ? g.bins : g.kind === 'category' ? st.dims[g.dim].cardinality : g.xBins * g.yBins;
      const c = new Uint32Array(size);
      for (let i = 0; i < st.rows; i++) {
        if (!st.dims.every((_, d) => own.includes(d) || passes(d, i))) continue;
        if (g.kind === 'histogram') c[binOf(b, st.dims[g.dim].values[i])]++;
        else if (g.kind === 'category') c[st.dims[g.dim].codes[i]]++;
        else c[binOf(b.slice(3), st.dims[g.y].values[i]) * g.xBins + binOf(b, st.dims[g.x].values[i])]++;
      }
      return c;
    });
    return { mask, selected, counts };
  };
  return {
    addEventListener: (type, l) => listeners[type].push(l),
    terminate() {},
    postMessage(msg) {
      if (msg.type === 'init') {
        st = { rows: msg.rows, dims: msg.dims, groups: msg.groups, filters: [] };
        st.binnings = msg.groups.map((g) =>
          g.kind === 'histogram' ? binning(g.dim, g.bins) : g.kind === 'grid' ? [...binning(g.x, g.xBins), ...binning(g.y, g.yBins)] : [],
        );
        const r = compute();
        st.mask = r.mask;
        emit({ type: 'ready', binnings: st.binnings, counts: r.counts, selectedCount: r.selected });
        return;
      }
      for (const op of msg.ops) st.filters[op.dim] = op.clear ? null : op.range ? { range: op.range } : { codes: new Set(op.codes) };
      const before = st.mask;
      const r = compute();
      st.mask = r.mask;
      const changed = [];
      for (let i = 0; i < st.rows; i++) if (before[i] !== r.mask[i]) changed.push(i);
      const out = { type: 'update', seq: msg.seq, counts: r.counts, selectedCount: r.selected, elapsed: 0.25 };
      if (changed.length <= st.rows / 4) out.changed = Uint32Array.from(changed);
      else out.mask = r.mask;
      emit(out);
    },
  };
}

const ROWS = 3000;
const KINDS = ['kick', 'snare', 'hat', 'a very long category name indeed'];

// The columns, built the same way in the page and here for checking.
function columns() {
  const level = [];
  const time = [];
  const kind = [];
  const mood = [];
  const id = [];
  for (let i = 0; i < ROWS; i++) {
    level.push(Math.round((Math.sin(i) * 50 + 50) * 1000) / 1000);
    time.push((i * 7919) % 1000);
    kind.push(KINDS[i % 4]);
    mood.push(i % 3 ? 'loud' : 'soft');
    id.push(`r${i}`);
  }
  return { level, time, kind, mood, id };
}

const SPEC = {
  version: 'vistaro/v0',
  title: 'Takes',
  data: { columns: 'external' },
  key: 'id',
  fields: { level: { type: 'quantitative', title: 'Level' } },
  layout: { columns: 2 },
  views: [
    { id: 'points', type: 'scatter', x: 'level', y: 'time', color: 'kind' },
    { id: 'times', type: 'histogram', field: 'time', bins: 40 },
    { id: 'kinds', type: 'bars', field: 'kind', color: 'mood' },
    { id: 'heat', type: 'density', x: 'level', y: 'time', bins: [32, 32] },
  ],
};

const STATUS = /^([\d,]+) of 3,000 rows selected( · crossfilter \d+\.\d ms)?$/;

async function engineServer(webFolder) {
  const web = path.resolve(webFolder);
  const require = createRequire(path.resolve(web, 'package.json'));
  const { createServer } = await import(require.resolve('vite'));
  const cacheDir = tempFolder('vistaro-vite');
  const server = await createServer({
    root: web,
    configFile: false,
    appType: 'custom',
    cacheDir,
    logLevel: 'error',
    optimizeDeps: { noDiscovery: true, include: [] },
    server: { host: '127.0.0.1', port: 0, hmr: false, fs: { allow: [web] } },
    plugins: [
      {
        name: 'vistaro-test-page',
        configureServer(s) {
          s.middlewares.use('/vistaro-test.html', (_req, res) => {
            res.setHeader('content-type', 'text/html');
            res.end('<!doctype html><html><body style="margin:0;background:#fff"><div id="chart" style="width:1200px"></div></body></html>');
          });
          // the page has no icon; say so without a 404 in the console
          s.middlewares.use('/favicon.ico', (_req, res) => {
            res.statusCode = 204;
            res.end();
          });
        },
      },
    ],
  });
  await server.listen();
  return { server, cacheDir, url: `http://127.0.0.1:${server.httpServer.address().port}` };
}

async function status(page) {
  return (await page.locator('.vistaro-status').textContent()).trim();
}

async function settled(page) {
  // one animation frame after the last answer
  await page.waitForTimeout(150);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
}

function expect(ok, what) {
  if (!ok) throw new Error(what);
}

await run('vistaro', async ({ browser, errors, web, artifacts }) => {
  const { server, cacheDir, url } = await engineServer(web);
  try {
    const page = await newPage(browser, errors);
    watchConsole(page, errors);
    page.on('response', (r) => r.status() >= 400 && errors.push(`${r.status()} for ${r.url()}`));
    await page.goto(`${url}/vistaro-test.html`);
    await page.addScriptTag({ content: `window.referenceWorker = ${referenceWorker.toString()};` });
    const data = columns();

    // A misspelt key fails the mount with every problem on its own line.
    const refused = await page.evaluate(async () => {
      const { mount } = await import('/src/vistaro/mount.ts');
      try {
        await mount(document.getElementById('chart'), { verison: 'vistaro/v0', data: { columns: 'external' }, views: [] });
        return null;
      } catch (e) {
        return { message: e.message, problems: e.problems, children: document.getElementById('chart').children.length };
      }
    });
    expect(
      refused?.message ===
        'invalid spec:\n  /verison: unknown property "verison"; did you mean "version"?\n  /views: required: a non-empty array of views',
      `the invalid spec was refused with ${JSON.stringify(refused)}`,
    );
    expect(refused.problems.length === 2 && refused.children === 0, 'the refusal carries its problems and draws nothing');
    step('an invalid specification fails the mount with its problems');

    await page.evaluate(
      async ({ spec, data }) => {
        const { mount } = await import('/src/vistaro/mount.ts');
        window.handle = await mount(document.getElementById('chart'), spec, { columns: data, worker: window.referenceWorker(), theme: 'light' });
      },
      { spec: SPEC, data },
    );
    expect((await status(page)) === '3,000 of 3,000 rows selected', `status at first: ${await status(page)}`);
    expect((await page.locator('.vistaro-chart h2').textContent()) === 'Takes', 'the title heads the chart');
    expect((await page.locator('.vistaro-panel').count()) === 4, 'four panels');
    const widths = await page.locator('.vistaro-panel-body').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().width));
    expect(widths.every((w) => Math.abs(w - ((1200 - 12) / 2 - 2)) < 0.01), `panel widths ${widths}`);
    step('the chart mounts with its title, status and a two-column grid');

    // Brushing the histogram filters the time field by the brushed range.
    const overlay = await page.locator('[data-view="times"] .brush .overlay').boundingBox();
    await page.mouse.move(overlay.x + 40, overlay.y + 20);
    await page.mouse.down();
    await page.mouse.move(overlay.x + 200, overlay.y + 60, { steps: 6 });
    await page.mouse.up();
    await settled(page);
    const brushed = await page.evaluate(() => window.handle.selection());
    const [timeFilter] = brushed.filters;
    expect(timeFilter?.view === 'times' && timeFilter.field === 'time', `filters after the brush: ${JSON.stringify(brushed.filters)}`);
    const inRange = data.time.filter((t) => t >= timeFilter.range[0] && t <= timeFilter.range[1]).length;
    expect(brushed.selected === inRange && inRange > 0 && inRange < ROWS, `${brushed.selected} selected, ${inRange} in the range`);
    const text = await status(page);
    expect(STATUS.test(text) && text.startsWith(inRange.toLocaleString('en-US')) && text.endsWith(' · crossfilter 0.3 ms'), `status after the brush: ${text}`);
    step('a histogram brush filters by its range and the status follows');

    // A click on a bar chooses its category; the others dim.
    await page.locator('[data-view="kinds"] .vistaro-bar-row').nth(1).click();
    await settled(page);
    const chosen = await page.evaluate(() => window.handle.selection());
    expect(JSON.stringify(chosen.filters[1]) === JSON.stringify({ view: 'kinds', field: 'kind', values: ['snare'] }), `filters: ${JSON.stringify(chosen.filters)}`);
    const both = data.time.filter((t, i) => t >= timeFilter.range[0] && t <= timeFilter.range[1] && data.kind[i] === 'snare').length;
    expect(chosen.selected === both, `${chosen.selected} selected after the click, ${both} expected`);
    const dimmed = await page.locator('[data-view="kinds"] .vistaro-bar-row').evaluateAll((els) => els.map((e) => e.getAttribute('opacity')));
    expect(JSON.stringify(dimmed) === JSON.stringify(['0.25', '1', '0.25', '0.25']), `bar opacities ${dimmed}`);
    const rows = await page.evaluate(() => Array.from(window.handle.selectedRows()));
    expect(rows.length === both && rows.every((r, i) => i === 0 || rows[i - 1] < r), 'the selected rows, ascending');
    const keys = await page.evaluate(() => window.handle.selectedKeys());
    expect(JSON.stringify(keys) === JSON.stringify(rows.map((r) => `r${r}`)), 'the selected keys are those rows\' ids');
    await page.screenshot({ path: path.join(artifacts, 'vistaro-filtered.png') });
    step('a bar click filters by its category, the others dim, the handle lists the rows');

    // The drawing as SVG: parseable, the element's size, the scatter as
    // circles with the unselected ones first in grey, no brush overlay.
    const svg = await page.evaluate(() => window.handle.toSVG());
    fs.writeFileSync(path.join(artifacts, 'vistaro.svg'), svg);
    const shape = await page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
      const root = doc.documentElement;
      const groups = [...root.querySelectorAll('g[fill-opacity]')].map((g) => ({ fill: g.getAttribute('fill'), n: g.querySelectorAll('circle').length }));
      return {
        error: doc.querySelector('parsererror')?.textContent ?? null,
        viewBox: root.getAttribute('viewBox'),
        size: [Math.ceil(document.querySelector('.vistaro-chart').getBoundingClientRect().width), Math.ceil(document.querySelector('.vistaro-chart').getBoundingClientRect().height)],
        groups,
        images: root.querySelectorAll('image').length,
        texts: [...root.querySelectorAll('text')].map((t) => t.textContent),
      };
    }, svg);
    expect(shape.error === null, `the SVG does not parse: ${shape.error}`);
    expect(shape.viewBox === `0 0 ${shape.size[0]} ${shape.size[1]}`, `viewBox ${shape.viewBox} for ${shape.size}`);
    expect(shape.groups[0]?.fill === 'rgb(140, 140, 153)' && shape.groups[0].n === ROWS - both, `first circle group ${JSON.stringify(shape.groups[0])}`);
    expect(shape.groups.slice(1).reduce((s, g) => s + g.n, 0) === both, `selected circles ${JSON.stringify(shape.groups)}`);
    expect(shape.images >= 1, 'the density canvas is an image');
    expect(shape.texts.includes('Takes') && shape.texts.includes('Level'), 'titles are text');
    expect(!svg.includes('overlay'), 'no brush overlay in the SVG');
    step('the SVG export holds the drawing, with the scatter as grouped circles');

    // A rectangle on the scatter filters x and y by ranges.
    const plot = await page.locator('[data-view="points"] .brush .overlay').boundingBox();
    await page.mouse.move(plot.x + plot.width * 0.2, plot.y + plot.height * 0.1);
    await page.mouse.down();
    await page.mouse.move(plot.x + plot.width * 0.7, plot.y + plot.height * 0.9, { steps: 6 });
    await page.mouse.up();
    await settled(page);
    const boxed = await page.evaluate(() => window.handle.selection());
    // filters are listed view by view, in the specification's order
    const [xFilter, yFilter] = boxed.filters;
    expect(xFilter?.field === 'level' && yFilter?.field === 'time' && xFilter.view === 'points', `filters: ${JSON.stringify(boxed.filters)}`);
    const inside = (r, v) => v >= r[0] && v <= r[1];
    const passes = (i) =>
      inside(timeFilter.range, data.time[i]) && data.kind[i] === 'snare' && inside(xFilter.range, data.level[i]) && inside(yFilter.range, data.time[i]);
    const boxedCount = data.id.filter((_, i) => passes(i)).length;
    expect(boxed.selected === boxedCount && boxedCount > 0, `${boxed.selected} selected in the rectangle, ${boxedCount} expected`);
    step('a scatter rectangle filters x and y by ranges');

    // The key selects rows by name and says how many names it knew.
    const known = await page.evaluate(() => window.handle.select(['r1', 'r5', 'r1', 'nobody']));
    expect(known === 2, `select knew ${known} names`);
    await settled(page);
    const keyed = [1, 5].filter(passes).length;
    expect((await page.evaluate(() => window.handle.selection().selected)) === keyed, 'the key filter joins the others');
    step('select() filters the key by names');

    // A 10 px change keeps everything; 30 px clears all but the key's filter.
    await page.evaluate(() => (document.getElementById('chart').style.width = '1190px'));
    await page.waitForTimeout(400);
    expect((await page.evaluate(() => window.handle.selection().filters.length)) === 4, 'a 10 px resize keeps the filters');
    await page.evaluate(() => (document.getElementById('chart').style.width = '1160px'));
    await page.waitForTimeout(500);
    await settled(page);
    const after = await page.evaluate(() => window.handle.selection());
    expect(after.filters.length === 0 && after.selected === 2, `after a 40 px resize: ${JSON.stringify(after)}`);
    const resized = await page.locator('.vistaro-panel-body').first().evaluate((e) => e.getBoundingClientRect().width);
    expect(Math.abs(resized - ((1160 - 12) / 2 - 2)) < 0.01, `views rebuilt at ${resized}`);
    step('a small resize keeps the filters, a large one clears all but the key\'s and redraws');

    await page.evaluate(() => window.handle.select(null));
    await settled(page);
    expect((await status(page)).startsWith('3,000 of 3,000'), 'select(null) clears the key');
    await page.evaluate(() => window.handle.destroy());
    expect((await page.locator('#chart > *').count()) === 0, 'destroy removes the drawing');
    step('destroy removes the chart');
  } finally {
    await server.close();
    fs.rmSync(cacheDir, { recursive: true, force: true });
  }
});
