// The panel under the editor: Problems, Margins and Output.

import type { Margin } from '../api/types';
import { formatValue } from '../store/format';
import type { LogEntry, Store } from '../store/store';
import { h, replace } from '../shell/dom';

export interface Panel {
  id: 'problems' | 'margins' | 'output';
  title: string;
  el: HTMLElement;
  badge(): string;
  shown?: () => void;
}

export interface PanelHost {
  store: Store;
  openFile(path: string, line?: number): void;
  badgesChanged(): void;
}

export class ProblemsPanel implements Panel {
  readonly id = 'problems';
  readonly title = 'Problems';
  readonly el = h('div', { class: 'problems' });

  constructor(private readonly host: PanelHost) {
    host.store.on('diagnostics', () => {
      this.draw();
      host.badgesChanged();
    });
    this.draw();
  }

  badge(): string {
    let n = 0;
    for (const list of this.host.store.diagnostics.values()) n += list.length;
    return n > 0 ? String(n) : '';
  }

  private draw(): void {
    const { store } = this.host;
    const files = [...store.diagnostics.entries()].filter(([, list]) => list.length > 0);
    if (files.length === 0) {
      replace(this.el, h('div', { class: 'empty-state' }, 'No problems in the open files. Programs are checked by the kernel as you type.'));
      return;
    }
    replace(
      this.el,
      ...files.map(([path, list]) =>
        h(
          'div',
          { class: 'problem-file' },
          h('div', { class: 'problem-path' }, path),
          ...list.map((d) => {
            const error = d.severity !== 'warning';
            const line = Math.max(1, Number(d.line) || 0);
            const row = h(
              'div',
              { class: `problem ${error ? 'error' : 'warning'}` },
              h('span', { class: 'mark' }, error ? '✖' : '⚠'),
              h(
                'div',
                { class: 'problem-text' },
                h('div', null, d.message, h('span', { class: 'dim' }, `  ${d.rule}  ·  line ${line}`)),
                h('div', { class: 'dim' }, `remedy: ${d.remedy}`),
              ),
            );
            row.addEventListener('click', () => this.host.openFile(path, line));
            return row;
          }),
        ),
      ),
    );
  }
}

const STATE_ORDER = ['outside', 'unresolved', 'inside', 'unmeasured', 'unbound'];

const STATE_TIPS: Record<string, string> = {
  inside: 'inside the bound by more than the floor',
  outside: 'outside the bound by more than the floor',
  unresolved: 'within the floor of the bound: the instrument cannot tell which side',
  unmeasured: 'no instrument measures this target name',
  unbound: 'the construct names no bounce (name it master, a bus id or a track id)',
};

export function sortMargins(margins: Margin[]): Margin[] {
  const rank = (m: Margin) => {
    const i = STATE_ORDER.indexOf(m.state);
    return i < 0 ? STATE_ORDER.length : i;
  };
  return [...margins].sort((a, b) => rank(a) - rank(b));
}

function number(value: number | null | undefined, withSign = false): string {
  if (value === null || value === undefined) return '–';
  return withSign && value > 0 ? `+${formatValue(value)}` : formatValue(value);
}

export class MarginsPanel implements Panel {
  readonly id = 'margins';
  readonly title = 'Margins';
  readonly el = h('div', { class: 'margins' });

  constructor(private readonly host: PanelHost) {
    host.store.on('margins', () => {
      this.draw();
      host.badgesChanged();
    });
    this.draw();
  }

  badge(): string {
    const out = (this.host.store.margins ?? []).filter((m) => m.state === 'outside').length;
    return out > 0 ? `${out} out` : '';
  }

  private draw(): void {
    const { store } = this.host;
    if (store.margins === null) {
      replace(this.el, h('div', { class: 'empty-state' }, 'No render yet. Targets in keltra/*.klx are measured against each render.'));
      return;
    }
    const head = h(
      'tr',
      null,
      ...['file', 'construct', 'bound to', 'target', 'value', 'margin', 'floor', 'state'].map((t) => h('th', null, t)),
    );
    const rows = sortMargins(store.margins).map((m) => {
      const row = h(
        'tr',
        { class: `margin-row ${m.state}`, title: STATE_TIPS[m.state] ?? m.state },
        h('td', null, m.file),
        h('td', null, m.construct),
        h('td', null, m.bound_to || '–'),
        h('td', null, `${m.target} ${m.relation} ${formatValue(m.bound)}`),
        h('td', null, number(m.value)),
        h('td', null, number(m.margin, true)),
        h('td', null, `± ${number(m.floor)}`),
        h('td', { class: 'state' }, m.state),
      );
      row.addEventListener('click', () => {
        const file = m.file.startsWith('keltra/') ? m.file : `keltra/${m.file}`;
        this.host.openFile(file, m.line);
      });
      return row;
    });
    replace(
      this.el,
      h(
        'div',
        { class: 'dim margins-intro' },
        `Render ${store.marginsRevision ?? ''} against the targets as written now. Margin is a signed distance (positive = inside), ± the floor it was resolved to. There is no pass or fail.`,
      ),
      h('table', { class: 'margins-table' }, h('thead', null, head), h('tbody', null, ...rows)),
    );
  }
}

export class OutputPanel implements Panel {
  readonly id = 'output';
  readonly title = 'Output';
  readonly el = h('div', { class: 'output', attrs: { role: 'log' } });
  private drawn = 0;
  private first: LogEntry | undefined;

  constructor(private readonly host: PanelHost) {
    host.store.on('log', () => this.draw());
    this.draw();
  }

  badge(): string {
    return '';
  }

  shown = (): void => this.scrollToEnd();

  // The panel's body is the box that scrolls, not this list inside it.
  private scrollToEnd(): void {
    const box = this.el.parentElement;
    if (box) box.scrollTop = box.scrollHeight;
  }

  private draw(): void {
    const log = this.host.store.log;
    // Past its limit the log drops its oldest entries: redraw it whole then.
    if (log[0] !== this.first || this.drawn > log.length) {
      replace(this.el);
      this.drawn = 0;
    }
    for (const entry of log.slice(this.drawn)) {
      this.el.appendChild(
        h(
          'div',
          { class: `log-entry ${entry.level}` },
          h('span', { class: 'log-time' }, entry.time.toLocaleTimeString()),
          h('span', { class: 'log-text' }, entry.text),
        ),
      );
    }
    this.drawn = log.length;
    this.first = log[0];
    this.scrollToEnd();
  }
}
