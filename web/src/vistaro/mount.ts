// Mounting a chart: a specification and its columns become linked views in
// a page element, counted by a filter worker.

import { allocate, type Allocation } from './allocate';
import { startEngine, type EngineClient, type WorkerLike } from './engine_client';
import { resolveTheme, themeColours } from './frame';
import { GAP, layoutColumns, columnWidth, resizeRebuilds, RESIZE_DELAY_MS, statusText, viewHeight, viewSpan, viewWidth } from './layout';
import { InvalidSpecError, validateSpec } from './check';
import { columnTypes, loadTable, type ExternalColumn } from './table';
import { exportSvg } from './svg_export';
import type { ChartSpec, ChartState, FilterSummary, Table, Theme, View } from './types';
import { viewFactory } from './views';

export type { ExternalColumn } from './table';
export { InvalidSpecError } from './check';

export type WorkerSource = WorkerLike | (() => WorkerLike);

export interface MountOptions {
  columns?: Record<string, ExternalColumn>;
  fetch?: typeof fetch;
  worker?: WorkerSource;
  fallbackWorker?: WorkerSource;
  theme?: 'auto' | Theme;
}

export interface SelectionSummary {
  selected: number;
  rows: number;
  filters: FilterSummary[];
}

export interface Handle {
  // Called after "ready" and after every filter; returns the unsubscribe.
  onUpdate(listener: (state: ChartState) => void): () => void;
  selection(): SelectionSummary;
  toSVG(): string;
  selectedRows(): Uint32Array; // ascending
  selectedKeys(): string[];
  // Filters the key to these names (null clears); returns how many were known.
  select(keys: string[] | null): number;
  destroy(): void;
}

function defaultWorker(): WorkerLike {
  return new Worker(new URL('./worker.ts', import.meta.url), { type: 'module' });
}

function made(source: WorkerSource): WorkerLike {
  return typeof source === 'function' ? source() : source;
}

async function startWorker(table: Table, allocation: Allocation, options: MountOptions): Promise<EngineClient> {
  const init = {
    rows: table.rows,
    dims: allocation.dims.map((d) =>
      d.kind === 'numeric' ? { kind: 'numeric' as const, values: d.values } : { kind: 'categorical' as const, codes: d.codes, cardinality: d.cardinality },
    ),
    groups: allocation.groups,
  };
  let first: WorkerLike | null = null;
  try {
    first = made(options.worker ?? defaultWorker);
    return await startEngine(first, init);
  } catch (error) {
    first?.terminate();
    if (!options.fallbackWorker) throw error;
    const second = made(options.fallbackWorker);
    try {
      return await startEngine(second, init);
    } catch (again) {
      second.terminate();
      throw again;
    }
  }
}

function selectedRowsOf(mask: Uint8Array, count: number): Uint32Array {
  const out = new Uint32Array(count);
  let n = 0;
  for (let i = 0; i < mask.length && n < count; i++) if (mask[i]) out[n++] = i;
  return n === count ? out : out.slice(0, n);
}

export async function mount(element: HTMLElement, spec: unknown, options: MountOptions = {}): Promise<Handle> {
  const first = validateSpec(spec);
  if (first.length > 0) throw new InvalidSpecError(first);
  const chart = spec as ChartSpec;
  const table = await loadTable(chart, options);
  const second = validateSpec(spec, columnTypes(table));
  if (second.length > 0) throw new InvalidSpecError(second);
  for (const view of chart.views) viewFactory(view.type); // a type this build cannot draw fails before any work
  const allocation = allocate(chart, table);
  const engine = await startWorker(table, allocation, options);
  try {
    return buildChart(element, chart, table, allocation, engine, resolveTheme(chart.theme ?? options.theme));
  } catch (error) {
    engine.destroy();
    throw error;
  }
}

function buildChart(element: HTMLElement, spec: ChartSpec, table: Table, allocation: Allocation, engine: EngineClient, theme: Theme): Handle {
  const colours = themeColours(theme);
  const root = document.createElement('div');
  root.className = 'vistaro-chart';
  root.style.cssText = `color: ${colours.text}; font: 12px system-ui, sans-serif;`;
  if (spec.title) {
    const heading = document.createElement('h2');
    heading.textContent = spec.title;
    heading.style.cssText = 'font-size: 15px; margin: 0 0 6px 0;';
    root.append(heading);
  }
  const status = document.createElement('div');
  status.className = 'vistaro-status';
  status.style.cssText = 'margin: 0 0 8px 0;';
  const grid = document.createElement('div');
  grid.className = 'vistaro-grid';
  root.append(status, grid);
  element.append(root);

  const columns = layoutColumns(spec);
  let views: View[] = [];
  let builtWidth = 0;
  let filtered = false;

  function build() {
    for (const v of views) v.destroy();
    grid.replaceChildren();
    builtWidth = element.clientWidth;
    const width = columnWidth(builtWidth, columns);
    grid.style.cssText = `display: grid; gap: ${GAP}px; grid-template-columns: repeat(${columns}, ${width}px);`;
    views = [];
    spec.views.forEach((view, i) => {
      const span = viewSpan(view, columns);
      const cell = document.createElement('div');
      cell.className = 'vistaro-cell';
      cell.style.gridColumn = `span ${span}`;
      const created = viewFactory(view.type)({
        view,
        fields: spec.fields ?? {},
        table,
        theme,
        dims: allocation.views[i].dims,
        group: allocation.views[i].group,
        width: viewWidth(builtWidth, columns, span),
        height: viewHeight(view, table),
        filter: (op) => engine.filter(op),
      });
      cell.append(created.el);
      grid.append(cell);
      views.push(created);
      created.update(engine.state);
    });
  }

  function showStatus(state: ChartState) {
    status.textContent = statusText(state.selectedCount, state.rows, filtered ? state.elapsed : null);
  }

  const stopUpdates = engine.onUpdate((state) => {
    filtered = true;
    for (const v of views) v.update(state);
    showStatus(state);
  });

  try {
    build();
  } catch (error) {
    for (const v of views) v.destroy();
    stopUpdates();
    root.remove();
    throw error;
  }
  showStatus(engine.state);

  // A resize that changes the width enough rebuilds every view at its new
  // size; their brushes no longer fit, so every filter but the key's goes.
  let timer: ReturnType<typeof setTimeout> | null = null;
  const observer = new ResizeObserver(() => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      if (!resizeRebuilds(builtWidth, element.clientWidth)) return;
      for (const dim of engine.filteredDimensions()) {
        if (dim !== allocation.key?.index) engine.filter({ dim, clear: true });
      }
      build();
    }, RESIZE_DELAY_MS);
  });
  observer.observe(element);

  const keyLabels = (): string[] | null => {
    const column = spec.key ? table.columns.get(spec.key) : undefined;
    return column?.kind === 'nominal' ? column.labels : null;
  };

  return {
    onUpdate: (listener) => engine.onUpdate(listener),
    selection: () => ({
      selected: engine.state.selectedCount,
      rows: engine.state.rows,
      filters: views.flatMap((v) => v.filters()),
    }),
    toSVG: () => exportSvg(root, engine.state),
    selectedRows: () => selectedRowsOf(engine.state.mask, engine.state.selectedCount),
    selectedKeys() {
      const column = spec.key ? table.columns.get(spec.key) : undefined;
      if (!column) return [];
      const rows = selectedRowsOf(engine.state.mask, engine.state.selectedCount);
      return Array.from(rows, (i) => (column.kind === 'nominal' ? column.labels[column.codes[i]] : String(column.values[i])));
    },
    select(keys) {
      const labels = keyLabels();
      if (!allocation.key || !labels) throw new Error('select() needs a nominal "key" in the chart specification');
      if (keys === null) {
        engine.filter({ dim: allocation.key.index, clear: true });
        return 0;
      }
      const codeOf = new Map(labels.map((label, code) => [label, code]));
      const codes = [...new Set(keys)].flatMap((k) => (codeOf.has(k) ? [codeOf.get(k) as number] : []));
      engine.filter({ dim: allocation.key.index, codes });
      return codes.length;
    },
    destroy() {
      if (timer !== null) clearTimeout(timer);
      observer.disconnect();
      stopUpdates();
      for (const v of views) v.destroy();
      views = [];
      engine.destroy();
      root.remove();
    },
  };
}
