// Mounting a chart: a specification and its columns become linked views in
// a page element, counted by a filter worker.

import type { ChartSpec, ChartState, FilterSummary, Theme } from './types';

// A column handed to the mount for external data: numbers (null or NaN for
// a missing value), texts (null for missing), or codes with their labels.
export type ExternalColumn =
  | ArrayLike<number | null>
  | ArrayLike<string | null>
  | { codes: ArrayLike<number>; labels: string[] };

export type WorkerSource = Worker | (() => Worker);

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

export async function mount(element: HTMLElement, spec: ChartSpec | unknown, options: MountOptions = {}): Promise<Handle> {
  void element;
  void spec;
  void options;
  throw new Error('vistaro: mount is not built yet');
}
