// Legends under a view: categories with swatches, or a colour ramp between
// a minimum and a maximum.

import { format } from 'd3-format';
import { displayLabel, nominalColours, viridisAt, type ThemeColours } from './frame';
import type { Column, FieldSpec, ViewSpec } from './types';

export const LEGEND_LABELS = 12;

const threeDigits = format('.3~g');
const si = format('~s');

export function legendEntries(labels: string[], colours: string[]): { entries: Array<{ label: string; colour: string }>; more: number } {
  const shown = labels.slice(0, LEGEND_LABELS).map((label, i) => ({ label: displayLabel(label), colour: colours[i] }));
  return { entries: shown, more: Math.max(0, labels.length - LEGEND_LABELS) };
}

function legendBox(theme: ThemeColours): HTMLElement {
  const box = document.createElement('div');
  box.className = 'vistaro-legend';
  box.style.cssText = `display: flex; flex-wrap: wrap; align-items: center; gap: 4px 10px; margin: 4px 0 0 8px; font: 11px system-ui, sans-serif; color: ${theme.text};`;
  return box;
}

function span(text: string): HTMLElement {
  const s = document.createElement('span');
  s.textContent = text;
  return s;
}

// A ramp drawn on a small canvas, so an exported drawing keeps it.
function ramp(colourAt: (t: number) => string, width = 120, height = 10): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.style.cssText = `width: ${width}px; height: ${height}px;`;
  const g = canvas.getContext('2d');
  if (g) {
    for (let i = 0; i < width; i++) {
      g.fillStyle = colourAt(i / (width - 1));
      g.fillRect(i, 0, 1, height);
    }
  }
  return canvas;
}

export function colourLegend(column: Column, field: FieldSpec | undefined, view: ViewSpec, theme: ThemeColours): HTMLElement {
  const box = legendBox(theme);
  if (column.kind === 'nominal') {
    const { entries, more } = legendEntries(column.labels, nominalColours(column, field, view));
    for (const entry of entries) {
      const item = document.createElement('span');
      item.style.cssText = 'display: inline-flex; align-items: center; gap: 4px;';
      const swatch = document.createElement('span');
      swatch.style.cssText = `display: inline-block; width: 10px; height: 10px; background: ${entry.colour};`;
      item.append(swatch, span(entry.label));
      box.append(item);
    }
    if (more > 0) box.append(span(`+${more} more`));
    return box;
  }
  const [lo, hi] = column.extent;
  box.append(span(threeDigits(lo)), ramp((t) => viridisAt(lo + t * (hi - lo), column.extent)), span(threeDigits(hi)));
  return box;
}

export function densityLegend(largest: number, colourAt: (t: number) => string, theme: ThemeColours): HTMLElement {
  const box = legendBox(theme);
  box.append(span('rows per bin (log)'), span('1'), ramp(colourAt), span(si(Math.max(1, largest))));
  return box;
}
