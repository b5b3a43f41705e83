// "Match my mix to this…": the form that measures a part of the mix
// against a region of an example, and the result with the proposed inserts,
// their audition and the way to apply them.

import { errorText } from '../../api/client';
import type { ExampleEntry, PlanReport, Region } from '../../api/types';
import { button, h, replace } from '../../shell/dom';
import type { Store } from '../../store/store';
import {
  BAD_SPAN,
  BAND_CHART,
  HEAR_IT,
  LINE_COLOURS,
  RUNNING,
  appliedLine,
  applyQuestion,
  bandX,
  bandY,
  byChoices,
  distanceText,
  explanation,
  figureRows,
  frequencyLabel,
  headingText,
  matchRequest,
  opText,
  parseSpan,
  presetSpan,
  presetTarget,
  readMatchReply,
  songTime,
  targetChoices,
  type MatchReply,
} from './match_logic';

export interface MatchHost {
  store: Store;
  planPlayer: { play(report: PlanReport): Promise<void> };
  stopExample(): void;
  // Sends the example's marks first; false when they could not be saved.
  saveFirst(): Promise<boolean>;
  confirm(question: string): boolean;
}

const SVG = 'http://www.w3.org/2000/svg';

function svg<K extends keyof SVGElementTagNameMap>(tag: K, attrs: Record<string, string | number>, text?: string): SVGElementTagNameMap[K] {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  if (text !== undefined) el.textContent = text;
  return el;
}

export class MatchPanel {
  readonly el = h('div', { class: 'match-panel' });
  private example: ExampleEntry | null = null;
  private region: Region | null = null;
  private running = false;

  constructor(private readonly host: MatchHost) {
    this.el.hidden = true;
  }

  close(): void {
    this.example = null;
    this.region = null;
    this.el.hidden = true;
    replace(this.el);
  }

  // The form's target list follows the session; what was typed stays.
  sessionChanged(): void {
    const select = this.el.querySelector<HTMLSelectElement>('select.match-target');
    if (!select) return;
    const value = select.value;
    replace(select, ...this.targetOptions());
    select.value = [...select.options].some((o) => o.value === value) ? value : 'master';
  }

  private targetOptions(): HTMLOptionElement[] {
    return targetChoices(this.host.store.session).map((c) => h('option', { attrs: { value: c.value } }, c.text));
  }

  open(example: ExampleEntry, region: Region): void {
    this.example = example;
    this.region = region;
    this.el.hidden = false;
    const { store } = this.host;
    const choices = targetChoices(store.session);
    const target = h('select', { class: 'match-target' }, ...this.targetOptions());
    target.value = presetTarget(choices, store.pointer, region.label);
    const span = presetSpan(store.session, store.pointer, target.value, region);
    const from = h('input', { class: 'match-from', attrs: { type: 'text', value: songTime(span.from), size: '6' } });
    const to = h('input', { class: 'match-to', attrs: { type: 'text', value: songTime(span.to), size: '6' } });
    const by = h('select', { class: 'match-by' }, ...byChoices(example.hits, region).map((c) => h('option', { attrs: { value: c.value } }, c.text)));
    const status = h('div', { class: 'match-status' });
    const result = h('div', { class: 'match-result' });
    const run = button('Measure and propose', () => void this.run(target.value, by.value, from.value, to.value, status, result, run), { class: 'match-run' });
    replace(
      this.el,
      h(
        'div',
        { class: 'match-form' },
        h('label', null, 'target ', target),
        h('label', null, 'from ', from),
        h('label', null, 'to ', to),
        h('label', null, 'by ', by),
        run,
      ),
      h('div', { class: 'match-explanation' }, explanation(region, example.hits)),
      status,
      result,
    );
    // The form opens under the region's details: in a short window it is
    // brought on screen.
    this.el.scrollIntoView?.({ block: 'nearest' });
  }

  private async run(
    target: string,
    by: string,
    fromText: string,
    toText: string,
    status: HTMLElement,
    result: HTMLElement,
    run: HTMLButtonElement,
  ): Promise<void> {
    const example = this.example;
    const region = this.region;
    if (!example || !region || this.running) return;
    const span = parseSpan(fromText, toText);
    if (!span) {
      status.textContent = BAD_SPAN;
      this.host.store.logLine('warn', BAD_SPAN);
      return;
    }
    this.running = true;
    run.disabled = true;
    status.textContent = RUNNING;
    replace(result);
    try {
      if (!(await this.host.saveFirst())) {
        status.textContent = 'match: the marks could not be saved';
        return;
      }
      const reply = readMatchReply(await this.host.store.api.match(matchRequest(example.slug, region, by, target, span)));
      if (this.example !== example) return;
      status.textContent = '';
      replace(result, ...this.resultParts(reply));
    } catch (e) {
      const message = `match: ${errorText(e)}`;
      status.textContent = message;
      this.host.store.logLine('error', message);
    } finally {
      this.running = false;
      run.disabled = false;
    }
  }

  private resultParts(reply: MatchReply): HTMLElement[] {
    const hear = button(HEAR_IT, () => {
      if (!reply.audition) return;
      this.host.stopExample();
      void this.host.planPlayer.play(reply.audition);
    }, { class: 'match-hear' });
    hear.disabled = !reply.audition;
    const apply = button('Apply to the mix', () => void this.apply(reply, apply), { class: 'match-apply' });
    apply.disabled = reply.ops.length === 0;
    return [
      h('div', { class: 'match-heading' }, headingText(reply)),
      h('div', { class: 'match-distance' }, distanceText(reply)),
      h('div', { class: 'match-chart' }, bandChart(reply)),
      figuresTable(reply),
      h('ul', { class: 'match-inserts' }, ...reply.ops.map((op) => h('li', null, opText(op)))),
      h('ul', { class: 'match-notes' }, ...reply.notes.map((n) => h('li', null, n))),
      h('div', { class: 'match-actions' }, hear, apply),
    ];
  }

  private async apply(reply: MatchReply, apply: HTMLButtonElement): Promise<void> {
    const { store } = this.host;
    if (reply.ops.length === 0 || !this.host.confirm(applyQuestion(reply))) return;
    apply.disabled = true;
    try {
      store.session = await store.api.patch(reply.ops);
      store.emit('session');
      store.logLine('info', appliedLine(reply));
    } catch (e) {
      store.logLine('error', `apply: ${errorText(e)}`);
      apply.disabled = false;
    }
  }
}

function figuresTable(reply: MatchReply): HTMLElement {
  const rows = figureRows(reply);
  return h(
    'table',
    { class: 'match-figures' },
    h('tr', null, h('th', null, ''), h('th', null, 'crest (dB)'), h('th', null, 'width'), h('th', null, 'centroid (Hz)')),
    ...rows.map((r) => h('tr', null, h('th', null, r.name), h('td', null, r.crest), h('td', null, r.width), h('td', null, r.centroid))),
  );
}

// The band levels of yours, the proposal and the reference on a log
// frequency axis from the lowest to the highest band.
function bandChart(reply: MatchReply): SVGSVGElement {
  const width = 420;
  const height = BAND_CHART.height;
  const axis = 14;
  const plot = height - axis;
  const chart = svg('svg', { class: 'band-chart', width, height, viewBox: `0 0 ${width} ${height}` });
  const bands = reply.bands;
  const lowest = bands.length > 0 ? Math.min(...bands) : 20;
  const highest = bands.length > 0 ? Math.max(...bands) : 20000;
  for (const db of [0, -15, -30, -45]) {
    const y = bandY(db, plot);
    chart.appendChild(svg('line', { x1: 0, x2: width, y1: y, y2: y, stroke: '#333333' }));
    chart.appendChild(svg('text', { x: 2, y: Math.max(9, y - 2), fill: '#8b8b8b', 'font-size': 9 }, `${db} dB`));
  }
  for (const hz of BAND_CHART.labels) {
    const x = bandX(hz, lowest, highest, width);
    chart.appendChild(svg('line', { x1: x, x2: x, y1: 0, y2: plot, stroke: '#2a2a2a' }));
    chart.appendChild(svg('text', { x, y: height - 2, fill: '#8b8b8b', 'font-size': 9, 'text-anchor': 'middle' }, frequencyLabel(hz)));
  }
  const line = (levels: number[], colour: string, name: string) => {
    const points = levels
      .map((db, i) => (i < bands.length ? `${bandX(bands[i], lowest, highest, width).toFixed(1)},${bandY(db, plot).toFixed(1)}` : ''))
      .filter((p) => p);
    chart.appendChild(svg('polyline', { points: points.join(' '), fill: 'none', stroke: colour, 'stroke-width': 1.5, 'data-line': name }));
  };
  line(reply.before.bands, LINE_COLOURS.yours, 'yours');
  line(reply.after.bands, LINE_COLOURS.proposal, 'proposal');
  line(reply.reference.bands, LINE_COLOURS.reference, 'reference');
  return chart;
}
