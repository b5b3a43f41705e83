// The chart engine's matrix, strip and 3-D network views in Chromium, on
// the studio's own origin: a test page imports the built engine's chunk and
// mounts one chart twice over the same columns. The matrix's cells show the
// Blues colour of their counts in pixels, the 3-D network's layout and the
// strip's jittered points are the same on both mounts, and a click on a
// matrix cell filters the chart (its status line) and a second one clears it;
// brushes on the strip and the interval view filter by what they cover.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { args, newPage, run, step, until, watchConsole } from './harness.mjs';

const ROWS = 60;
const FRUIT = ['apple', 'pear', 'plum', 'fig'];
const COLOUR = ['red', 'green', 'yellow'];

// Columns with unequal cells, so the fills differ from cell to cell.
function columns() {
  const fruit = [];
  const colour = [];
  const weight = [];
  const src = [];
  const dst = [];
  const lo = [];
  const hi = [];
  for (let i = 0; i < ROWS; i++) {
    fruit.push(FRUIT[i % 4]);
    colour.push(COLOUR[((i * i + i) % 7) % 3]);
    weight.push(100 + ((i * 37) % 50));
    src.push(`n${i % 8}`);
    dst.push(`n${(i * 3 + 1) % 8}`);
    lo.push(weight[i] - (i % 9));
    hi.push(weight[i] + (i % 5) * 3);
  }
  return { fruit, colour, weight, src, dst, lo, hi };
}

const SPEC = {
  version: 'vistaro/v0',
  title: 'views',
  data: { columns: 'external' },
  fields: { fruit: { type: 'nominal' }, colour: { type: 'nominal' }, src: { type: 'nominal' }, dst: { type: 'nominal' } },
  layout: { columns: 3 },
  views: [
    { id: 'm', type: 'matrix', x: 'fruit', y: 'colour', height: 260 },
    { id: 's', type: 'strip', x: 'weight', y: 'fruit' },
    { id: 'n', type: 'network3d', source: 'src', target: 'dst', height: 300 },
    { id: 'i', type: 'interval', low: 'lo', high: 'hi', label: 'fruit', height: 300 },
  ],
};

// The built engine: a chunk the interface loads on demand.
function engineChunk(program) {
  const assets = path.join(path.dirname(path.resolve(program)), 'web', 'dist', 'assets');
  const found = fs.existsSync(assets) ? fs.readdirSync(assets).filter((f) => /^mount-[\w-]+\.js$/.test(f)) : [];
  assert.equal(found.length, 1, `one chart engine chunk (assets/mount-<hash>.js) in ${assets}; found: ${found.join(', ') || 'none'}`);
  return found[0];
}

function testPage(chunk) {
  return `<!doctype html><meta charset="utf-8"><title>views</title>
<body style="margin: 0; background: #ffffff; font: 12px sans-serif">
<script type="module">
import { mount } from '/assets/${chunk}';
window.charts = {};
window.mountChart = async (name, spec, columns) => {
  const element = document.createElement('div');
  element.id = name;
  element.style.width = '1200px';
  document.body.append(element);
  window.charts[name] = await mount(element, spec, { columns, theme: 'light' });
};
window.pagesReady = true;
</script>`;
}

// The red, green and blue of one pixel of a PNG, read in the page.
async function pixelOf(page, png, x, y) {
  return page.evaluate(
    async ([data, px, py]) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const g = canvas.getContext('2d');
      g.drawImage(image, 0, 0);
      return Array.from(g.getImageData(px, py, 1, 1).data.slice(0, 3));
    },
    [png.toString('base64'), x, y],
  );
}

function rgbOf(text) {
  return text.match(/\d+/g).slice(0, 3).map(Number);
}

await run('vistaro_views', async ({ studio, browser, errors, web }) => {
  const chunk = engineChunk(args().sorvani);
  const chromatic = createRequire(path.join(path.resolve(web), 'package.json')).resolve('d3-scale-chromatic');
  const { interpolateBlues } = await import(pathToFileURL(chromatic).href);
  const page = await newPage(browser, errors);
  watchConsole(page, errors);
  const address = `${studio.origin}/vistaro-test.html`;
  await page.route(address, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: testPage(chunk) }));
  await page.goto(address);
  await page.waitForFunction(() => window.pagesReady === true, null, { timeout: 30000 });
  const data = columns();
  await page.evaluate(([spec, cols]) => window.mountChart('a', spec, cols), [SPEC, data]);
  await page.evaluate(([spec, cols]) => window.mountChart('b', spec, cols), [SPEC, data]);
  const status = (chart) => page.locator(`#${chart} .vistaro-status`).innerText();
  assert.match(await status('a'), /^60 of 60 rows selected/);
  step('one chart with a matrix, a strip and a 3-D network mounts twice from the built engine');

  // Every cell's fill, read from the screen at a point clear of its count.
  // A cell is named by the codes of its categories, numbered as first met.
  const fruits = [...new Set(data.fruit)];
  const colours = [...new Set(data.colour)];
  const cellOf = (fruit, colour) => `${fruits.indexOf(fruit)} ${colours.indexOf(colour)}`;
  const counts = new Map();
  for (let i = 0; i < ROWS; i++) {
    const cell = cellOf(data.fruit[i], data.colour[i]);
    counts.set(cell, (counts.get(cell) ?? 0) + 1);
  }
  const largest = Math.max(...counts.values());
  const cells = page.locator('#a [data-view="m"] rect[data-cell]');
  assert.equal(await cells.count(), counts.size);
  for (const [cell, count] of counts) {
    const png = await page.locator(`#a [data-view="m"] rect[data-cell="${cell}"]`).screenshot();
    const seen = await pixelOf(page, png, 5, 5);
    const expected = rgbOf(interpolateBlues(0.15 + (0.85 * count) / largest));
    for (let c = 0; c < 3; c++) {
      assert.ok(Math.abs(seen[c] - expected[c]) <= 2, `cell ${cell} of ${count} rows: pixel ${seen} is not Blues ${expected}`);
    }
  }
  step('each matrix cell shows Blues at 0.15 + 0.85 × count / largest');

  const layout = (chart) => page.locator(`#${chart} [data-view="n"]`).getAttribute('data-layout');
  const first = await layout('a');
  assert.equal(first.split(' ').length, 3 * 8, 'x, y and z of eight nodes');
  assert.equal(await layout('b'), first);
  const legend = await page.locator('#a [data-view="n"] .vistaro-legend-line').textContent();
  assert.match(legend, /^src → dst · 8 nodes, \d+ edges · drag to orbit, scroll to zoom, click a node to select its edges$/);
  step('the 3-D network is laid out the same on both mounts');

  const strip = (chart) => page.locator(`#${chart} [data-view="s"] canvas`).screenshot();
  const stripA = await strip('a');
  assert.ok(stripA.equals(await strip('b')), 'the strip draws its points at the same places on both mounts');
  step('the strip jitters every row to the same place on both mounts');

  const chosen = cellOf('apple', 'red');
  const other = [...counts.keys()].find((cell) => cell !== chosen);
  const kept = counts.get(chosen);
  await page.locator(`#a [data-view="m"] rect[data-cell="${chosen}"]`).click({ position: { x: 5, y: 5 } });
  await until('the status line to count the chosen cell', async () => (await status('a')).startsWith(`${kept} of 60 rows selected`));
  const summary = await page.evaluate(() => window.charts.a.selection());
  assert.deepEqual(summary.filters, [{ view: 'm', field: 'fruit × colour', values: ['apple × red'] }]);
  assert.equal(await page.locator(`#a [data-view="m"] rect[data-cell="${chosen}"]`).getAttribute('opacity'), '1');
  assert.equal(await page.locator(`#a [data-view="m"] rect[data-cell="${other}"]`).getAttribute('opacity'), '0.35');
  assert.match(await status('b'), /^60 of 60 rows selected/);
  await until('the strip to show the selection', async () => !(await strip('a')).equals(stripA));
  step('a click on a matrix cell filters the chart to its rows and dims the other cells');

  await page.locator(`#a [data-view="m"] rect[data-cell="${chosen}"]`).click({ position: { x: 5, y: 5 } });
  await until('the second click to clear', async () => (await status('a')).startsWith('60 of 60 rows selected'));
  assert.deepEqual((await page.evaluate(() => window.charts.a.selection())).filters, []);
  step('a second click on the cell clears the filter');

  // A click on a 3-D node (where its label says it is) chooses every pair
  // that touches it; a drag from it orbits and chooses nothing.
  const nodeOnScreen = async (name) => {
    const body = await page.locator('#a [data-view="n"] .vistaro-panel-body').boundingBox();
    const label = page.locator('#a [data-view="n"] svg text', { hasText: new RegExp(`^${name}$`) });
    const [x, y] = await Promise.all([label.getAttribute('x'), label.getAttribute('y')]);
    return [body.x + Number(x) - 6, body.y + Number(y) + 4];
  };
  const touching = data.src.filter((s, i) => s === 'n0' || data.dst[i] === 'n0').length;
  await page.locator('#a [data-view="n"]').scrollIntoViewIfNeeded();
  const [nx, ny] = await nodeOnScreen('n0');
  await page.mouse.click(nx, ny);
  await until('the node click to filter', async () => (await status('a')).startsWith(`${touching} of 60 rows selected`));
  const pairs = (await page.evaluate(() => window.charts.a.selection().filters))[0];
  assert.equal(pairs.view, 'n');
  assert.ok(pairs.values.every((v) => /^n0 → |→ n0$/.test(v)), pairs.values.join(', '));
  await page.mouse.click(nx, ny);
  await until('a second click to clear', async () => (await status('a')).startsWith('60 of 60 rows selected'));
  const [mx, my] = await nodeOnScreen('n0');
  await page.mouse.move(mx, my);
  await page.mouse.down();
  await page.mouse.move(mx + 30, my + 10, { steps: 5 });
  await page.mouse.up();
  await until('the drag to orbit the network', async () => (await nodeOnScreen('n0'))[0] !== mx);
  assert.deepEqual(await page.evaluate(() => window.charts.a.selection().filters), []);
  step('a click on a 3-D node chooses its pairs, a second clears them, a drag only orbits');

  // Brushes on the second chart: a strip brush keeps the weights in its
  // range, an interval brush the rows whose span overlaps its range.
  const drag = async (selector, from, to) => {
    await page.locator(selector).scrollIntoViewIfNeeded();
    const box = await page.locator(selector).boundingBox();
    await page.mouse.move(box.x + box.width * from, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * to, box.y + box.height / 2, { steps: 6 });
    await page.mouse.up();
  };
  const filtersOfB = () => page.evaluate(() => window.charts.b.selection().filters);
  await drag('#b [data-view="s"] .vistaro-brush .overlay', 0.3, 0.6);
  await until('the strip brush to filter', async () => (await filtersOfB()).length === 1);
  const [weights] = await filtersOfB();
  assert.equal(weights.view, 's');
  assert.equal(weights.field, 'weight');
  const inWeights = (i) => data.weight[i] >= weights.range[0] && data.weight[i] <= weights.range[1];
  const byWeight = data.weight.filter((_, i) => inWeights(i)).length;
  assert.ok(byWeight > 0 && byWeight < ROWS, `the brush covers some rows, not all (${byWeight})`);
  await until('the status line to count the brushed weights', async () => (await status('b')).startsWith(`${byWeight} of 60 rows selected`));
  step('a strip brush keeps the rows whose x lies in its range');

  await drag('#b [data-view="i"] .vistaro-brush .overlay', 0.45, 0.55);
  await until('the interval brush to filter', async () => (await filtersOfB()).length === 2);
  const spans = (await filtersOfB()).find((f) => f.view === 'i');
  assert.equal(spans.field, 'lo');
  assert.equal(spans.to, 'hi');
  const [a, b] = spans.overlaps;
  const both = data.lo.filter((low, i) => inWeights(i) && low <= b && data.hi[i] >= a).length;
  await until('the status line to count the overlapping rows', async () => (await status('b')).startsWith(`${both} of 60 rows selected`));
  await page.locator('#b [data-view="i"] .vistaro-brush .overlay').click({ position: { x: 3, y: 3 } });
  await until('the interval brush to clear', async () => (await filtersOfB()).length === 1);
  await until('both of its filters to go', async () => (await status('b')).startsWith(`${byWeight} of 60 rows selected`));
  step('an interval brush keeps the rows that overlap its range and a click beside it clears both its filters');

  await page.evaluate(() => {
    for (const chart of Object.values(window.charts)) chart.destroy();
  });
  assert.equal(await page.locator('.vistaro-chart').count(), 0);
  step('destroying the charts removes them');
});
