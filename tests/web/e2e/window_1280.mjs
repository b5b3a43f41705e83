// Every view at 1280×720, the smallest window the studio is made for: a
// screenshot of each is kept, and a view fails when one of its controls
// lies outside the window or scrolled out of its view, or when one of its
// texts is cut short. The title bar is looked at with every view, with
// its chips showing (the plan playing, a change not heard, a part pointed
// at), for a project with a long line; the set has tracks. Its project
// line and plan chip take the room the rest leaves them: with the longest
// chip, a match's audition, what they cannot hold ends in an ellipsis and
// their tooltip is the whole text.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { addLoopExample, makeStems, newPage, openWorkbench, run, shot, sox, step, until, watchConsole } from './harness.mjs';

const WIDTH = 1280;
const HEIGHT = 720;

// What of a view the producer cannot reach without scrolling or cannot
// read whole, described for the failure message. Lists that scroll by
// nature (files, log lines, the editor's text) hold no controls counted.
function offScreen(root) {
  const out = [];
  const name = (el) =>
    `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''}` +
    ` "${(el.title || el.innerText || el.value || el.placeholder || '').trim().slice(0, 40)}"`;
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const inside = (r, box) => r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
  const frame = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const lists = '.monaco-editor, .tree, .output, .chat-log, .margins-table, .problems, .mixer-tracks';
  for (const el of root.querySelectorAll('button, input, select, textarea, canvas.pad-surface')) {
    if (!shown(el) || el.closest(lists) || (el.type === 'file' && el.hidden)) continue;
    const r = el.getBoundingClientRect();
    if (!inside(r, frame)) {
      out.push(`${name(el)} is outside the window`);
      continue;
    }
    for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (!/(auto|scroll|hidden)/.test(style.overflow + style.overflowX + style.overflowY)) continue;
      if (!inside(r, up.getBoundingClientRect())) {
        out.push(`${name(el)} is scrolled out of ${name(up)}`);
        break;
      }
    }
  }
  // A title-bar text cut with an ellipsis, whose tooltip is the whole text.
  const told = (el, style) =>
    el.closest('.titlebar') && (style.textOverflow === 'ellipsis' || style.webkitLineClamp !== 'none') &&
    el.title.includes(el.textContent.trim());
  for (const el of root.querySelectorAll('*')) {
    if (!shown(el) || el.closest(lists)) continue;
    const style = getComputedStyle(el);
    if (told(el, style)) continue;
    if (style.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1) out.push(`${name(el)} is cut`);
    // A text that wraps or runs on inside a box that hides what it cannot hold.
    const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    const hides = /(hidden|clip)/.test(style.overflowX + style.overflowY);
    if (own && hides && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)) {
      out.push(`${name(el)} does not hold its text`);
    }
  }
  return out;
}

// The title bar's texts that do not hold what they say, and how each is
// cut (all of them must end in an ellipsis and give the whole on hover),
// while the plan chip plays; null while it does not.
function cutTexts(bar) {
  const chip = bar.querySelector('.chip.plan');
  if (chip.hidden || !chip.textContent.startsWith('▶')) return null;
  const out = [];
  for (const el of bar.querySelectorAll('*')) {
    const text = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    if (!text || el.getClientRects().length === 0) continue;
    if (el.scrollWidth <= el.clientWidth + 1 && el.scrollHeight <= el.clientHeight + 1) continue;
    const style = getComputedStyle(el);
    const ellipsis = style.textOverflow === 'ellipsis' || style.webkitLineClamp !== 'none';
    out.push({ text, ellipsis, hover: el.title.includes(text) });
  }
  return { chip: chip.textContent, cut: out };
}

// Texts of the charts' views that run out of their view (over the next
// one) or over each other (tick labels of one axis).
function chartClashes(root) {
  const out = [];
  const meet = (a, b) => a.left < b.right + 2 && b.left < a.right + 2 && a.top < b.bottom && b.top < a.bottom;
  for (const panel of root.querySelectorAll('.vistaro-panel')) {
    const view = panel.dataset.view;
    const box = panel.querySelector('svg').getBoundingClientRect();
    for (const text of panel.querySelectorAll('.vistaro-axes text')) {
      const r = text.getBoundingClientRect();
      if (r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1)) out.push(`${view}: "${text.textContent}" runs out of its view`);
    }
    for (const axis of panel.querySelectorAll('.vistaro-axes > g')) {
      const labels = [...axis.querySelectorAll('.tick text')].filter((t) => t.getBoundingClientRect().width > 0);
      for (let i = 1; i < labels.length; i++) {
        if (meet(labels[i - 1].getBoundingClientRect(), labels[i].getBoundingClientRect())) {
          out.push(`${view}: ticks "${labels[i - 1].textContent}" and "${labels[i].textContent}" overlap`);
        }
      }
    }
  }
  return out;
}

await run('window_1280', async ({ studio, browser, errors, root, artifacts }) => {
  // A project whose title-bar line is long: five stems and a reference.
  const stems = path.join(root, 'stems');
  makeStems(stems);
  for (const name of ['hats', 'keys', 'vocal']) {
    sox(['-n', '-r', '48000', '-c', '2', '-b', '16', path.join(stems, `${name}.wav`), 'synth', '4', 'sine', '440', 'gain', '-20']);
  }
  const imported = await studio.json('/api/app/projects/import', {
    method: 'POST',
    body: JSON.stringify({ folder: stems, name: 'slow-drive', tempo: 120, exclude: [] }),
  });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  const project = path.join(studio.home, 'projects', 'slow-drive');
  const post = async (route, body) => {
    const reply = await studio.json(route, { method: 'POST', body: JSON.stringify(body) });
    assert.equal(reply.status, 200, `${route}: ${JSON.stringify(reply.body)}`);
    return reply.body;
  };
  fs.mkdirSync(path.join(project, 'keltra'), { recursive: true });
  fs.writeFileSync(path.join(project, 'keltra', 'loud.klx'),
    'floor 0.01\n\nconstruct master {\n  stage mix\n  target {\n    integrated >= -16.0#0.01\n  }\n}\n');
  const record = path.join(root, 'slow-drive-reference-master-final.wav');
  sox(['-n', '-r', '48000', '-c', '2', '-b', '16', record, 'synth', '8', 'sine', '60', 'sine', '55', 'gain', '-3']);
  await post('/api/app/reference', { file: record, offset_seconds: 0 });
  const session = (await studio.json('/api/app/session')).body;
  const kick = session.tracks.find((t) => t.name === 'kick');
  const bass = session.tracks.find((t) => t.name === 'bass');
  await post('/api/app/session/patch', {
    ops: [
      { op: 'insert', target: `track:${kick.id}`, effect: { type: 'compressor', sidechain: [bass.id] } },
      { op: 'insert', target: `track:${kick.id}`, effect: { type: 'saturate' } },
    ],
  });
  await post('/api/app/render', { keep: 'master' });
  await until('the render', async () => (await studio.json('/api/app/renders')).body?.length === 1, 120000);
  await post('/api/app/arrange', {});
  await until('the arrangement', async () => 'bar_frames' in ((await studio.json('/api/app/arrangement')).body ?? {}), 120000);
  // A second render, so the Charts tab has a history to draw.
  await post('/api/app/render', { keep: 'master' });
  await until('the second render', async () => (await studio.json('/api/app/renders')).body?.length === 2, 120000);
  // A change after it, which the arrangement's Master row tells as not heard.
  await post('/api/app/session/patch', { ops: [{ op: 'set', target: `track:${bass.id}`, field: 'gain_db', value: -2 }] });
  const slug = await addLoopExample(studio, root, 4);
  const region = { id: 'r1', start: 1, end: 2, label: 'drums', alone: false, note: '' };
  const notes = await studio.json(`/api/app/examples/${slug}/notes`, { method: 'PUT', body: JSON.stringify({ regions: [region], hits: [] }) });
  assert.equal(notes.status, 200, JSON.stringify(notes.body));
  await post('/api/app/sets', { name: 'friday' });
  // Two tracks in the set, each with its analysis (so Markers… shows).
  for (const [name, seconds] of [['sunday-morning-groove-extended', 8], ['night-bass', 6]]) {
    const file = path.join(root, `${name}.wav`);
    sox(['-n', '-r', '44100', '-c', '2', '-b', '16', file, 'synth', String(seconds), 'sine', '60', 'vol', '0.5']);
    await post('/api/app/set/tracks', { path: file });
  }
  // A plan that loops until stopped, to keep its chip in the title bar.
  const written = await studio.json('/api/app/file', {
    method: 'PUT',
    body: JSON.stringify({ path: 'plans/loop.plan', source: 'plan loop\nrange 0:00 to 0:02\n\npass as it is\n  play loop\n' }),
  });
  assert.equal(written.status, 200, JSON.stringify(written.body));

  const page = await newPage(browser, errors);
  watchConsole(page, errors);
  await page.setViewportSize({ width: WIDTH, height: HEIGHT });
  await openWorkbench(page, studio);
  await until('the render in the status bar', async () => /r0002/.test(await page.locator('.statusbar').innerText()));

  // The title bar's chips: the render in the player with the change after
  // it, a part pointed at, and the plan playing.
  await page.click('.titlebar button[title="Play / pause (Space)"]');
  await page.click('.titlebar button[title="Stop"]');
  await page.waitForSelector('.titlebar .chip.unheard:text-is("⚠ 1 change(s) not in r0002")');
  // A match's audition beside them (its chip names the target and the
  // region, and each pass): the title bar cannot hold all it says here.
  await page.click('.activitybar button[title^="Examples"]');
  await page.waitForSelector('.tab-group-centre .example-canvas-wrap[data-audio="ready"]', { timeout: 60000 });
  const wave = await page.locator('.example-canvas').boundingBox();
  await page.mouse.click(wave.x + (1.5 * (wave.width - 8)) / 4, wave.y + 18 + 130 + 12);
  await page.click('.region-match');
  // A part of the mix where the stems sound (they last 4 s).
  await page.fill('.match-from', '0:01');
  await page.fill('.match-to', '0:03');
  await page.click('.match-run');
  await page.waitForSelector('.match-heading', { timeout: 120000 });
  await page.click('.match-hear');
  // Read in the one look that finds the chip, before a pass ends.
  const auditionCut = await until('the audition chip', () => page.locator('.titlebar').evaluate(cutTexts));
  await shot(page, artifacts, `audition-${WIDTH}x${HEIGHT}`);
  assert.ok(auditionCut.cut.length > 0, `the title bar holds the audition whole at ${WIDTH} wide (${auditionCut.chip}): nothing to look at`);
  assert.deepEqual(auditionCut.cut.filter((c) => !c.ellipsis || !c.hover), [],
    'with a match\'s audition playing, a title-bar text is cut without an ellipsis or without its whole text on hover');
  step(`with a match's audition playing, the title bar's cut texts end in an ellipsis and give the whole on hover`);
  await page.click('.titlebar .plan-stop');
  await until('the audition to stop', async () => !(await page.locator('.titlebar .chip.plan').isVisible()));
  // The Examples view is looked at below as it opens, without a match.
  await page.click('.tab[data-tab="examples"] .tab-close');

  const canvas = await page.locator('.arrangement-canvas').boundingBox();
  await page.mouse.move(canvas.x + 20, canvas.y + 156 + 18);
  await page.mouse.down();
  await page.mouse.move(canvas.x + 120, canvas.y + 156 + 18, { steps: 4 });
  await page.mouse.up();
  await page.waitForSelector('.arrangement .pointer-chip:text-matches("^☞ ")');
  await page.click('.tree-row[data-path="plans"]');
  await page.click('.tree-row.file[data-path="plans/loop.plan"]');
  await page.waitForSelector('.file-tab[data-path="plans/loop.plan"] .view-line', { timeout: 30000 });
  await page.click('.file-tab[data-path="plans/loop.plan"] button:text-is("Play plan")');
  await page.waitForSelector('.titlebar .chip.plan .plan-text:text-matches("^▶ loop")', { timeout: 60000 });

  const activity = (title) => page.click(`.activitybar button[title^="${title}"]`);
  const side = (view) => async () => {
    if (!(await page.locator(`.activitybar button[data-view="${view}"].active`).count())) await page.click(`.activitybar button[data-view="${view}"]`);
  };
  // Each view: how it is opened, the elements it lives in, and what shows
  // once it has drawn (inside them, or `shows` anywhere).
  const VIEWS = [
    { name: 'explorer', open: side('explorer'), root: '.sidebar', ready: '.tree-row[data-path="keltra"]' },
    { name: 'renders', open: side('renders'), root: '.sidebar', ready: '.render-card' },
    { name: 'graph', open: side('graph'), root: '.sidebar', ready: '.side-body *' },
    { name: 'tags', open: side('tags'), root: '.sidebar', ready: '.side-body *' },
    { name: 'chat', open: () => activity('Chat'), root: '.tab-group-centre', ready: '.chat-input, textarea' },
    {
      name: 'file',
      open: async () => {
        await side('explorer')();
        await page.click('.tree-row[data-path="keltra/loud.klx"]');
      },
      root: '.tab-group-centre', ready: '.file-tab .monaco-editor' },
    { name: 'examples', open: () => activity('Examples'), root: '.tab-group-centre', ready: '.example-canvas-wrap[data-audio="ready"]' },
    {
      // A region chosen (its details under the waveform) and its match form.
      name: 'examples-match',
      open: async () => {
        const box = await page.locator('.example-canvas').boundingBox();
        await page.mouse.click(box.x + (1.5 * (box.width - 8)) / 4, box.y + 18 + 130 + 12);
        await page.click('.region-match');
      },
      // What the producer works with now: the form, and the toolbar above.
      root: '.tab-group-centre .example-toolbar, .tab-group-centre .match-panel',
      shows: '.tab-group-centre .match-form',
    },
    { name: 'charts', open: () => activity('Charts'), root: '.tab-group-centre', ready: '.charts-host .vistaro-panel svg' },
    {
      name: 'charts-history',
      open: () => page.click('.charts-mode:text-is("Every render")'),
      root: '.tab-group-centre',
      ready: '.charts-host h2:text-is("Render history (master)") ~ .vistaro-grid .vistaro-panel svg',
    },
    {
      name: 'arrangement',
      open: () => activity('Arrange'),
      root: '.tab-group-daw',
      ready: '.row-head.render .render-head-state:text-matches("^r0002 · [0-9]+ change[(]s[)] not heard: F5 or loop [(]L[)]$")',
    },
    { name: 'mixer', open: () => activity('Mixer'), root: '.tab-group-daw', ready: '.reference-strip .reference-figure' },
    { name: 'pad', open: () => activity('Effect pad'), root: '.tab-group-daw', ready: '.pad-surface' },
    { name: 'set', open: () => activity('Set'), root: '.tab-group-daw', ready: '.set-view .set-top' },
    { name: 'problems', open: () => page.click('.panel-tab[data-panel="problems"]'), root: '.panel', ready: '.panel-body *' },
    { name: 'margins', open: () => page.click('.panel-tab[data-panel="margins"]'), root: '.panel', ready: '.margins-table' },
    { name: 'output', open: () => page.click('.panel-tab[data-panel="output"]'), root: '.panel', ready: '.output' },
    // The charts again with the width the DAW column leaves them.
    {
      name: 'charts-wide',
      open: async () => {
        await page.click('.activitybar button[title="Show or hide the DAW column"]');
        await activity('Charts');
        await page.click('.charts-mode:text-is("One render, every 100 ms")');
      },
      root: '.tab-group-centre',
      ready: '.charts-host h2:text-is("slow-drive · r0002 against the reference") ~ .vistaro-grid[style*="repeat(3"] .vistaro-panel svg',
    },
  ];
  const found = {};
  for (const view of VIEWS) {
    await view.open();
    await page.waitForSelector(view.shows ?? `${view.root} ${view.ready}`, { timeout: 60000 });
    await shot(page, artifacts, `${view.name}-${WIDTH}x${HEIGHT}`);
    found[view.name] = [];
    for (const part of await page.locator(`${view.root}, .titlebar`).all()) {
      found[view.name].push(...(await part.evaluate(offScreen)), ...(await part.evaluate(chartClashes)));
    }
    // The charts' views below the fold too: a window as wide and tall
    // enough to hold them all.
    if (view.name.startsWith('charts')) {
      await page.setViewportSize({ width: WIDTH, height: 2400 });
      await page.locator('.charts-host').screenshot({ path: path.join(artifacts, `${view.name}-views.png`) });
      await page.setViewportSize({ width: WIDTH, height: HEIGHT });
    }
  }
  // Every view is looked at, and every one that fails is named.
  for (const [name, problems] of Object.entries(found)) {
    if (problems.length === 0) step(`the ${name} view keeps its controls on screen and its texts whole at ${WIDTH}×${HEIGHT}`);
  }
  const failing = Object.fromEntries(Object.entries(found).filter(([, problems]) => problems.length > 0));
  assert.deepEqual(failing, {}, `views at ${WIDTH}×${HEIGHT} with controls off screen or texts cut: ${JSON.stringify(failing, null, 1)}`);

  // The set's library rows keep their buttons inside the window at the
  // other widths too.
  await activity('Set');
  for (const width of [1024, 1920]) {
    await page.setViewportSize({ width, height: HEIGHT });
    const problems = await page.locator('.set-library').evaluate(offScreen);
    assert.deepEqual(problems, [], `the set's library at ${width} wide`);
    await shot(page, artifacts, `set-${width}x${HEIGHT}`);
    step(`the set's library keeps Markers… and Remove inside the window at ${width} wide`);
  }
});
